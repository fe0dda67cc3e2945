#pragma once
// Failures of the ledger, each with a message a person can act on. Never carries a password:
// messages name the server by its non-secret connection keywords only.
#include <stdexcept>
#include <string>

enum class TLedgerFault {
    lfUnreachable, // no connection could be made, or it was lost
    lfTimeout,     // the server did not answer within the configured time
    lfConfig,      // the connection setting or an argument is not usable
    lfSchema,      // the database holds a schema this program cannot use
    lfConflict,    // the ledger disagrees with what a station tells it
    lfNameInUse,   // another process holds the station's name
    lfNameLost,    // this process no longer holds its station's name (released, or taken over)
    lfServer,      // the server refused a statement
};

class ELedger : public std::runtime_error {
public:
    ELedger(TLedgerFault fault, const std::string& message, std::string sqlState = {})
        : std::runtime_error(message), fault_(fault), sqlState_(std::move(sqlState)) {}
    TLedgerFault Fault() const { return fault_; }
    // The server's SQLSTATE, empty when the failure did not come from the server.
    const std::string& SqlState() const { return sqlState_; }
    // A serialization failure or deadlock: the whole transaction may simply be run again.
    bool Retryable() const { return sqlState_ == "40001" || sqlState_ == "40P01"; }

private:
    TLedgerFault fault_;
    std::string sqlState_;
};
