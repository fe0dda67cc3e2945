#pragma once
// A board that takes several consecutive addresses (`--addresses N`): every one of them has its
// own lines in the record, the first's saying how many (`addresses=N`), each other's naming the
// board by its first address (`board=FIRST`). The first address's line comes last, so that the
// record's last line of a reservation names what mac.txt held before it moved on.
#include <string>
#include <vector>

// The detail of the line of board[k].
std::string BoardDetail(const std::string& detail, const std::vector<std::string>& board, size_t k);
// The JSON array of a board's addresses from `first` on: ["001122000010","001122000011"].
std::string BoardJson(const std::string& first, int addresses);
