/*
 * Creates and frees transfer records on the heap through the caller's pointer.
 */
#include "port/Transfer.h"

namespace cport {

void CreateTransfer(TransferRecord*& record) {
    record = new TransferRecord();
}

void ReleaseTransfer(TransferRecord*& record) {
    delete record;
    record = nullptr;
}

} // namespace cport
