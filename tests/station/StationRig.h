/*
 * Sets up a scratch folder in the layout a station works in and reads back what was left there.
 * The constructor writes mac.txt and the config folder, StorePort adds stored settings, and the
 * readers load their file anew at each call, so they show its state at that moment.
 */
#pragma once
// A station's folder for tests of mac-station: mac.txt, its record, the window's stored
// settings, and the devices' log.
#include <QStringList>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

class StationRig {
public:
    explicit StationRig(const std::string& macTxt) {
        dir.Write("mac.txt", macTxt);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
    }

    // Stores settings as the window does, naming the port.
    void StorePort(const std::string& port) const {
        // The port name goes into the quoted value as it is, so it must not contain a quote or a
        // backslash, which the format would want escaped.
        dir.Write(
            "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n\"Port\"=\"" + port +
                "\"\n\"BaudRate\"=\"115200\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
                "\"FlowControl\"=\"None\"\n");
    }
    std::string ConfigHome() const { return dir.File("config"); }
    std::string MacFile() const { return dir.File("mac.txt"); }
    std::string DeviceLog() const { return dir.File("devices.log"); }
    std::string Mac() const { return dir.Read("mac.txt"); }

    // The record's lines, each split into its fields (CSV quoting undone), header left out.
    std::vector<std::vector<std::string>> Record() const {
        std::vector<std::vector<std::string>> lines;
        const std::string text = dir.Read("mac-record.csv");
        std::vector<std::string> fields(1);
        bool quoted = false;
        // Starts after the header's newline. With no newline in the text, npos + 1 wraps to 0 and
        // `i != 0` ends the loop at once, giving no lines. A last line without its newline is not
        // returned either.
        for (size_t i = text.find('\n') + 1; i < text.size() && i != 0; ++i) {
            const char c = text[i];
            if (quoted) {
                // A doubled quote inside a quoted field stands for one: "a ""b"", c" gives a "b",
                // c as a single field. The ++i skips the second quote, which would otherwise close
                // the field.
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                    fields.back() += text[++i];
                else if (c == '"')
                    quoted = false;
                else
                    fields.back() += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.emplace_back();
            } else if (c == '\n') {
                lines.push_back(fields);
                fields.assign(1, "");
            } else {
                fields.back() += c;
            }
        }
        return lines;
    }
    // "address event" for each line of the record.
    std::vector<std::string> Events() const {
        std::vector<std::string> events;
        // Address and event are the fields at 3 and 4, so a line needs at least five; a shorter
        // one shows up as "?" and is not read out of bounds.
        for (const auto& f : Record())
            events.push_back(f.size() > 4 ? f[3] + " " + f[4] : "?");
        return events;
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
