// errno -> Windows error codes: the same errno means different things at different steps.
#include <cerrno>
#include <gtest/gtest.h>

#include "device/DeviceRecords.h"
#include "device/WinError.h"

using namespace cport;

// Each row gives an errno and the step it came from, and expects one code. ENODEV is 2 at Open but
// 1167 at Transfer, and ENOTTY is 1 at Open but 50 at Configure, so the mapping must look at both
// arguments. An errno of 0 has to stay 0.
TEST(WinError, TableByStep) {
    struct Row {
        int err;
        ErrnoStep step;
        int code;
    } rows[] = {
        {ENOENT, ErrnoStep::Open, 2},
        {ENOTDIR, ErrnoStep::Open, 2},
        {ENODEV, ErrnoStep::Open, 2},
        {ENXIO, ErrnoStep::Open, 2},
        {EACCES, ErrnoStep::Open, 5},
        {EPERM, ErrnoStep::Open, 5},
        {EBUSY, ErrnoStep::Open, 5},
        {EWOULDBLOCK, ErrnoStep::Lock, 5},
        {ENOTTY, ErrnoStep::Open, 1},
        {EINVAL, ErrnoStep::Configure, 87},
        {ENOTTY, ErrnoStep::Configure, 50},
        {EOPNOTSUPP, ErrnoStep::Configure, 50},
        {EIO, ErrnoStep::Transfer, 1167},
        {ENODEV, ErrnoStep::Transfer, 1167},
        {EPIPE, ErrnoStep::Transfer, 1167},
        {ECANCELED, ErrnoStep::Transfer, 995},
        {ETIMEDOUT, ErrnoStep::Transfer, 1460},
        {EBADF, ErrnoStep::Transfer, 6},
        {EMFILE, ErrnoStep::Open, 4},
        {ENOMEM, ErrnoStep::Open, 8},
        {EXDEV, ErrnoStep::Transfer, 31},
        {0, ErrnoStep::Transfer, 0},
    };
    // EXPECT keeps the loop going after a mismatch, and the message carries errno and step because
    // the rows have no names.
    for (const Row& r : rows)
        EXPECT_EQ(WinErrorFromErrno(r.err, r.step), r.code) << "errno " << r.err << " step " << int(r.step);
}
