// vtdump: shows what a decoder makes of a captured stream. Reads bytes from
// standard input and writes one JSON object per line for every decoder answer
// other than "pending": {"char": 65} or {"code": ..., "collected": ..., "params": [...]}.
// The parameter list is emptied after each code, as the terminal does.
//
//   vtdump [--vt52] < capture.bin
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeCodesVT52.h"
#include "escape/EscapeJson.h"
#include "platform/ProgramVersion.h"

using namespace cport;

int main(int argc, char** argv) {
    bool vt52 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vt52") == 0) {
            vt52 = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: vtdump [--vt52] [--help] [--version] < bytes\n"
                        "Decodes standard input (VT100/ANSI, or VT52 with --vt52) and writes one JSON\n"
                        "object per line for each plain character and each completed sequence.\n");
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(VersionLine("vtdump").c_str(), stdout);
            return 0;
        } else {
            std::fprintf(
                stderr,
                "vtdump: unknown argument '%s' (usage: vtdump [--vt52] [--help] [--version] < bytes)\n",
                argv[i]);
            return 2;
        }
    }
    std::unique_ptr<TEscapeCodes> decoder;
    if (vt52)
        decoder = std::make_unique<TEscapeCodesVT52>();
    else
        decoder = std::make_unique<TEscapeCodesVT100>();

    char block[4096];
    std::string out;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            FeedResult result = decoder->FeedChar(static_cast<unsigned char>(block[i]));
            if (result == frPending) continue;
            out += FeedResultJson(*decoder, result);
            out += '\n';
            if (result == frCode) decoder->ParamList().clear();
        }
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
            std::perror("vtdump: write");
            return 1;
        }
        out.clear();
    }
    if (std::ferror(stdin)) {
        std::perror("vtdump: read");
        return 1;
    }
    if (std::fflush(stdout) != 0) {
        std::perror("vtdump: write");
        return 1;
    }
    return 0;
}
