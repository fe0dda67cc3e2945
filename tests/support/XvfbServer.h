#pragma once
// A virtual X server for tests that check what a window manager reads from a real
// window. Xvfb picks a free display itself (-displayfd) and is stopped with the object.
// When it cannot be started (not installed, no room for a display) Running() is false and
// Why() says why, so that the test can skip with that message.
#include <string>
#include <sys/types.h>

namespace cport::test {

class XvfbServer {
public:
    // `screen`: Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit XvfbServer(const std::string& screen = "1280x1024x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    // ":N", for DISPLAY.
    const std::string& Display() const { return display_; }

private:
    void Stop();

    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

} // namespace cport::test
