#pragma once
// mac-station's JSON line of each device, written in the order the devices were done. With
// labels on, every line says what became of its device's label: a device that gets one waits
// for the label's result (which the spooler gives within the label's time) and says "printed"
// or "failed: REASON"; a device that gets none (not sent, not verified) says null.
#include <cstdio>
#include <deque>
#include <string>

class TDeviceLines {
public:
    explicit TDeviceLines(std::FILE* out) : out_(out) {}

    // A device is done: `json` is its object without the closing brace. `labels`: labels are
    // on; `labelFor`: the digits whose label follows, empty when this device gets none; `tail`:
    // the keys that end every line, after the label's.
    void Done(std::string json, bool labels, const std::string& labelFor, std::string tail = "");
    // A label's result: the first line waiting for these digits takes it.
    void Label(const std::string& digits, bool printed, const std::string& error);
    // The station ends: a line still waiting says why it has no result.
    void Flush(const std::string& why);

private:
    struct Line {
        std::string json, digits, tail;
        bool ready;
    };
    void WriteReady();

    std::FILE* out_;
    std::deque<Line> lines_;
};
