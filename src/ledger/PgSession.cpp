#include "ledger/PgSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <libpq-fe.h>
#include <thread>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/SocketWait.h"

TPgResult::TPgResult(pg_result* result) : result_(result, &PQclear) {}
// A null result, as a default-constructed one holds, counts as no rows.
int TPgResult::Rows() const {
    return result_ ? PQntuples(result_.get()) : 0;
}
bool TPgResult::IsNull(int row, int column) const {
    return PQgetisnull(result_.get(), row, column);
}
// SQL NULL reads as empty text here, so only IsNull tells it from an empty string.
std::string TPgResult::Text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}
// The column must hold a number: a NULL gives empty text, on which stoll throws.
long long TPgResult::Int(int row, int column) const {
    return std::stoll(Text(row, column));
}

namespace {

// Replaces libpq's default processor, which prints the server's notices to stderr.
void IgnoreNotice(void*, const char*) {}

// libpq's text on one line: its hints come on lines of their own.
std::string Trimmed(const char* message) {
    // A newline becomes a space and a tab vanishes, so "refused\n\tIs it running?\n" gives
    // "refused Is it running?". A null message gives empty text.
    std::string text;
    for (const char* c = message ? message : ""; *c; ++c)
        if (*c == '\n')
            text += ' ';
        else if (*c != '\t')
            text += *c;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

// Opens nothing: the first call connects. Error texts carry description_ instead of the connection
// string.
TPgSession::TPgSession(std::string conninfo, TLedgerTimeouts timeouts)
    : conninfo_(std::move(conninfo)), timeouts_(timeouts) {
    CheckConnInfo(conninfo_);
    description_ = DescribeConnInfo(conninfo_);
}

TPgSession::~TPgSession() {
    Close();
}

// Tells only what libpq last saw: a connection the server has dropped still counts as connected
// until it is used.
bool TPgSession::Connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void TPgSession::Close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool TPgSession::WaitSocket(bool forWrite, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (WaitForSocket(PQsocket(conn_), forWrite, int(left)) > 0) return true;
    }
}

void TPgSession::Connect() {
    Close();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.connectMs);
    conn_ = PQconnectStart(conninfo_.c_str());
    if (!conn_)
        throw ELedger(TLedgerFault::lfUnreachable,
                      "Cannot reach the ledger (" + description_ + "): out of memory");
    PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED || PQstatus(conn_) == CONNECTION_BAD) {
            std::string why = Trimmed(PQerrorMessage(conn_));
            Close();
            throw ELedger(TLedgerFault::lfUnreachable,
                          "Cannot reach the ledger (" + description_ + "): " + why);
        }
        if (!WaitSocket(state == PGRES_POLLING_WRITING, deadline)) {
            Close();
            throw ELedger(TLedgerFault::lfTimeout, "Cannot reach the ledger (" + description_ +
                                                       "): no answer within " +
                                                       std::to_string(timeouts_.connectMs) + " ms");
        }
        state = PQconnectPoll(conn_);
    }
    // The server gives up on its side too, so nothing it runs for us outlives our wait.
    std::string ms = std::to_string(timeouts_.statementMs);
    deadline_ = Clock::now() + std::chrono::milliseconds(timeouts_.statementMs);
    // ledger.client tells the schema's guard which schema this program writes (hand-out numbers, checks).
    if (!PQsendQuery(conn_, ("SET ledger.client = '5'; SET statement_timeout = " + ms +
                             "; SET lock_timeout = " + ms + "; SET idle_in_transaction_session_timeout = " +
                             std::to_string(2 * timeouts_.statementMs))
                                .c_str()))
        Fail("setting the timeouts", nullptr);
    Wait("setting the timeouts");
}

// Never returns. The late answer would otherwise still be due on this connection, so the next call
// must start with a new one.
void TPgSession::Timeout(const std::string& what) {
    // Dropping the connection ends the statement on the server as well.
    Close();
    throw ELedger(TLedgerFault::lfTimeout, "The ledger (" + description_ + ") did not answer within " +
                                               std::to_string(timeouts_.statementMs) + " ms (" + what + ")");
}

void TPgSession::Fail(const std::string& what, pg_result* result) {
    std::string state = result && PQresultErrorField(result, PG_DIAG_SQLSTATE)
                            ? PQresultErrorField(result, PG_DIAG_SQLSTATE)
                            : "";
    std::string why = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    if (why.empty() && conn_) why = Trimmed(PQerrorMessage(conn_));
    if (result) PQclear(result);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        Close();
        throw ELedger(TLedgerFault::lfUnreachable,
                      "Lost the connection to the ledger (" + description_ + ") while " + what + ": " + why,
                      state);
    }
    if (state == "LD004") {
        // A server behind a timeline already seen: another host of the setting may be the right one.
        Close();
        throw ELedger(TLedgerFault::lfUnreachable,
                      "The ledger (" + description_ + ") refused " + what + ": " + why, state);
    }
    if (state == "57014" || state == "55P03") // the server's statement or lock timeout
        throw ELedger(TLedgerFault::lfTimeout,
                      "The ledger (" + description_ + ") gave up " + what + " after " +
                          std::to_string(timeouts_.statementMs) + " ms",
                      state);
    throw ELedger(TLedgerFault::lfServer, "The ledger (" + description_ + ") refused " + what + ": " + why,
                  state);
}

