/*
 * Cuts the stream of received blocks into packets. A block from the port link goes to AcceptData,
 * which either hands it straight on or appends it to packetBuffer_ and lets ScanBuffer alternate
 * between SeekStart and SeekStop. The flag insidePacket_ carries the state from one block to the
 * next, so a packet may span several blocks. Bytes leave the buffer before OnPacket or OnDiscard
 * is called, so a handler that raises does not get the same bytes again.
 */
#include "port/ComDataPacket.h"

#include <algorithm>

namespace cport {

namespace {

char Folded(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

TComDataPacket::TComDataPacket(TComponent* owner) : TComponent(owner) {
    // Set before the link is ever attached, as the port requires.
    PortLink.OnLinkRxData = [this](TComponent* sender, const char* buffer, int count) {
        ReceiveLinkData(sender, buffer, count);
    };
}

TComDataPacket::~TComDataPacket() {
    // The link's callback captures this object, so the link is given up while all members still
    // exist.
    binding_.Bind(nullptr);
}

void TComDataPacket::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    binding_.Notification(component, operation);
}

void TComDataPacket::ChangeFraming() {
    if (!Loading()) FlushBuffer();
}

void TComDataPacket::SetCaseInsensitive(bool value) {
    if (value == caseInsensitive_) return;
    caseInsensitive_ = value;
    ChangeFraming();
}

void TComDataPacket::SetStartString(const std::string& value) {
    if (value == startString_) return;
    startString_ = value;
    ChangeFraming();
}

void TComDataPacket::SetStopString(const std::string& value) {
    if (value == stopString_) return;
    stopString_ = value;
    ChangeFraming();
}

void TComDataPacket::SetSize(int value) {
    if (value == size_) return;
    size_ = value;
    ChangeFraming();
}

void TComDataPacket::ReceiveLinkData(TComponent*, const char* buffer, int count) {
    // A negative count becomes an empty block; converted to size_t as it is, it would ask for an
    // enormous string.
    AcceptData(std::string(buffer, size_t(std::max(count, 0))));
}

bool TComDataPacket::NeedsFraming() const {
    return size_ > 0 || !stopString_.empty() || OnCustomStop != nullptr;
}

bool TComDataPacket::OverLimit() const {
    // Without the first test a limit of 0 would be reached even by an empty buffer. A limit of
    // 1024 is reached at exactly 1024 bytes.
    return maxBufferSize_ > 0 && packetBuffer_.size() >= size_t(maxBufferSize_);
}

void TComDataPacket::AcceptData(const std::string& str) {
    // A start string alone does not count as framing; such blocks pass through without entering
    // the buffer.
    if (!NeedsFraming()) {
        FirePacket(str);
        return;
    }
    packetBuffer_ += str;
    ScanBuffer();
}

void TComDataPacket::FlushBuffer() {
    if (packetBuffer_.empty()) return;
    std::string discarded;
    // The buffer is emptied and the state reset before the handler runs, so a handler that calls
    // back in finds the detector in order.
    discarded.swap(packetBuffer_);
    insidePacket_ = false;
    FireDiscard(discarded);
}

size_t TComDataPacket::PositionOf(const std::string& what, const std::string& in, size_t from) const {
    // std::search finds an empty string at once, so that case is answered here with 0, which
    // callers read as not found.
    if (what.empty() || from >= in.size()) return 0;
    auto begin = in.begin() + std::ptrdiff_t(from);
    auto found = caseInsensitive_ ? std::search(begin, in.end(), what.begin(), what.end(),
                                                [](char a, char b) { return Folded(a) == Folded(b); })
                                  : std::search(begin, in.end(), what.begin(), what.end());
    // Counted from the beginning of the string, not from the offset: "ZZ" in "abZZ", searched from
    // 1, is found at index 2 and gives 3.
    return found == in.end() ? 0 : size_t(found - in.begin()) + 1;
}

void TComDataPacket::ScanBuffer() {
    // A loop rather than a scan per packet calling itself: a large block of small packets
    // must not grow the stack.
    try {
        for (;;) {
            if (!insidePacket_) SeekStart();
            if (!insidePacket_) break;
            const size_t before = packetBuffer_.size();
            SeekStop();
            // The end has not arrived yet; the packet goes on with the next block.
            if (insidePacket_) break;
            // A custom stop may cut an empty packet from an empty buffer; once is enough.
            if (packetBuffer_.size() == before) break;
        }
    } catch (...) {
        if (OverLimit()) FlushBuffer();
        throw;
    }
    if (OverLimit()) FlushBuffer();
}

void TComDataPacket::SeekStart() {
    // The -1 also stands when no handler is set, so one test below covers both cases.
    int pos = -1;
    FireCustomStart(packetBuffer_, pos);
    if (pos > 0) {
        DropLeading(size_t(pos));
    } else if (pos == -1) {
        if (startString_.empty()) {
            // Without a start string a packet begins right where the last one ended.
            insidePacket_ = true;
        } else if (size_t at = PositionOf(startString_, packetBuffer_)) {
            DropLeading(at);
        }
    }
}

void TComDataPacket::DropLeading(size_t pos) {
    // Set before OnDiscard is called, so the packet found is not lost if that handler raises. For
    // pos 4 the three bytes before it go; for pos 1 nothing does.
    insidePacket_ = true;
    if (pos <= 1) return;
    size_t count = std::min(pos - 1, packetBuffer_.size());
    std::string junk = packetBuffer_.substr(0, count);
    packetBuffer_.erase(0, count);
    FireDiscard(junk);
}

void TComDataPacket::SeekStop() {
    int pos = -1;
    FireCustomStop(packetBuffer_, pos);
    size_t length = 0;
    if (pos > 0) {
        length = size_t(pos);
    } else if (pos == -1) {
        if (size_ > 0 && packetBuffer_.size() >= size_t(size_)) {
            length = size_t(size_); // the size rule wins over a stop string inside it
        } else {
            // The stop string is looked for after the start string's length, even when a
            // custom start found the packet.
            const size_t l = startString_.size();
            // With start "<" and stop "##" the buffer "<ab##" gives p = 4 and a length of 4 - 1 +
            // 2 = 5, stop string included.
            if (size_t p = PositionOf(stopString_, packetBuffer_, l)) length = p - 1 + stopString_.size();
        }
    }
    if (length == 0) return;
    insidePacket_ = false;
    CutPacket(length);
}

void TComDataPacket::CutPacket(size_t length) {
    // A custom stop may name a position beyond the buffered bytes; the packet is then all that is
    // there.
    length = std::min(length, packetBuffer_.size());
    std::string packet = packetBuffer_.substr(0, length);
    packetBuffer_.erase(0, length);
    FirePacket(TrimDelimiters(std::move(packet)));
}

std::string TComDataPacket::TrimDelimiters(std::string str) const {
    if (includeStrings_) return str;
    // The start string goes first, so the stop position is counted in the shortened text: "<ab##"
    // becomes "ab##", where 3 - 1 + 2 equals the size 4, and "ab" remains.
    if (PositionOf(startString_, str) == 1) str.erase(0, startString_.size());
    const size_t stop = PositionOf(stopString_, str);
    if (stop > 0 && stop - 1 + stopString_.size() == str.size()) str.erase(str.size() - stopString_.size());
    return str;
}

void TComDataPacket::FireDiscard(const std::string& str) {
    if (OnDiscard) OnDiscard(this, str);
}

void TComDataPacket::FirePacket(const std::string& str) {
    if (OnPacket) OnPacket(this, str);
}

void TComDataPacket::FireCustomStart(const std::string& str, int& pos) {
    if (OnCustomStart) OnCustomStart(this, str, pos);
}

void TComDataPacket::FireCustomStop(const std::string& str, int& pos) {
    if (OnCustomStop) OnCustomStop(this, str, pos);
}

} // namespace cport
