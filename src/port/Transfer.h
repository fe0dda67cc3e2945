#pragma once
// One overlapped transfer: the device's completion state plus the copy of the bytes a
// write was given, which the links get once the write has been awaited. A record may
// carry several transfers one after another, and may be released at any time: a pending
// write goes on from the device's own copy, and the device keeps no hold on the record.
#include <cstdint>
#include <memory>

#include "device/SerialDevice.h"

namespace cport {

enum TransferKind : std::uint8_t { WriteKind = 0, ReadKind = 1 };

struct TransferRecord {
    Overlapped overlapped; // starts completed: awaiting a fresh record gives 0 at once
    TransferKind kind = WriteKind;
    std::unique_ptr<char[]> copy;
    std::uint32_t copySize = 0;
};

void CreateTransfer(TransferRecord*& record);
// Frees the record and sets the reference to nullptr; nullptr is left alone.
void ReleaseTransfer(TransferRecord*& record);

} // namespace cport
