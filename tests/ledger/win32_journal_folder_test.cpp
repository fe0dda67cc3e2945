// Where journals live on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "support/TempDir.h"

namespace {

// Sets a variable for one scope and puts the old value back at its end.
struct Env {
    std::string name, old;
    bool had;
    Env(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        // Copied before the change, since _putenv_s may invalidate the pointer getenv gave.
        if (had) old = std::getenv(n);
        _putenv_s(n, value.c_str());
    }
    // An empty value removes the variable, so one that was unset before is unset again.
    ~Env() { _putenv_s(name.c_str(), had ? old.c_str() : ""); }
};

std::string Native(const std::string& path) {
    return std::filesystem::path(path).make_preferred().string();
}

} // namespace

TEST(Win32JournalFolder, OwnFolderFirstThenTheUsersLocalAppData) {
    TempDir dir;
    {
        Env own("MAC_WRITER_JOURNAL_DIR", Native(dir.File("own\\journals")));
        EXPECT_EQ(JournalFolder(), Native(dir.File("own\\journals")));
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("own/journals")));
    }
    Env relative("MAC_WRITER_JOURNAL_DIR", "relative\\folder"); // not a place of its own
    Env local("LOCALAPPDATA", Native(dir.File("Local")));
    EXPECT_EQ(JournalFolder(), Native(dir.File("Local")) + "\\mac-writer");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("Local/mac-writer")));
    // Removes LOCALAPPDATA, leaving no usable place. `none` is destroyed before `local`, so the
    // original value is the last one restored.
    Env none("LOCALAPPDATA", "");
    EXPECT_THROW(JournalFolder(), ELedger);
}
