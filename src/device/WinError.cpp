#include "device/WinError.h"

#include <cerrno>
#include <cstring>

#include "device/DeviceRecords.h"

namespace cport {

namespace {
constexpr int ERROR_TOO_MANY_OPEN_FILES = 4, ERROR_NOT_ENOUGH_MEMORY = 8, ERROR_FILENAME_EXCED_RANGE = 206,
              ERROR_CANT_RESOLVE_FILENAME = 1921;
}

int WinErrorFromErrno(int err, ErrnoStep step) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case ENODEV:
    // ENXIO from open() gives ERROR_FILE_NOT_FOUND, but from a later read
    // ERROR_DEVICE_NOT_CONNECTED.
    case ENXIO: return step == ErrnoStep::Open ? ERROR_FILE_NOT_FOUND : ERROR_DEVICE_NOT_CONNECTED;
    case EACCES:
    case EPERM:
    case EBUSY: return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK: // EAGAIN: only flock reports it to the caller; transfers retry it internally
        return step == ErrnoStep::Lock ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    // Only while configuring does EINVAL point at a setting the caller chose.
    case EINVAL: return step == ErrnoStep::Configure ? ERROR_INVALID_PARAMETER : ERROR_GEN_FAILURE;
    case ENOTTY: return step == ErrnoStep::Open ? ERROR_INVALID_FUNCTION : ERROR_NOT_SUPPORTED;
    // On Linux ENOTSUP has the same value, so adding it as a case would not compile.
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO:
    case EPIPE: return step == ErrnoStep::Open ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace cport
