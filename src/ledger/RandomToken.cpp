#include <cstdio>
#include <random>

#include "ledger/ProcessIdentity.h"

std::string RandomToken() {
    unsigned char bytes[16];
    if (!SystemRandom(bytes, sizeof bytes)) { // the library's source is random enough for a nonce
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    std::string text;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}
