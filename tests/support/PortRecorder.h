#pragma once
// Records what a port raises, in order, as short lines: "AfterOpen", "CTS 1",
// "RxBuf abc", and for links "<name>.Connection 1", "<name>.RxData abc". Thread safe,
// so it also serves ports whose events run on their event thread.
#include <mutex>
#include <string>
#include <vector>

#include "port/ComLink.h"
#include "port/ComPort.h"

namespace cport::test {

class PortRecorder {
public:
    // Assigns every published event of the port.
    void HookPort(TCustomComPort& port);
    // Assigns all eleven callbacks of the link; its lines start with `name`.
    void HookLink(TComLink& link, const std::string& name);

    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    // The lines that start with one of the prefixes, in order.
    std::vector<std::string> Only(const std::vector<std::string>& prefixes) const;
    bool Contains(const std::string& line) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace cport::test
