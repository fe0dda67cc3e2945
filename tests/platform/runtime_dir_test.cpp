// A runtime folder is provided only where none is set, and only one that is this user's
// own, closed to others.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/RuntimeDir.h"
#include "support/TempDir.h"

namespace {

// The variable as it was, put back at the end.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        // Copied, since a later setenv may invalidate the pointer. An unset variable leaves value_
        // empty, which differs from one set to an empty text.
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

mode_t Mode(const std::string& path) {
    // Zeroed first, so a path that does not exist gives mode 0. lstat describes a link itself and
    // not the folder it leads to.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

} // namespace

TEST(RuntimeDir, OnlyWhereNoneIsSetAndOnlyAPrivateFolder) {
    SavedEnv runtime("XDG_RUNTIME_DIR");
    SavedEnv tmpdir("TMPDIR");
    TempDir dir;
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    // The expected name ends in the user's id, so users sharing one temporary folder get different
    // paths.
    const std::string expected = dir.File("prog-runtime-" + std::to_string(::getuid()));

    ::setenv("XDG_RUNTIME_DIR", "/run/user/4711", 1);
    EXPECT_EQ(cport::ProvideRuntimeDir("prog"), "");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/run/user/4711") << "a set value is left alone";

    struct Case {
        const char* what;
        void (*prepare)(const std::string& path);
        bool provided;
    };
    // The umask can take bits from mkdir's mode but not from chmod's, so the folder open to others
    // gets its 0755 from chmod.
    const Case cases[] = {
        {"made", [](const std::string&) {}, true},
        {"there, private", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true},
        {"open to others",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0755);
         },
         false},
        {"a link to a folder", [](const std::string& p) { EXPECT_EQ(::symlink("/tmp", p.c_str()), 0); },
         false},
    };
    for (const Case& c : cases) {
        // Clears what the case before left. For the link this removes the link itself and leaves
        // /tmp alone.
        std::filesystem::remove_all(expected);
        c.prepare(expected);
        ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(cport::ProvideRuntimeDir("prog"), c.provided ? expected : "") << c.what;
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        // A refused folder must also leave the variable unset, not just return an empty text.
        EXPECT_EQ(set ? std::string(set) : "", c.provided ? expected : "") << c.what;
        if (c.provided) {
            // The mask drops the file type and keeps the permission bits with setuid, setgid and
            // sticky.
            EXPECT_EQ(Mode(expected) & 07777, 0700u) << c.what;
        }
    }
    std::filesystem::remove_all(expected);
}
