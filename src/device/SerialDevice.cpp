#include "device/SerialDevice.h"

namespace cport {

int OutcomeAfterClose(const Overlapped& ov, std::uint32_t& transferred) {
    transferred = ov.transferred;
    if (ov.state == Overlapped::State::Done) return ov.error;
    // The device ended its writes at close; a read it never finished was aborted as well.
    if (ov.pending && ov.pending->done) {
        transferred = ov.pending->transferred;
        return ov.pending->error;
    }
    return ERROR_OPERATION_ABORTED;
}

} // namespace cport
