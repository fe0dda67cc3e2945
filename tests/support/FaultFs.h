#pragma once
// A FUSE filesystem over a private folder, served by a thread of the test, in which the
// writes or flushes of one file fail with EIO on demand: a disk that fails under a program
// running on it, its files real files. Mounting needs root and /dev/fuse.
#include <memory>
#include <string>
#include <thread>

class FaultFs {
public:
    // Why no FaultFs can be mounted here (not root, no /dev/fuse); "" when one can.
    static std::string CannotMount();

    // Mounts a new one; throws std::runtime_error when it cannot.
    FaultFs();
    ~FaultFs(); // unmounts, then removes both folders
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    // The mount point, ending with '/'; and the same files seen beside the mount.
    const std::string& Path() const { return mount_; }
    const std::string& Backing() const { return backing_; }

    // From now on, the n-th write (or flush) of the file named `name` fails, and every one
    // after it: a disk that went bad stays bad. 0 ends the fault.
    void FailWrite(const std::string& name, int nth);
    void FailFlush(const std::string& name, int nth);

    struct State;

private:
    std::string backing_, mount_;
    std::unique_ptr<State> state_;
    std::thread loop_;
};
