// The record's flushes off the station's thread: requests that wait while a flush runs share
// the next one, completions come on the main thread, and a flush that fails fails every
// request it served.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "platform/MainThread.h"
#include "station/DurableFlush.h"

namespace {

// A flush that the test holds until it lets it go, and that fails where it is told to.
struct THeldFlush {
    std::mutex mu;
    std::condition_variable cv;
    bool held = true;
    int calls = 0;
    int failCall = 0; // 1-based; 0: none fails
    int operator()(int) {
        std::unique_lock<std::mutex> lock(mu);
        const int call = ++calls;
        cv.notify_all();
        cv.wait(lock, [&] { return !held; });
        if (call == failCall) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    void WaitForCall(int n) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return calls >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu);
        held = false;
        cv.notify_all();
    }
};

} // namespace

TEST(DurableFlush, WaitingRequestsShareOneFlushAndAFailureReachesEveryOneItServed) {
    for (int failCall : {0, 2}) {
        THeldFlush held;
        held.failCall = failCall;
        std::vector<int> results;
        {
            TDurableFlush flush([&held](int fd) { return held(fd); });
            flush.Request(7, [&](int error) { results.push_back(error); });
            held.WaitForCall(1); // the first runs; these five wait for the next
            for (int i = 0; i < 5; ++i)
                flush.Request(7, [&](int error) { results.push_back(error); });
            EXPECT_TRUE(results.empty()) << "completions run on the main thread's queue only";
            held.Release();
            ASSERT_TRUE(cport::ServeUntil([&] { return results.size() == 6; }, std::chrono::seconds(20)));
        }
        EXPECT_EQ(held.calls, 2) << failCall;
        const int later = failCall == 2 ? EIO : 0;
        EXPECT_EQ(results, (std::vector<int>{0, later, later, later, later, later})) << failCall;
    }
}
