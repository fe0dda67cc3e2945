#pragma once
// Flushes to disk off the station's thread, one fdatasync shared by every request waiting
// for the same file at the same moment (group commit). A request's completion runs on the
// main thread (QueueOnMainThread, so through the front end's wake), and only once an
// fdatasync that began after the request returned: whatever was written before it is then
// durable. The flush function is the caller's (TMacFileIo::fsync), so tests can fail it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDurableFlush {
public:
    // `flush` returns 0, or -1 with errno set.
    explicit TDurableFlush(std::function<int(int fd)> flush);
    // Waits for the flush under way; completions not yet run are dropped.
    ~TDurableFlush();
    TDurableFlush(const TDurableFlush&) = delete;
    TDurableFlush& operator=(const TDurableFlush&) = delete;

    // `done(error)` on the main thread: 0 once fd's data written so far is durable, else the errno.
    void Request(int fd, std::function<void(int error)> done);
    // Waits until every flush asked for so far has been made (a file is about to be closed);
    // their completions still come through the queue.
    void WaitIdle();

private:
    struct TWaiter {
        int fd;
        std::function<void(int)> done;
    };
    void Serve();

    std::function<int(int)> flush_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::vector<TWaiter> waiting_;
    bool quit_ = false;
    bool busy_ = false; // a batch is being flushed
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
};
