#pragma once
// U-Boot's environment as it lies in flash (no redundant copy): a little-endian CRC-32 over
// the rest, then NUL-separated "name=value" pairs ending in two NULs, padded with 0xFF to
// the environment's size. What the QEMU board's second pflash holds at its start.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

inline constexpr size_t kUBootEnvSize = 0x40000; // CONFIG_ENV_SIZE of Debian's qemu_arm build

// The CRC-32 of zlib and U-Boot (reflected, polynomial 0xEDB88320).
std::uint32_t Crc32(const std::string& bytes);
// The image of an environment holding `vars`.
std::string UBootEnvImage(const std::map<std::string, std::string>& vars, size_t size = kUBootEnvSize);
// The variables of an image; none when its CRC is wrong (an erased or half-written flash).
std::optional<std::map<std::string, std::string>> ReadUBootEnv(const std::string& image,
                                                               size_t size = kUBootEnvSize);
