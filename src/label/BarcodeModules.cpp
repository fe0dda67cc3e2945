/*
 * Encodes text with the zint library and unpacks the resulting symbol into a row-by-row grid of
 * modules; failures leave as ELabel.
 */
#include "label/BarcodeModules.h"

#include <memory>
#include <zint.h>

#include "label/ELabel.h"

namespace {

TModules Encode(int symbology, int option1, const std::string& text) {
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) throw ELabel("the barcode library is out of memory");
    symbol->symbology = symbology;
    if (option1 > 0) symbol->option_1 = option1;
    const int rc =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // Warnings rank below ZINT_ERROR and still yield a symbol.
    if (rc >= ZINT_ERROR)
        throw ELabel("the barcode library cannot encode \"" + text + "\": " + symbol->errtxt);
    TModules m;
    m.width = symbol->width;
    m.rows = symbol->rows;
    // Row-major: with width 21, module 10 of row 2 lands at 2 * 21 + 10 = 52, read from bit 2 of
    // byte 1.
    m.dark.resize(size_t(m.width) * size_t(m.rows));
    // The library packs each row's modules eight to a byte, the first in the lowest bit.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.width; ++x)
            m.dark[size_t(y) * size_t(m.width) + size_t(x)] =
                (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    return m;
}

} // namespace

TModules Code128Modules(const std::string& text) {
    return Encode(BARCODE_CODE128, 0, text);
}

TModules QrModules(const std::string& text) {
    // For QR, option_1 picks the error correction level; 2 is level M.
    return Encode(BARCODE_QRCODE, 2, text);
}
