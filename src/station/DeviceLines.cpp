#include "station/DeviceLines.h"

#include "platform/JsonText.h"

void TDeviceLines::Done(std::string json, bool labels, const std::string& labelFor, std::string tail) {
    const bool waits = labels && !labelFor.empty();
    if (labels && !waits) json += ",\"label\":null";
    lines_.push_back({std::move(json), waits ? labelFor : std::string(), std::move(tail), !waits});
    WriteReady();
}

void TDeviceLines::Label(const std::string& digits, bool printed, const std::string& error) {
    for (Line& line : lines_) {
        if (line.ready || line.digits != digits) continue;
        line.json += ",\"label\":" + cport::JsonString(printed ? std::string("printed") : "failed: " + error);
        line.ready = true;
        break;
    }
    WriteReady();
}

void TDeviceLines::Flush(const std::string& why) {
    for (Line& line : lines_) {
        if (line.ready) continue;
        line.json += ",\"label\":" + cport::JsonString("failed: " + why);
        line.ready = true;
    }
    WriteReady();
}

void TDeviceLines::WriteReady() {
    // A later device's line never overtakes an earlier one still waiting for its label.
    while (!lines_.empty() && lines_.front().ready) {
        std::fprintf(out_, "%s%s}\n", lines_.front().json.c_str(), lines_.front().tail.c_str());
        lines_.pop_front();
    }
    std::fflush(out_);
}
