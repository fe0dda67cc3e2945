/*
 * Builds two flash images in a private folder, boots QEMU paused on them and learns the console's
 * pty from QEMU's own output. QEMU's standard input and output carry its monitor, so starting and
 * stopping the board are monitor commands written to the process. The environment is read back
 * from the second image only after QEMU has ended.
 */
#include "support/QemuUBoot.h"

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace {

const char* const kUBootBin = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
const char* const kQemu = "/usr/bin/qemu-system-arm";
constexpr std::uintmax_t kFlashSize = 64u << 20;

void MakeFlash(const std::string& path, const std::string& start) {
    {
        // The inner block closes the stream, which writes out its buffer, before the file is
        // resized below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(start.data(), std::streamsize(start.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    std::filesystem::resize_file(path, kFlashSize); // sparse: a board costs little disk
}

} // namespace

QemuUBoot::QemuUBoot(const std::string& environment) {
    for (const char* needed : {kUBootBin, kQemu})
        if (!std::filesystem::exists(needed))
            throw std::runtime_error(
                std::string(needed) +
                " is missing: install qemu-system-arm and u-boot-qemu (scripts/deps.sh)");
    std::ifstream bin(kUBootBin, std::ios::binary);
    const std::string firmware((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    MakeFlash(dir_.File("flash0.img"), firmware);
    MakeFlash(dir_.File("flash1.img"), environment);

    // Merged, so the pty notice is found whichever stream QEMU prints it on, and a start error
    // ends up in the exception's text.
    qemu_.setProcessChannelMode(QProcess::MergedChannels);
    qemu_.start(kQemu,
                QStringList{"-M", "virt", "-m", "128", "-display", "none", "-nic", "none", "-monitor",
                            "stdio", "-S", "-serial", "pty", "-icount", "shift=5,sleep=on,align=on", "-drive",
                            QString::fromStdString("if=pflash,format=raw,file=" + dir_.File("flash0.img")),
                            "-drive",
                            QString::fromStdString("if=pflash,format=raw,file=" + dir_.File("flash1.img"))});
    if (!qemu_.waitForStarted(10000)) throw std::runtime_error("qemu-system-arm did not start");
    const std::regex said("char device redirected to (/dev/pts/[0-9]+)");
    std::string output;
    // Output is gathered across reads because the notice may come after other text or in pieces.
    // The 30 seconds bound each wait for output, not the whole loop.
    while (pty_.empty()) {
        if (!qemu_.waitForReadyRead(30000)) {
            // A constructor that throws gets no destructor call, so QEMU is ended here.
            Stop();
            throw std::runtime_error("qemu-system-arm gave no pty: " + output);
        }
        output += qemu_.readAll().toStdString();
        std::smatch m;
        if (std::regex_search(output, m, said)) pty_ = m[1];
    }
}

QemuUBoot::~QemuUBoot() {
    Stop();
}

void QemuUBoot::Start() {
    qemu_.write("cont\n");
    qemu_.waitForBytesWritten(5000);
}

void QemuUBoot::Stop() {
    // Makes a second call harmless: the destructor stops again after StopAndReadEnvironment.
    if (qemu_.state() == QProcess::NotRunning) return;
    qemu_.write("quit\n");
    qemu_.waitForBytesWritten(5000);
    if (!qemu_.waitForFinished(10000)) {
        qemu_.kill();
        qemu_.waitForFinished(5000);
    }
}

std::string QemuUBoot::StopAndReadEnvironment(size_t size) {
    Stop();
    std::ifstream in(dir_.File("flash1.img"), std::ios::binary);
    // The result is `size` bytes long even if the file gives fewer; the rest stays NUL.
    std::string env(size, '\0');
    in.read(env.data(), std::streamsize(size));
    return env;
}
