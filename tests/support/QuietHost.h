#pragma once
// An exchange's host that sends at once and shows nothing: what went out, the errors shown
// and how each exchange ended are kept for the test to read.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "station/MacExchange.h"

class TQuietHost : public TMacExchangeHost {
public:
    explicit TQuietHost(std::string port = "/dev/ttyS0") : port_(std::move(port)) {}

    std::vector<std::string> sent, errors, ended;
    void SendStart(const std::function<void()>& started) override {
        sent.push_back("S");
        started();
    }
    int SendConfig(const std::string& data) override {
        sent.push_back(data);
        return int(data.size());
    }
    void StartTimer() override {}
    void StopTimer() override {}
    void Log(const std::string&) override {}
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string& message) override { errors.push_back(message); }
    TExchangePlace Place() override { return {"host", port_}; }
    void Ended(const std::string& address, const TExchangeResult& result) override {
        ended.push_back(address + (result.recorded ? " recorded" : " not recorded"));
    }

private:
    std::string port_;
};
