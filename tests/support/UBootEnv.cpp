/*
 * Builds and parses environment images; both directions compute the CRC over everything after the
 * first four bytes, padding included, so they must be given the same size.
 */
#include "support/UBootEnv.h"

#include <stdexcept>

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // One bit per round: the subtraction gives an all-ones mask when the low bit is set, else
        // zero.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string UBootEnvImage(const std::map<std::string, std::string>& vars, size_t size) {
    std::string data;
    for (const auto& [name, value] : vars) {
        data += name + "=" + value;
        data += '\0';
    }
    data += '\0';
    // For a=1 and size 16, data is 5 bytes; 9 fit, and padding brings data to 12.
    if (data.size() + 4 > size) throw std::length_error("the environment does not fit");
    data.resize(size - 4, '\xFF');
    const std::uint32_t crc = Crc32(data);
    std::string image;
    for (int i = 0; i < 4; ++i)
        image += char((crc >> (8 * i)) & 0xFF);
    return image + data;
}

std::optional<std::map<std::string, std::string>> ReadUBootEnv(const std::string& image, size_t size) {
    if (image.size() < size) return std::nullopt;
    const std::string data = image.substr(4, size - 4);
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(static_cast<unsigned char>(image[size_t(i)])) << (8 * i);
    if (Crc32(data) != stored) return std::nullopt;
    std::map<std::string, std::string> vars;
    // An empty entry ends the list, so the 0xFF padding isn't parsed.
    for (size_t at = 0; at < data.size() && data[at] != '\0';) {
        const size_t end = data.find('\0', at);
        const std::string pair = data.substr(at, end - at);
        const size_t eq = pair.find('=');
        // Splits at the first '=', so a=b=c gives a the value b=c.
        if (eq != std::string::npos) vars[pair.substr(0, eq)] = pair.substr(eq + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return vars;
}
