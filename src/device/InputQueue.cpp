/*
 * Implements a byte ring: queued bytes start at head_, run for size_ bytes and may wrap past the
 * buffer's end.
 */
#include "device/InputQueue.h"

#include <algorithm>
#include <cstring>

namespace cport {

void InputQueue::Resize(std::size_t capacity) {
    capacity = std::max(capacity, size_);
    if (capacity == buf_.size()) return;
    std::vector<std::uint8_t> next(capacity);
    const std::size_t n = size_;
    // Pop straightens the wrapped bytes into the new buffer and lowers size_, which is why the
    // count is saved first.
    Pop(next.data(), n);
    buf_.swap(next);
    head_ = 0;
    size_ = n;
}

std::size_t InputQueue::Push(const std::uint8_t* data, std::size_t n) {
    n = std::min(n, Free());
    if (n == 0) return 0;
    std::size_t tail = (head_ + size_) % std::max<std::size_t>(buf_.size(), 1);
    // With capacity 8, head 6 and 1 queued, the tail is 7: pushing 3 puts 1 byte there and 2 at
    // the start.
    std::size_t first = std::min(n, buf_.size() - tail);
    std::memcpy(buf_.data() + tail, data, first);
    std::memcpy(buf_.data(), data + first, n - first);
    size_ += n;
    return n;
}

std::uint8_t* InputQueue::Tail(std::size_t& len) {
    if (Free() == 0) {
        len = 0;
        return buf_.data();
    }
    const std::size_t tail = (head_ + size_) % buf_.size();
    len = std::min(Free(), buf_.size() - tail);
    return buf_.data() + tail;
}

std::size_t InputQueue::Pop(std::uint8_t* out, std::size_t n) {
    n = std::min(n, size_);
    if (n == 0) return 0;
    std::size_t first = std::min(n, buf_.size() - head_);
    std::memcpy(out, buf_.data() + head_, first);
    std::memcpy(out + first, buf_.data(), n - first);
    size_ -= n;
    // Going back to 0 when empty lets Tail offer the whole buffer in one piece.
    head_ = size_ == 0 ? 0 : (head_ + n) % buf_.size();
    return n;
}

} // namespace cport
