#pragma once
// DTR handshake, which termios lacks, done on the user-space input queue the way the
// Windows driver does it on its own: DTR drops when fewer than XoffLim bytes of the
// queue are free, and rises again once no more than XonLim bytes are queued.
#include <cstddef>
#include <cstdint>

namespace cport {

// The DTR level to have now, given the level it has.
bool DtrHandshakeLevel(bool up, std::size_t queued, std::uint32_t queueSize, std::uint16_t xonLim,
                       std::uint16_t xoffLim);

} // namespace cport
