#include "station/BoardAddresses.h"

#include <optional>

#include "station/MacFile.h"

std::string BoardDetail(const std::string& detail, const std::vector<std::string>& board, size_t k) {
    if (board.size() < 2) return detail;
    const std::string pair = k == 0 ? "addresses=" + std::to_string(board.size()) : "board=" + board[0];
    return detail.empty() ? pair : detail + ";" + pair;
}

std::string BoardJson(const std::string& first, int addresses) {
    std::string json = "[";
    std::optional<std::string> address = first;
    for (int k = 0; k < addresses && address; ++k, address = NextAddress(*address))
        json += (k ? ",\"" : "\"") + *address + "\"";
    return json + "]";
}
