#pragma once
// The Windows error codes this system reports, by their Windows names. They live on the
// ground floor because the registry and INI code answer with them as the device layer does.
namespace cport {

inline constexpr int ERROR_SUCCESS = 0, ERROR_INVALID_FUNCTION = 1, ERROR_FILE_NOT_FOUND = 2,
                     ERROR_ACCESS_DENIED = 5, ERROR_INVALID_HANDLE = 6, ERROR_GEN_FAILURE = 31,
                     ERROR_NOT_SUPPORTED = 50, ERROR_INVALID_PARAMETER = 87, ERROR_DISK_FULL = 112,
                     ERROR_MORE_DATA = 234, ERROR_NO_MORE_ITEMS = 259, ERROR_OPERATION_ABORTED = 995,
                     ERROR_IO_PENDING = 997, ERROR_BADDB = 1009, ERROR_CANTREAD = 1012,
                     ERROR_CANTWRITE = 1013, ERROR_KEY_DELETED = 1018, ERROR_DEVICE_NOT_CONNECTED = 1167,
                     ERROR_TIMEOUT = 1460;

} // namespace cport
