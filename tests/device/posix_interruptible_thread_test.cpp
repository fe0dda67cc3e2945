// A helper blocked in a kernel call that neither data nor close() would end must
// still stop promptly when asked.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <pthread.h>
#include <unistd.h>

#include "device/InterruptibleThread.h"

using namespace cport;
using namespace std::chrono_literals;

TEST(InterruptibleThread, StopEndsABlockingCall) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // blocking, and nobody ever writes
    std::promise<void> entered;
    std::atomic<int> interrupted{0};
    // Started from a thread that blocks every signal, as some frameworks' threads do.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    InterruptibleThread t;
    t.Start([&](const std::atomic<bool>& stop) {
        entered.set_value();
        char c;
        do { // enters the read at least once, even if the stop came first
            if (read(fds[0], &c, 1) < 0 && errno == EINTR) ++interrupted;
        } while (!stop);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    entered.get_future().wait();
    EXPECT_TRUE(t.Running());
    auto stopped = std::async(std::launch::async, [&] { t.Stop(); });
    ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready) << "the read was not interrupted";
    EXPECT_GE(interrupted.load(), 1);
    EXPECT_FALSE(t.Running());
    t.Stop(); // again: nothing to do
    close(fds[0]);
    close(fds[1]);
}