TPgResult TPgSession::Wait(const std::string& what) {
    // PQflush gives 0 when all is sent, 1 when some is left and -1 on failure.
    while (int pending = PQflush(conn_)) {
        if (pending < 0) Fail(what, nullptr);
        if (!WaitSocket(true, deadline_)) Timeout(what);
    }
    TPgResult last;
    pg_result* error = nullptr;
    // Reads until PQgetResult gives null, even after an error: libpq takes no new command before
    // that, and Attempt may still have to send ROLLBACK. Of several statements the last good
    // result is returned, but the first error wins over it.
    for (;;) {
        while (PQisBusy(conn_)) {
            if (!WaitSocket(false, deadline_)) {
                if (error) PQclear(error);
                Timeout(what);
            }
            if (!PQconsumeInput(conn_)) {
                if (error) PQclear(error);
                Fail(what, nullptr);
            }
        }
        pg_result* r = PQgetResult(conn_);
        if (!r) break;
        ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            last = TPgResult(r);
        } else if (!error) {
            error = r;
        } else {
            PQclear(r);
        }
    }
    if (error) Fail(what, error);
    // The connection can end without an error result, which must not pass for success.
    if (PQstatus(conn_) == CONNECTION_BAD) Fail(what, nullptr);
    return last;
}

TPgResult TPgSession::Exec(const std::string& sql, const TPgParams& params) {
    if (!inCall_) {
        if (!Connected()) Connect();
        // Outside Attempt each statement has its own time; inside it the deadline is left alone,
        // so BEGIN, the body and COMMIT share one.
        deadline_ = Clock::now() + std::chrono::milliseconds(timeouts_.statementMs);
    } else if (!Connected()) {
        // No reconnecting here: a new connection would not be inside the transaction already
        // begun.
        throw ELedger(TLedgerFault::lfUnreachable,
                      "Lost the connection to the ledger (" + description_ + ")");
    }
    // Points into `params` without copying; an empty parameter becomes a null pointer, which libpq
    // sends as SQL NULL.
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    // Without parameters the simple protocol runs several statements at once (schema steps).
    int sent = params.empty() ? PQsendQuery(conn_, sql.c_str())
                              : PQsendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr,
                                                  values.data(), nullptr, nullptr, 0);
    if (!sent) Fail("a statement", nullptr);
    return Wait("a statement");
}

void TPgSession::Attempt(bool transaction, const std::function<void()>& once) {
    // The whole call, retries included, ends within one connect and one statement timeout.
    auto end = Clock::now() + std::chrono::milliseconds(timeouts_.connectMs + timeouts_.statementMs);
    bool fresh = false;
    for (int attempt = 0;; ++attempt) {
        try {
            if (!Connected()) {
                fresh = true;
                Connect();
            }
            // With 3000 ms to connect and 5000 ms per statement, `end` is at 8000 ms, so an
            // attempt starting at 6000 ms gets 2000 ms.
            deadline_ = std::min(end, Clock::now() + std::chrono::milliseconds(timeouts_.statementMs));
            inCall_ = true;
            if (transaction) Exec("BEGIN");
            once();
            if (transaction) Exec("COMMIT");
            inCall_ = false;
            return;
        } catch (const ELedger& e) {
            inCall_ = false;
            // inCall_ is already false, so ROLLBACK gets a new deadline instead of the spent one.
            // If it fails, closing the connection ends the transaction.
            if (transaction && Connected()) {
                try {
                    Exec("ROLLBACK");
                } catch (const ELedger&) {
                    Close();
                }
            }
            // A connection kept from an earlier call may have died unnoticed, so its loss earns
            // another attempt. Once this call has connected by itself, a loss alone does not.
            bool lost = e.Fault() == TLedgerFault::lfUnreachable && !fresh;
            // Contention is retried for as long as the call's time allows, not a fixed number of times.
            if (!e.Retryable() && !lost) throw;
            if (Clock::now() >= end) throw;
            if (e.Retryable()) {
                ++retries_;
                // Contending stations step apart instead of colliding again at once.
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::rand() % (1000 * std::min(attempt + 1, 20))));
            }
        }
    }
}

// `body` may run more than once, so anything it changes outside the database must stand being done
// again.
void TPgSession::Transaction(const std::function<void(TPgSession&)>& body) {
    Attempt(true, [&] { body(*this); });
}

// Sends no BEGIN, so the server commits a single statement by itself.
TPgResult TPgSession::Run(const std::string& sql, const TPgParams& params) {
    TPgResult result;
    Attempt(false, [&] { result = Exec(sql, params); });
    return result;
}
