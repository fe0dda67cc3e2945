#pragma once
// The one exception of the serial components: a message from a table of 23,
// with the system error code appended when one is known. It sits on the ground
// floor because the registry and INI code raise it as the port does, and it needs
// nothing above (its texts come through Translate).
#include <stdexcept>
#include <string>

namespace cport {

// Numbers of the messages; the exception's ComErrorCode is one of these.
enum ComErrorCodes {
    CError_OpenFailed = 1,
    CError_WriteFailed,
    CError_ReadFailed,
    CError_InvalidAsync,
    CError_PurgeFailed,
    CError_AsyncCheck,
    CError_SetStateFailed,
    CError_TimeoutsFailed,
    CError_SetupComFailed,
    CError_ClearComFailed,
    CError_ModemStatFailed,
    CError_EscapeComFailed,
    CError_TransmitFailed,
    CError_ConnChangeProp,
    CError_EnumPortsFailed,
    CError_StoreFailed,
    CError_LoadFailed,
    CError_RegFailed,
    CError_LedStateFailed,
    CError_ThreadCreated,
    CError_WaitFailed,
    CError_HasLink,
    CError_RegError,
};

class EComPort : public std::runtime_error {
public:
    // Without a system code: WinErrorCode is -1 and the message is the table entry alone.
    explicit EComPort(int comErrorCode);
    // With a system code: "<entry> (win error code: <code>)".
    EComPort(int comErrorCode, int winErrorCode);
    // The same, with a line of explanation after it when `detail` is not empty.
    EComPort(int comErrorCode, int winErrorCode, const std::string& detail);

    int WinErrorCode() const { return winErrorCode_; }
    int ComErrorCode() const { return comErrorCode_; }

private:
    int winErrorCode_;
    int comErrorCode_;
};

// The (translated) table entry for a code from 1 to 23; empty for any other.
std::string ComErrorMessage(int comErrorCode);

} // namespace cport
