#pragma once
// A terminal control for tests, with no port: bytes go in through its received-data
// path as from a port, and what it sends to the device is collected in Sent.
#include <memory>
#include <string>
#include <vector>

#include "controls/ComTerminal.h"

namespace cport::test {

struct TermHarness {
    std::unique_ptr<TComTerminal> term = std::make_unique<TComTerminal>();
    std::string Sent;

    TermHarness() {
        term->SetSendSink([this](const std::string& text) { Sent += text; });
    }

    void Feed(const std::string& bytes) {
        term->PortLink().OnLinkRxData(nullptr, bytes.data(), int(bytes.size()));
    }
    void Feed(const std::vector<std::string>& blocks) {
        for (const std::string& b : blocks)
            Feed(b);
    }

    // Row y as text, empty cells as spaces, trailing spaces cut.
    std::string Row(int y) const {
        std::string line;
        for (int x = 1; x <= term->Grid().GridColumns(); ++x) {
            const unsigned char ch = term->Grid().GetCell(x, y).CellChar;
            line += ch ? char(ch) : ' ';
        }
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
    // The first n rows.
    std::vector<std::string> Rows(int n) const {
        std::vector<std::string> out;
        for (int y = 1; y <= n; ++y)
            out.push_back(Row(y));
        return out;
    }
    TermCell Cell(int x, int y) const { return term->Grid().GetCell(x, y); }
};

} // namespace cport::test
