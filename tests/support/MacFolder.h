#pragma once
// A program folder with a valid mac.txt for tests that create the main window: the window
// loads mac.txt from there instead of from beside the test program.
#include <string>

#include "station/MacFile.h"
#include "support/TempDir.h"

class MacFolder {
public:
    explicit MacFolder(const std::string& contents = "001122AABBCC") {
        dir_.Write("mac.txt", contents);
        OverrideProgramFolder(dir_.Path());
    }
    ~MacFolder() { OverrideProgramFolder(""); }
    MacFolder(const MacFolder&) = delete;
    MacFolder& operator=(const MacFolder&) = delete;

    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};
