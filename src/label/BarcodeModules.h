#pragma once
// The modules of a Code 128 barcode and of a QR code, as the barcode library (zint)
// encodes them; drawing them is up to the caller, so that every module can be a whole
// number of printer dots. Quiet zones are not included.
#include <cstdint>
#include <string>
#include <vector>

struct TModules {
    int width = 0; // modules across
    int rows = 0;  // 1 for a linear code
    std::vector<uint8_t> dark;
    bool At(int x, int y) const { return dark[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// Raise ELabel when the library refuses the text.
TModules Code128Modules(const std::string& text);
TModules QrModules(const std::string& text); // error correction level M

// Modules of clear space a reader needs beside each code.
constexpr int kCode128Quiet = 10;
constexpr int kQrQuiet = 4;
