// Runs the fuzz entry point without libFuzzer: over the seed files given on the
// command line (files or folders), then over pseudo-random inputs from a fixed
// seed, so the same checks run in every normal build. A failed check aborts.
//
//   escape_fuzz_driver [--random N] [seed files or folders...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void RunFile(const std::filesystem::path& path, std::size_t& inputs, std::size_t& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++inputs;
    bytes += data.size();
}

// Inputs made mostly of the bytes sequences are built from, so that random
// runs reach deep into the decoders rather than printing plain characters.
std::vector<std::uint8_t> RandomInput(std::mt19937& rng) {
    static const char alphabet[] =
        "\x1b\x1b\x1b\x1b[[[[O#Y/;;;;??0123456789ABCDHIJKZcfghlmnsuRz78\r\n\t\b\f ";
    std::uniform_int_distribution<int> length(0, 600), pick(0, sizeof alphabet - 2), byte(0, 255), mode(0, 9);
    std::vector<std::uint8_t> data(length(rng));
    for (auto& b : data)
        b = mode(rng) == 0 ? byte(rng) : static_cast<std::uint8_t>(alphabet[pick(rng)]);
    return data;
}

} // namespace

int main(int argc, char** argv) {
    long randomCount = 20000;
    std::size_t inputs = 0, bytes = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
            randomCount = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) RunFile(entry.path(), inputs, bytes);
        } else if (std::filesystem::is_regular_file(path)) {
            RunFile(path, inputs, bytes);
        } else {
            std::fprintf(stderr, "escape_fuzz_driver: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    const std::size_t seeds = inputs;
    std::mt19937 rng(20261215);
    for (long n = 0; n < randomCount; ++n) {
        std::vector<std::uint8_t> data = RandomInput(rng);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++inputs;
        bytes += data.size();
    }
    std::printf("%zu inputs (%zu seed files), %zu bytes, no failed check\n", inputs, seeds, bytes);
    return 0;
}
