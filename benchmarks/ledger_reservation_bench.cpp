// Ledger reservations against a real local PostgreSQL server (durable settings), started by
// the benchmark itself. "ours" is TLedger::Reserve (the station's name checked as held,
// returned addresses first, then a new one under a new hand-out number, its row written); the reference is a
// bare libpq loop doing the counter's UPDATE ... RETURNING, one transaction each: the limit of a round trip
// plus a commit. Reported: reservations per second with 1 and 8 concurrent stations, and the median
// press-to-"S" time (one station's reservation latency). Rounds of ours and the
// reference alternate so that drift of the machine hits both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ledger/Ledger.h"
#include "ledger/ProcessIdentity.h"
#include "support/PgServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRound = std::chrono::milliseconds(1500);
constexpr int kRounds = 3;

struct Measured {
    long long count = 0;
    double seconds = 0;
    std::vector<double> latencyUs;
};

// Runs `stations` threads, each making its own `station(index)` and calling it until the
// round ends; returns how many calls were made and each call's time.
template <class MakeStation> Measured Round(int stations, MakeStation make) {
    std::mutex lock;
    Measured m;
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] {
            auto call = make(s);
            call(); // connected and warm before the clock starts
            ++ready;
            while (!go)
                std::this_thread::yield();
            std::vector<double> us;
            auto end = Clock::now() + kRound;
            for (auto t = Clock::now(); t < end;) {
                call();
                auto after = Clock::now();
                us.push_back(std::chrono::duration<double, std::micro>(after - t).count());
                t = after;
            }
            std::lock_guard<std::mutex> g(lock);
            m.latencyUs.insert(m.latencyUs.end(), us.begin(), us.end());
        });
    while (ready < stations)
        std::this_thread::yield();
    auto start = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.count = (long long)m.latencyUs.size();
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Totals {
    Measured ours, reference;
    void Add(Measured& to, const Measured& m) {
        to.count += m.count;
        to.seconds += m.seconds;
        to.latencyUs.insert(to.latencyUs.end(), m.latencyUs.begin(), m.latencyUs.end());
    }
};

} // namespace

int main() {
    try {
        PgServer server(PgServer::Options{true, ""});
        std::string database = server.CreateDatabase();
        std::string conninfo = server.ConnInfo(database);
        {
            TLedger setup(conninfo);
            setup.Prepare();
            setup.CreateRange("bench", 0x001122000000ull, 0x001122FFFFFFull);
        }
        server.Sql("CREATE TABLE bench_counter (name text PRIMARY KEY, next bigint NOT NULL); "
                   "INSERT INTO bench_counter VALUES ('bench', 0)",
                   database);

        auto ours = [&](int s) {
            auto ledger = std::make_shared<TLedger>(conninfo);
            // A station name of its own for every round: each is held once.
            static std::atomic<int> made{0};
            TLedgerHolder me{"bench-" + std::to_string(s) + "-" + std::to_string(made++),
                             RandomToken(),
                             "bench",
                             "boot",
                             "0@0",
                             RandomToken(),
                             ""};
            ledger->Claim(me, {}, nullptr);
            TLedgerWho who{me.name, me.nonce};
            return [ledger, who] {
                if (!ledger->Reserve("bench", who, "/dev/ttyUSB0")) throw std::runtime_error("range used up");
            };
        };
        auto reference = [&](int) {
            std::shared_ptr<PGconn> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
            if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
            return [conn] {
                const char* params[] = {"bench"};
                PGresult* r = PQexecParams(conn.get(),
                                           "UPDATE bench_counter SET next = next + 1 WHERE name = $1 "
                                           "RETURNING next",
                                           1, nullptr, params, nullptr, nullptr, 0);
                bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
                PQclear(r);
                if (!ok) throw std::runtime_error(PQerrorMessage(conn.get()));
            };
        };

        for (int stations : {1, 8}) {
            Totals t;
            for (int round = 0; round < kRounds; ++round) {
                t.Add(t.reference, Round(stations, reference));
                t.Add(t.ours, Round(stations, ours));
            }
            double oursRate = t.ours.count / t.ours.seconds,
                   refRate = t.reference.count / t.reference.seconds;
            std::printf("ledger-reservation %d station%s: ratio %.3f (ours %.0f/s, reference %.0f/s)\n",
                        stations, stations == 1 ? "" : "s", oursRate / refRate, oursRate, refRate);
            if (stations == 1) {
                double oursMs = Median(t.ours.latencyUs) / 1000, refMs = Median(t.reference.latencyUs) / 1000;
                std::printf(
                    "ledger-reservation press-to-S median: ratio %.3f (ours %.3f ms, reference %.3f ms)\n",
                    refMs / oursMs, oursMs, refMs);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ledger-reservation: %s\n", e.what());
        return 1;
    }
}
