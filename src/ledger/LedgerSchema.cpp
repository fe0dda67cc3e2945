#include "ledger/LedgerSchema.h"

#include "ledger/ELedger.h"
#include "ledger/PgSession.h"

const std::vector<std::string>& LedgerSchemaSteps() {
    static const std::vector<std::string> steps = {
        // 1: ranges and one row per address handed out. Addresses are 48-bit numbers; a
        // range keeps its upper 24 bits, as mac.txt does. next_address is the first never
        // handed out; batch_first remembers where the last batch began (RETURNING shows
        // only new values).
        R"(CREATE TABLE ledger_range (
             name text PRIMARY KEY,
             first_address bigint NOT NULL,
             last_address bigint NOT NULL,
             next_address bigint NOT NULL,
             batch_first bigint NOT NULL,
             created_at timestamptz NOT NULL DEFAULT now(),
             CHECK (first_address >= 0 AND last_address < 281474976710656),
             CHECK (first_address <= last_address),
             CHECK (first_address >> 24 = last_address >> 24),
             CHECK (next_address BETWEEN first_address AND last_address + 1));
           CREATE TYPE ledger_state AS ENUM ('leased', 'reserved', 'sent', 'short', 'failed', 'returned');
           CREATE TABLE ledger_address (
             address bigint PRIMARY KEY,
             range_name text NOT NULL REFERENCES ledger_range (name),
             state ledger_state NOT NULL,
             station text NOT NULL,
             port text NOT NULL DEFAULT '',
             taken_at timestamptz NOT NULL,
             outcome_at timestamptz,
             sent bigint,
             total bigint,
             detail text NOT NULL DEFAULT '');
           CREATE INDEX ledger_address_returned ON ledger_address (range_name, address)
             WHERE state = 'returned';)",
        // 2: how often an address was handed out (a returned one goes out again), and the
        // per-station lookups of status and release.
        R"(ALTER TABLE ledger_address ADD COLUMN issues integer NOT NULL DEFAULT 1;
           CREATE INDEX ledger_address_station ON ledger_address (station, state);)",
        // 3: every hand-out of an address has its own number, and every later write names the
        // hand-out it settles; rows from before keep number 0, so writes from before settle
        // only those. A station's name is held by one process at a time (ledger_station),
        // never by time or by a connection: only the holder's clean end, a release or a
        // restart of the same journal frees it. A program older than this schema writes
        // nothing: its session lacks ledger.client.
        R"(CREATE SEQUENCE ledger_handout_seq;
           ALTER TABLE ledger_address ADD COLUMN handout bigint NOT NULL DEFAULT 0;
           CREATE TABLE ledger_station (
             name text PRIMARY KEY,
             token text NOT NULL,
             host text NOT NULL,
             boot text NOT NULL,
             process text NOT NULL,
             nonce text NOT NULL,
             since timestamptz NOT NULL DEFAULT now());
           CREATE FUNCTION ledger_client_check() RETURNS trigger LANGUAGE plpgsql AS $$
           BEGIN
             IF coalesce(current_setting('ledger.client', true), '') <> '3' THEN
               RAISE EXCEPTION 'this program is older than the ledger''s schema; update it'
                 USING ERRCODE = 'LD001';
             END IF;
             RETURN NULL;
           END $$;
           CREATE TRIGGER ledger_address_client BEFORE INSERT OR UPDATE OR DELETE ON ledger_address
             FOR EACH STATEMENT EXECUTE FUNCTION ledger_client_check();
           CREATE TRIGGER ledger_range_client BEFORE INSERT OR UPDATE OR DELETE ON ledger_range
             FOR EACH STATEMENT EXECUTE FUNCTION ledger_client_check();)",
        // 4: what the device's console said of the address it was sent (verified, mismatch,
        // unverified; the address it reported) and the device's own identity, per hand-out;
        // the lookup by identity. An address a device reported by mistake may be marked spent
        // ahead of the range's counter, so takes skip rows that exist already. A program that
        // does not know this writes nothing any more.
        R"(CREATE TYPE ledger_check AS ENUM ('verified', 'mismatch', 'unverified');
           ALTER TABLE ledger_address ADD COLUMN checked ledger_check,
             ADD COLUMN reported text NOT NULL DEFAULT '',
             ADD COLUMN device text NOT NULL DEFAULT '',
             ADD COLUMN checked_at timestamptz;
           CREATE INDEX ledger_address_device ON ledger_address (device) WHERE device <> '';
           CREATE OR REPLACE FUNCTION ledger_client_check() RETURNS trigger LANGUAGE plpgsql AS $$
           BEGIN
             IF coalesce(current_setting('ledger.client', true), '') <> '4' THEN
               RAISE EXCEPTION 'this program is older than the ledger''s schema; update it'
                 USING ERRCODE = 'LD001';
             END IF;
             RETURN NULL;
           END $$;)",
    };
    return steps;
}

namespace {
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7305542147)";
constexpr const char* kVersion = "SELECT version FROM ledger_schema";
} // namespace

int LedgerSchemaVersion(TPgSession& session) {
    TPgResult exists = session.Run("SELECT to_regclass('ledger_schema') IS NOT NULL");
    if (exists.Text(0, 0) != "t") return 0;
    TPgResult v = session.Run(kVersion);
    return v.Rows() ? int(v.Int(0, 0)) : 0;
}

int UpgradeLedgerSchema(TPgSession& session, const std::vector<std::string>& steps) {
    int before = 0;
    session.Transaction([&](TPgSession& s) {
        s.Exec(kLock);
        s.Exec("CREATE TABLE IF NOT EXISTS ledger_schema (version integer NOT NULL)");
        TPgResult v = s.Exec(kVersion);
        before = v.Rows() ? int(v.Int(0, 0)) : 0;
        if (!v.Rows()) s.Exec("INSERT INTO ledger_schema VALUES (0)");
        if (before > int(steps.size()))
            throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(before) +
                                                      ", newer than this program's " +
                                                      std::to_string(steps.size()) + "; update the program");
        for (size_t i = size_t(before); i < steps.size(); ++i)
            s.Exec(steps[i]);
        s.Exec("UPDATE ledger_schema SET version = $1", {std::to_string(steps.size())});
    });
    return before;
}

void CheckLedgerSchema(TPgSession& session) {
    int version = LedgerSchemaVersion(session);
    int ours = int(LedgerSchemaSteps().size());
    if (version < ours)
        throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(version) +
                                                  ", older than this program's " + std::to_string(ours) +
                                                  "; run `mac-station ledger init` (as the ledger's owner)");
    if (version > ours)
        throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(version) +
                                                  ", newer than this program's " + std::to_string(ours) +
                                                  "; update the program");
}
