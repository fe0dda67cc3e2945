#pragma once
// One connection to the ledger's server, made on demand and remade after it is lost.
// Every call is bounded: connecting by the connect timeout, each statement by the
// statement timeout (also set on the server, so it gives up too). A call that runs out
// of time drops the connection and raises ELedger lfTimeout. Used by one thread at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

struct TLedgerTimeouts {
    int connectMs = 3000;
    int statementMs = 3000;
};

// A finished statement's rows, as text.
class TPgResult {
public:
    TPgResult() = default;
    explicit TPgResult(pg_result* result);
    int Rows() const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    long long Int(int row, int column) const;

private:
    std::shared_ptr<pg_result> result_;
};

using TPgParams = std::vector<std::optional<std::string>>;

class TPgSession {
public:
    TPgSession(std::string conninfo, TLedgerTimeouts timeouts);
    ~TPgSession();
    TPgSession(const TPgSession&) = delete;
    TPgSession& operator=(const TPgSession&) = delete;

    const std::string& Description() const { return description_; }
    const TLedgerTimeouts& Timeouts() const { return timeouts_; }
    bool Connected() const;
    void Close();

    // One statement, its own transaction (or part of the one Transaction runs).
    TPgResult Exec(const std::string& sql, const TPgParams& params = {});
    // Runs `body` between BEGIN and COMMIT. A serialization failure or deadlock runs it
    // again; a connection found lost before anything was committed is remade once. `body`
    // must therefore only talk to the server and keep what it learns in its own locals.
    void Transaction(const std::function<void(TPgSession&)>& body);
    // A single statement as its own transaction (one round trip), with the same retries.
    TPgResult Run(const std::string& sql, const TPgParams& params = {});

    // How many transactions were run again after a serialization failure (for tests).
    int Retries() const { return retries_; }

private:
    using Clock = std::chrono::steady_clock;
    void Connect();
    void Attempt(bool transaction, const std::function<void()>& once);
    TPgResult Wait(const std::string& what);
    [[noreturn]] void Fail(const std::string& what, pg_result* result);
    [[noreturn]] void Timeout(const std::string& what);
    bool WaitSocket(bool forWrite, Clock::time_point deadline);

    std::string conninfo_;
    std::string description_;
    TLedgerTimeouts timeouts_;
    pg_conn* conn_ = nullptr;
    Clock::time_point deadline_;
    bool inCall_ = false;
    int retries_ = 0;
};
