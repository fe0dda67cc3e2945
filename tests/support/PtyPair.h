#pragma once
// A pseudo-terminal for tests: the port opens Path() (the device side) and the test plays
// the far end on the master side. Reads wait with poll up to a deadline, never by sleeping.
#include <chrono>
#include <string>

namespace cport::test {

class PtyPair {
public:
    PtyPair(); // raw master, so bytes pass unchanged; throws std::runtime_error on failure
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    // Writes all bytes to the master side.
    void Send(const std::string& bytes);
    // Reads from the master side until `count` bytes came or the timeout passed.
    std::string Receive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads and drops whatever the master side holds now, without waiting; returns how much.
    size_t Discard();
    // The far end goes away: the device side sees a hang-up.
    void CloseMaster();

private:
    int master_ = -1;
    std::string path_;
};

} // namespace cport::test
