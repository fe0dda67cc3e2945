#include <gtest/gtest.h>

// The Windows build has no Qt: engine tests that synchronise with the main thread serve
// its queue themselves.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
