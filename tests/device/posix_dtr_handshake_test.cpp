// DTR handshake on the input queue: drop when fewer than XoffLim bytes are free, rise
// when no more than XonLim are queued, hold in between.
#include <gtest/gtest.h>

#include "device/DtrHandshake.h"

using namespace cport;

TEST(DtrHandshake, FollowsTheQueueWithHysteresis) {
    // A 1024-byte queue with the limits the port builds (a quarter each).
    struct Row {
        bool up;
        std::size_t queued;
        bool expected;
    } rows[] = {
        {true, 0, true},     {true, 768, true},   {true, 769, false}, // 255 free < 256
        {true, 5000, false},                                          // beyond the asked size
        {false, 769, false}, {false, 257, false}, {false, 256, true}, {false, 0, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DtrHandshakeLevel(r.up, r.queued, 1024, 256, 256), r.expected)
            << "up " << r.up << ", queued " << r.queued;
}
