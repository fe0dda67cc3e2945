#pragma once
// What a window's packet detector delivered, kept beside the window's own handler. A test that presses once
// the device's banner is out waits here until the window has taken the banner in: a device's "R" that reached
// a busy window in one block with the banner's unread tail would be no answer (only a block that is "R" is).
#include <memory>
#include <string>

#include "port/ComDataPacket.h"

namespace cport::test {

class ReceivedText {
public:
    explicit ReceivedText(cport::TComDataPacket& detector) : text_(std::make_shared<std::string>()) {
        auto handler = detector.OnPacket;
        // The text is shared: the window may deliver a last block while it closes, after this is gone.
        detector.OnPacket = [text = text_, handler](cport::TComponent* sender, const std::string& block) {
            *text += block;
            if (handler) handler(sender, block);
        };
    }
    // How often `what` came so far.
    size_t Count(const std::string& what) const {
        size_t n = 0;
        for (size_t at = text_->find(what); at != std::string::npos; at = text_->find(what, at + what.size()))
            ++n;
        return n;
    }

private:
    std::shared_ptr<std::string> text_;
};

} // namespace cport::test
