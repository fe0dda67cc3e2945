/*
 * Checks that a port error carries both its own code and the system's, that its text is the
 * table's message with the system code added when one was given, and that the table keeps its
 * order.
 */
#include <gtest/gtest.h>

#include "platform/EComPort.h"

using namespace cport;

TEST(EComPort, MessagesWithAndWithoutSystemCode) {
    EComPort withCode(CError_SetStateFailed, 5);
    EXPECT_STREQ(withCode.what(), "SetCommState function failed (win error code: 5)");
    EXPECT_EQ(withCode.WinErrorCode(), 5);
    EXPECT_EQ(withCode.ComErrorCode(), 7);

    // With no system code the text has no bracketed part, and WinErrorCode gives -1 to say so.
    EComPort bare(CError_ConnChangeProp);
    EXPECT_STREQ(bare.what(), "Cannot set property while connected");
    EXPECT_EQ(bare.WinErrorCode(), -1);

    // A negative code such as -3 still counts as a code and is printed as it is.
    EXPECT_STREQ(EComPort(CError_OpenFailed, -3).what(), "Unable to open com port (win error code: -3)");
}

TEST(EComPort, AllTwentyThreeMessages) {
    // The order is the numbering: code 1 is expected[0], and CError_SetStateFailed, 7 in the test
    // above, is expected[6]. A message put in the middle would shift the codes after it.
    const char* expected[] = {"Unable to open com port",
                              "WriteFile function failed",
                              "ReadFile function failed",
                              "Invalid Async parameter",
                              "PurgeComm function failed",
                              "Unable to get async status",
                              "SetCommState function failed",
                              "SetCommTimeouts failed",
                              "SetupComm function failed",
                              "ClearCommError function failed",
                              "GetCommModemStatus function failed",
                              "EscapeCommFunction function failed",
                              "TransmitCommChar function failed",
                              "Cannot set property while connected",
                              "EnumPorts function failed",
                              "Failed to store settings",
                              "Failed to load settings",
                              "Link (un)registration failed",
                              "Cannot change led state if ComPort is selected",
                              "Cannot wait for event if event thread is created",
                              "WaitForEvent method failed",
                              "A component is linked to OnRxBuf event",
                              "Registry error"};
    for (int code = 1; code <= 23; ++code)
        EXPECT_EQ(ComErrorMessage(code), expected[code - 1]) << code;
    // Just outside either end of the table the text is empty and nothing is thrown.
    EXPECT_EQ(ComErrorMessage(0), "");
    EXPECT_EQ(ComErrorMessage(24), "");
}
