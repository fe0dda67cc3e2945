#pragma once
// A station's folder for tests of mac-station: mac.txt, its record, the window's stored
// settings, and the devices' log.
#include <QStringList>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/RecordReader.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

class StationRig {
public:
    explicit StationRig(const std::string& macTxt) {
        dir.Write("mac.txt", macTxt);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
    }

    // Stores settings as the window does, naming the port.
    void StorePort(const std::string& port) const {
        dir.Write(
            "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
            "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + port +
                "\"\n\"BaudRate\"=\"115200\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
                "\"FlowControl\"=\"None\"\n");
    }
    std::string ConfigHome() const { return dir.File("config"); }
    std::string MacFile() const { return dir.File("mac.txt"); }
    std::string DeviceLog() const { return dir.File("devices.log"); }
    std::string Mac() const { return dir.Read("mac.txt"); }

    // The record's lines, each split into its fields (CSV quoting undone), header left out.
    std::vector<std::vector<std::string>> Record() const {
        return cport::test::RecordFields(dir.File("mac-record.csv"));
    }
    // "address event" for each line of the record.
    std::vector<std::string> Events() const { return cport::test::RecordEvents(dir.File("mac-record.csv")); }
    // "address event detail" for each line of the record.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& f : Record())
            lines.push_back(f[3] + " " + f[4] + " " + f[7]);
        return lines;
    }
    std::vector<std::string> Received() const {
        std::vector<std::string> lines;
        std::istringstream in(dir.Read("devices.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir dir;
};
