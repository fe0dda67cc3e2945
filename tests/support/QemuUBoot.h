#pragma once
// A real U-Boot board for tests: Debian 12's qemu-system-arm running u-boot-qemu's build for
// QEMU's virt board, u-boot.bin in the first pflash and the environment in the second (64 MiB
// images each, sparse, in a private folder), its console on a pty. QEMU starts paused and
// runs once Start() is called, after the test holds the pty: it drops console output while
// nobody reads it. -icount with sleep keeps the idle prompt from spinning a core.
//
// A missing package is an error (std::runtime_error), never a skip: scripts/deps.sh installs
// qemu-system-arm and u-boot-qemu.
#include <QProcess>
#include <optional>
#include <string>

#include "support/TempDir.h"

class QemuUBoot {
public:
    // `environment`: the second pflash's first bytes (see UBootEnvImage); empty: erased flash.
    explicit QemuUBoot(const std::string& environment = "");
    ~QemuUBoot();
    QemuUBoot(const QemuUBoot&) = delete;
    QemuUBoot& operator=(const QemuUBoot&) = delete;

    // The console's pty.
    const std::string& Path() const { return pty_; }
    // Lets the paused board run.
    void Start();
    // Stops QEMU (its writes to the images are in the files then) and returns the second
    // pflash's first `size` bytes: the environment as the board left it.
    std::string StopAndReadEnvironment(size_t size);

private:
    void Stop();

    TempDir dir_;
    QProcess qemu_;
    std::string pty_;
};
