#pragma once
// Which boards the production record binds to which addresses: a "reserved" line names its
// board's serial (serial= in its detail), and that hand-out binds the serial to the address
// once any later event of it may have put the address into the board (as TRecordIndex
// counts them: anything but a give-back, a no-answer, already-set or a label's); a board
// that reported an address it was not sent ("in a device") holds that one too. A hand-out
// without a serial binds the address to an unknown board, which is kept only for addresses
// a serial holds too (memory grows with the boards that have serials). One thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TSerialBinding {
public:
    // Reads the record at `path` through (a missing one binds nothing). Returns 0, or the
    // errno that stopped it.
    int Read(const std::string& path);
    // One line of the record, in the record's order.
    void Take(std::string_view address, std::string_view event, std::string_view detail);
    // The station's own outcome of a hand-out it made: `address` went to the board `serial`.
    void Bind(const std::string& serial, const std::string& address);

    // The addresses the record binds to a serial, ascending.
    std::vector<std::string> Addresses(const std::string& serial) const;
    // The serials an address was given to; "" stands for a board without one.
    std::set<std::string> Serials(const std::string& address) const;
    // The board's own address: the one address bound to `serial`, given to no other board.
    // None when the serial has no address, several, or shares it.
    std::optional<std::string> OwnAddress(const std::string& serial) const;

private:
    std::map<std::string, std::string, std::less<>> handOut_; // address -> serial of its last reservation
    std::map<std::string, std::set<std::string>, std::less<>> bound_;   // serial -> addresses
    std::map<std::string, std::set<std::string>, std::less<>> holders_; // address -> serials
};
