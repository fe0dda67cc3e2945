#pragma once
// A sysfs tree laid out as the kernel does for class/tty, in a scratch folder.
#include <filesystem>
#include <string>

#include "support/ScratchFolder.h"

namespace cport::test {

struct FakeTty {
    std::string name;
    bool deviceLink = true;
    const char* type = nullptr; // contents of `type`; none when null
    bool isVirtual = false;
};

// Adds class/tty/<name> below `root`, a link to its device folder as the kernel makes it.
inline void AddFakeTty(const ScratchFolder& root, const std::string& sysfs, const FakeTty& tty) {
    namespace fs = std::filesystem;
    const std::string parent = tty.isVirtual ? "devices/virtual/tty/" : "devices/platform/serial/tty/";
    const std::string dev = sysfs + "/" + parent + tty.name;
    fs::create_directories(root / dev);
    fs::create_directories(root / (sysfs + "/class/tty"));
    if (tty.deviceLink) {
        fs::create_directories(root / (sysfs + "/devices/platform/serial/port"));
        fs::create_directory_symlink(root / (sysfs + "/devices/platform/serial/port"),
                                     root / (dev + "/device"));
    }
    if (tty.type) root.Write(dev + "/type", tty.type);
    fs::create_directory_symlink(root / dev, root / (sysfs + "/class/tty/" + tty.name));
}

} // namespace cport::test

namespace cport::test {

// Adds the device node <dev>/<node> (a plain file will do: nothing opens it) and the link udev makes for it,
// <dev>/serial/<kind>/<name> -> ../../<node>, replacing a link of that name.
inline void AddFakeStableName(const ScratchFolder& root, const std::string& dev, const std::string& kind,
                              const std::string& name, const std::string& node) {
    namespace fs = std::filesystem;
    if (!root.Exists(dev + "/" + node)) root.Write(dev + "/" + node, "");
    const fs::path link = root / (dev + "/serial/" + kind + "/" + name);
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink("../../" + node, link);
}

} // namespace cport::test
