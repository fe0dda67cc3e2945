#include "label/Zpl.h"

#include <cstdio>

namespace {

// ^FH_ lets a field hold the printer's command characters as _XX.
std::string FieldText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '^' || c == '~' || c == '_') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "_%02X", static_cast<unsigned char>(c));
            out += buf;
        } else if (static_cast<unsigned char>(c) >= 0x20 || c < 0) {
            out += c;
        }
    }
    return out;
}

std::string At(int x, int y) {
    return "^FO" + std::to_string(x) + "," + std::to_string(y);
}

} // namespace

std::string LabelZpl(const TLabelPlan& p) {
    std::string z =
        "^XA\n^CI28\n^PW" + std::to_string(p.width) + "\n^LL" + std::to_string(p.height) + "\n^LH0,0\n";
    for (const TPlanText& t : p.texts) {
        const int h = t.height;
        const int w = t.bold ? h : h * 9 / 10;
        z += At(t.x, t.y) + "^A0N," + std::to_string(h) + "," + std::to_string(w) + "^FB" +
             std::to_string(t.maxWidth) + ",1,0,L,0^FH_^FD" + FieldText(t.text) + "^FS\n";
    }
    // Code 128 in automatic mode (digit pairs where they pay), no human-readable line: the
    // address above is the text a person reads.
    z += At(p.bar.x, p.bar.y) + "^BY" + std::to_string(p.bar.module) + ",3," + std::to_string(p.bar.height) +
         "^BCN," + std::to_string(p.bar.height) + ",N,N,N,A^FD" + p.digits + "^FS\n";
    // QR model 2, error correction M, automatic input; ^FH_ only where a serial needs it.
    const std::string qr = FieldText(p.qrText);
    z += At(p.qr.x, p.qr.y) + "^BQN,2," + std::to_string(p.qr.module) + (qr == p.qrText ? "" : "^FH_") +
         "^FDMA," + qr + "^FS\n";
    z += "^PQ1\n^XZ\n";
    return z;
}
