/*
 * Picks the DTR level from the queue's fill; between the two limits the current level can hold.
 */
#include "device/DtrHandshake.h"

namespace cport {

bool DtrHandshakeLevel(bool up, std::size_t queued, std::uint32_t queueSize, std::uint16_t xonLim,
                       std::uint16_t xoffLim) {
    const std::size_t free = queued < queueSize ? queueSize - queued : 0;
    if (up) return free >= xoffLim;
    return queued <= xonLim;
}

} // namespace cport
