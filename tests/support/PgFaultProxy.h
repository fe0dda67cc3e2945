#pragma once
// A relay between stations and the test's PostgreSQL server, on a Unix socket of its own,
// that can pass, lose the server's answer to one statement after the server has sent all of
// it (so it has committed), stall, or refuse. Stations reach it with ConnInfo(); the relay
// runs on a thread of its own.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PgFaultProxy {
public:
    // Relays to the server listening in `serverFolder` on `port`.
    PgFaultProxy(const std::string& serverFolder, int port);
    ~PgFaultProxy();
    PgFaultProxy(const PgFaultProxy&) = delete;
    PgFaultProxy& operator=(const PgFaultProxy&) = delete;

    // "host=FOLDER port=PORT dbname=... user=...": through the relay.
    std::string ConnInfo(const std::string& database, const std::string& user) const;

    void Pass();
    // The next statement whose text contains `sql` runs; its whole answer is dropped and the
    // connection cut; from then on the relay refuses until Pass (the network went away).
    void LoseAnswerTo(const std::string& sql);
    // How many answers were lost so far.
    int Lost() const { return lost_; }
    // Nothing passes either way until Pass; connections stay open.
    void Stall();
    // Open connections are cut, new ones closed at once.
    void Refuse();

private:
    enum class TMode { Pass, Stall, Refuse };
    void Run();
    void Wake();

    std::string folder_, server_;
    int port_;
    int listen_ = -1, wake_ = -1;
    std::atomic<TMode> mode_{TMode::Pass};
    std::mutex lock_;
    std::string armed_;
    std::atomic<int> lost_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
