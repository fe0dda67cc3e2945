#pragma once
// The receive queue the device keeps in user space, standing in for the Windows
// driver's input buffer: a byte ring that never grows on its own.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cport {

class InputQueue {
public:
    explicit InputQueue(std::size_t capacity = 0) { Resize(capacity); }
    // Keeps what is queued; never shrinks below the queued count.
    void Resize(std::size_t capacity);
    std::size_t Capacity() const { return buf_.size(); }
    std::size_t Size() const { return size_; }
    std::size_t Free() const { return buf_.size() - size_; }
    // Both return how many bytes were taken or given.
    std::size_t Push(const std::uint8_t* data, std::size_t n);
    std::size_t Pop(std::uint8_t* out, std::size_t n);
    // Room to fill in place: the contiguous free bytes after the last queued one
    // (len 0 when full); Commit(n) then queues the first n of them.
    std::uint8_t* Tail(std::size_t& len);
    void Commit(std::size_t n) { size_ += n; }
    void Clear() { head_ = size_ = 0; }

private:
    std::vector<std::uint8_t> buf_;
    std::size_t head_ = 0, size_ = 0;
};

} // namespace cport
