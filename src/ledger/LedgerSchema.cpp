/*
 * Keeps the ledger's PostgreSQL schema as an ordered list of SQL scripts and moves a database
 * along it; a version is simply the number of scripts applied so far. The upgrade takes a lock,
 * reads the stored version, runs the scripts that come after it and stores the new number, all in
 * one transaction. A separate check only reads the version and refuses a ledger that is not
 * exactly level with the program, so an upgrade has to come before it can pass. Both paths meet in
 * the single row of ledger_schema. The rules for stations, hand-outs and failovers live in the
 * scripts' own functions, which the server runs.
 */
#include "ledger/LedgerSchema.h"

#include "ledger/ELedger.h"
#include "ledger/PgSession.h"

// Element i takes a ledger from version i to version i + 1, so element 4 is the script marked 5. A
// script that has run on a ledger is not run there again: a change to its text would reach new
// ledgers only and leave older ones different under the same version number. Changes therefore go
// into a new script at the end, and the order of the existing ones stays. Later scripts build on
// earlier ones: the fifth resets the columns issues (from the second) and checked (from the
// fourth) when it hands an address out again.
const std::vector<std::string>& LedgerSchemaSteps() {
    // A take of 5 with 2 returned addresses, from a range whose counter is 10 and whose last
    // address is 11, gets the 2 first. The counter then becomes LEAST(10 + 3, 12) = 12, one past
    // the end, which adds 10 and 11, so the caller receives 4. In a failover with a gap of 100, a
    // range whose counter and rows end below 1040 while the station has seen 1040 moves to 1041 +
    // 100 = 1141, or to one past its last address if that is lower; the addresses skipped that
    // have no row yet get one in state failed.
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
        // 5: stations get no table rights. They call only these functions, which run as the
        // ledger's owner (SECURITY DEFINER, search_path fixed to the ledger's schema) and act
        // only for the station names the caller's database role was admitted for
        // (ledger_station_role; "*" admits a role for every name). An upgrade takes the table
        // rights from every role that had them and admits it for "*", so its stations keep
        // working; narrow it with `ledger admit`.
        //
        // A server that went back in time (a standby promoted after commits it never got,
        // a restore) is noticed at the first take: its timeline is past the ledger's epoch,
        // or a station has seen hand-out numbers or addresses it does not know. In that take's
        // transaction every range moves past what the station reports and past a gap (the
        // setting failover_gap, by default twice the busiest minute of the last hour, at least
        // 100), the skipped addresses are burnt, returned ones too (they may have gone out
        // again in what was lost), hand-out numbers jump past any a station can have seen, and
        // the event is kept; a ledger moved to another cluster (its system identifier) counts
        // as such. A take from a server of the same cluster on a timeline behind one the
        // station has seen (the old primary of a split brain) is refused.
        R"(CREATE TABLE ledger_station_role (
             station text NOT NULL,
             role name NOT NULL,
             PRIMARY KEY (station, role));
           CREATE FUNCTION ledger_may_act(p_station text) RETURNS void LANGUAGE plpgsql AS $$
           BEGIN
             IF NOT EXISTS (SELECT 1 FROM ledger_station_role r JOIN pg_roles g ON g.rolname = r.role
                             WHERE (r.station = p_station OR r.station = '*')
                               AND pg_has_role(session_user, g.oid, 'MEMBER'))
                AND NOT pg_has_role(session_user, (SELECT relowner FROM pg_class
                                                    WHERE oid = 'ledger_address'::regclass), 'MEMBER') THEN
               RAISE EXCEPTION 'the database role % is not admitted as station %', session_user,
                 quote_literal(p_station) USING ERRCODE = 'LD002';
             END IF;
           END $$;
           CREATE FUNCTION ledger_may_take(p_station text, p_state text) RETURNS void LANGUAGE plpgsql AS $$
           BEGIN
             PERFORM ledger_may_act(p_station);
             IF p_state NOT IN ('leased', 'reserved') THEN
               RAISE EXCEPTION 'a take is leased or reserved, not %', p_state USING ERRCODE = 'LD002';
             END IF;
           END $$;
           CREATE FUNCTION ledger_holds(p_station text, p_nonce text) RETURNS boolean LANGUAGE sql AS $$
             SELECT EXISTS (SELECT 1 FROM ledger_station WHERE name = p_station AND nonce = p_nonce FOR SHARE)
           $$;
           CREATE FUNCTION ledger_schema_version() RETURNS integer LANGUAGE sql STABLE SECURITY DEFINER AS $$
             SELECT version FROM ledger_schema
           $$;
           CREATE FUNCTION ledger_holder(p_name text)
             RETURNS TABLE (token text, host text, boot text, process text, nonce text, since text)
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_name);
             RETURN QUERY SELECT s.token, s.host, s.boot, s.process, s.nonce,
               to_char(s.since AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
               FROM ledger_station s WHERE s.name = p_name;
           END $$;
           -- p_checked: the nonce of the holder the caller found gone (a holder of this host and
           -- boot under another nonce may still run: in use).
           CREATE FUNCTION ledger_claim(p_name text, p_token text, p_host text, p_boot text, p_process text,
                                        p_nonce text, p_mine text[], p_checked text)
             RETURNS TABLE (kind text, burnt bigint, host text, process text, since text)
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           DECLARE
             s ledger_station%ROWTYPE;
             n bigint;
           BEGIN
             PERFORM ledger_may_act(p_name);
             SELECT * INTO s FROM ledger_station WHERE name = p_name FOR UPDATE;
             IF NOT FOUND THEN
               INSERT INTO ledger_station (name, token, host, boot, process, nonce)
                 VALUES (p_name, p_token, p_host, p_boot, p_process, p_nonce) ON CONFLICT (name) DO NOTHING;
               IF FOUND THEN
                 RETURN QUERY SELECT 'new'::text, 0::bigint, ''::text, ''::text, ''::text;
                 RETURN;
               END IF;
               SELECT * INTO s FROM ledger_station WHERE name = p_name FOR UPDATE;
             END IF;
             IF s.token <> p_token OR NOT (s.nonce = ANY (p_mine))
                OR (s.host = p_host AND s.boot = p_boot AND s.nonce IS DISTINCT FROM p_checked) THEN
               RETURN QUERY SELECT 'in-use'::text, 0::bigint, s.host, s.process,
                 to_char(s.since AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
               RETURN;
             END IF;
             UPDATE ledger_station SET host = p_host, boot = p_boot, process = p_process, nonce = p_nonce,
               since = now() WHERE name = p_name AND token = p_token;
             IF s.host = p_host AND s.boot = p_boot THEN
               RETURN QUERY SELECT 'successor'::text, 0::bigint, ''::text, ''::text, ''::text;
               RETURN;
             END IF;
             UPDATE ledger_address SET state = 'failed', outcome_at = now(), detail = 'held by an earlier '
               'start of this station on another boot (a reboot, or a copy of its journal); may be in a device'
               WHERE station = p_name AND state IN ('leased', 'reserved');
             GET DIAGNOSTICS n = ROW_COUNT;
             RETURN QUERY SELECT 'takeover'::text, n, ''::text, ''::text, ''::text;
           END $$;
           CREATE FUNCTION ledger_free(p_name text, p_nonce text) RETURNS boolean
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_name);
             DELETE FROM ledger_station WHERE name = p_name AND nonce = p_nonce AND NOT EXISTS (
               SELECT 1 FROM ledger_address WHERE station = p_name AND state IN ('leased', 'reserved'));
             RETURN FOUND;
           END $$;
           CREATE FUNCTION ledger_timeline() RETURNS integer LANGUAGE sql VOLATILE AS $$
             SELECT ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::integer
           $$;
           CREATE FUNCTION ledger_system() RETURNS text LANGUAGE sql STABLE AS $$
             SELECT system_identifier::text FROM pg_control_system()
           $$;
           CREATE TABLE ledger_epoch (
             one boolean PRIMARY KEY DEFAULT true CHECK (one),
             system text NOT NULL,
             timeline integer NOT NULL,
             handout bigint NOT NULL DEFAULT 0);
           INSERT INTO ledger_epoch (system, timeline) VALUES (ledger_system(), ledger_timeline());
           CREATE TABLE ledger_failover (
             at timestamptz NOT NULL DEFAULT now(),
             from_timeline integer NOT NULL,
             to_timeline integer NOT NULL,
             station text NOT NULL,
             reason text NOT NULL,
             gap bigint NOT NULL,
             burnt bigint NOT NULL);
           CREATE TABLE ledger_setting (name text PRIMARY KEY, value text NOT NULL);
           CREATE FUNCTION ledger_failover_gap() RETURNS bigint LANGUAGE sql STABLE AS $$
             SELECT coalesce((SELECT value::bigint FROM ledger_setting WHERE name = 'failover_gap'),
               greatest(100, 2 * coalesce((SELECT max(n) FROM (SELECT count(*) AS n FROM ledger_address
                 WHERE taken_at > now() - interval '1 hour' GROUP BY date_trunc('minute', taken_at)) m), 0)))
           $$;
           CREATE FUNCTION ledger_went_back(e ledger_epoch, sys text, tl integer, p_station text,
                                            p_seen_handout bigint, p_seen_address bigint)
             RETURNS text LANGUAGE plpgsql AS $$
           DECLARE
             last bigint;
           BEGIN
             IF e.system <> sys THEN
               RETURN format('the ledger is on another cluster now (system %s, was %s)', sys, e.system);
             END IF;
             IF tl > e.timeline THEN
               RETURN format('the server''s timeline went from %s to %s (a standby was promoted)', e.timeline, tl);
             END IF;
             SELECT last_value INTO last FROM ledger_handout_seq;
             IF p_seen_handout > last THEN
               RETURN format('station %s has seen hand-out %s, the server''s numbers end at %s',
                             quote_literal(p_station), p_seen_handout, last);
             END IF;
             IF EXISTS (SELECT 1 FROM ledger_range WHERE p_seen_address BETWEEN first_address AND last_address
                          AND next_address <= p_seen_address) THEN
               RETURN format('station %s has seen %s, which the server never handed out',
                             quote_literal(p_station), upper(lpad(to_hex(p_seen_address), 12, '0')));
             END IF;
             RETURN NULL;
           END $$;
           CREATE FUNCTION ledger_guard(p_station text, p_seen_system text, p_seen_timeline integer,
                                        p_seen_handout bigint, p_seen_address bigint)
             RETURNS void LANGUAGE plpgsql AS $$
           DECLARE
             tl integer := ledger_timeline();
             sys text := ledger_system();
             e ledger_epoch;
             reason text;
             gap bigint;
             burnt bigint := 0;
             n bigint;
             mark bigint;
             r record;
             target bigint;
           BEGIN
             IF tl < p_seen_timeline AND p_seen_system = sys THEN
               RAISE EXCEPTION 'the ledger''s server is on timeline %, behind timeline % that this station has '
                 'seen: it may be a primary that was replaced; no hand-out is taken from it', tl, p_seen_timeline
                 USING ERRCODE = 'LD004';
             END IF;
             -- The common case in one query: nothing went back.
             IF (SELECT e1.system = sys AND tl <= e1.timeline FROM ledger_epoch e1)
                AND (p_seen_handout IS NULL OR p_seen_handout <= (SELECT last_value FROM ledger_handout_seq))
                AND (p_seen_address IS NULL OR NOT EXISTS (SELECT 1 FROM ledger_range
                       WHERE p_seen_address BETWEEN first_address AND last_address
                         AND next_address <= p_seen_address)) THEN
               RETURN;
             END IF;
             -- The first station that notices moves the ranges; the others then find nothing to do.
             SELECT * INTO e FROM ledger_epoch FOR UPDATE;
             reason := ledger_went_back(e, sys, tl, p_station, p_seen_handout, p_seen_address);
             IF reason IS NULL THEN
               RETURN;
             END IF;
             gap := ledger_failover_gap();
             FOR r IN SELECT * FROM ledger_range ORDER BY name FOR UPDATE LOOP
               target := greatest(r.next_address,
                 CASE WHEN p_seen_address BETWEEN r.first_address AND r.last_address THEN p_seen_address + 1 END,
                 (SELECT max(a.address) + 1 FROM ledger_address a WHERE a.range_name = r.name));
               target := least(target + gap, r.last_address + 1);
               INSERT INTO ledger_address (address, range_name, state, station, taken_at, outcome_at, detail,
                                           issues, handout)
                 SELECT a, r.name, 'failed', p_station, now(), now(),
                        'skipped by a failover (' || reason || '); may be in a device', 0, 0
                   FROM generate_series(r.next_address, target - 1) AS a
                 ON CONFLICT (address) DO NOTHING;
               GET DIAGNOSTICS n = ROW_COUNT;
               burnt := burnt + n;
               UPDATE ledger_range SET next_address = target, batch_first = target WHERE name = r.name;
             END LOOP;
             UPDATE ledger_address SET state = 'failed', outcome_at = now(),
               detail = 'returned before a failover (' || reason || '), which may have handed it out again; '
                        'may be in a device'
              WHERE state = 'returned';
             GET DIAGNOSTICS n = ROW_COUNT;
             burnt := burnt + n;
             SELECT greatest(last_value, coalesce(p_seen_handout, 0)) + 1000000 INTO mark FROM ledger_handout_seq;
             PERFORM setval('ledger_handout_seq', mark);
             UPDATE ledger_epoch SET system = sys,
               timeline = CASE WHEN e.system = sys THEN greatest(tl, e.timeline) ELSE tl END,
               handout = mark;
             INSERT INTO ledger_failover (from_timeline, to_timeline, station, reason, gap, burnt)
               VALUES (e.timeline, tl, p_station, reason, gap, burnt);
           END $$;
           -- Only while the station's name is held with the caller's nonce (FOR SHARE: a release or a
           -- takeover waits for this take to commit, then sees what it took). Returned addresses
           -- first (SKIP LOCKED: two stations never wait on or share one), then new ones from the
           -- range's counter, whose row lock puts concurrent takers in a line. Each gets a new
           -- hand-out number. An address past the counter that a device reported by mistake has its
           -- row already (spent): it is skipped, and the take gives fewer.
           CREATE FUNCTION ledger_take(p_range text, p_station text, p_port text, p_state text, p_count int,
                                       p_nonce text, p_seen_system text, p_seen_timeline integer,
                                       p_seen_handout bigint, p_seen_address bigint)
             RETURNS TABLE (address bigint, handout bigint, system text, timeline integer)
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           #variable_conflict use_column
           BEGIN
           PERFORM ledger_may_take(p_station, p_state);
           PERFORM ledger_guard(p_station, p_seen_system, p_seen_timeline, p_seen_handout, p_seen_address);
           RETURN QUERY WITH holder AS (SELECT 1 FROM ledger_station WHERE name = p_station AND nonce = p_nonce FOR SHARE),
           pick AS MATERIALIZED (
             SELECT a.address FROM ledger_address a WHERE a.range_name = p_range AND a.state = 'returned'
              ORDER BY a.address LIMIT p_count FOR UPDATE SKIP LOCKED),
           back AS (
             UPDATE ledger_address a
                SET state = p_state::ledger_state, station = p_station, port = p_port, taken_at = now(),
                    outcome_at = NULL, sent = NULL, total = NULL, detail = '', issues = a.issues + 1,
                    checked = NULL, reported = '', device = '', checked_at = NULL,
                    handout = nextval('ledger_handout_seq')
              WHERE a.address IN (SELECT address FROM pick)
                AND a.state = 'returned' AND EXISTS (SELECT 1 FROM holder)
             RETURNING a.address, a.handout),
           fresh AS (
             UPDATE ledger_range
                SET batch_first = next_address,
                    next_address = LEAST(next_address + (p_count - (SELECT count(*) FROM back)), last_address + 1)
              WHERE name = p_range AND next_address <= last_address AND (SELECT count(*) FROM back) < p_count
                AND EXISTS (SELECT 1 FROM holder)
             RETURNING batch_first, next_address),
           added AS (
             INSERT INTO ledger_address (address, range_name, state, station, port, taken_at, handout)
             SELECT a, p_range, p_state::ledger_state, p_station, p_port, now(), nextval('ledger_handout_seq')
               FROM fresh, generate_series(fresh.batch_first, fresh.next_address - 1) AS a
             ON CONFLICT (address) DO NOTHING
             RETURNING address, handout)
           SELECT x.address, x.handout, here.s, here.t
             FROM (SELECT address, handout FROM back UNION ALL SELECT address, handout FROM added) x,
                  (SELECT ledger_system() AS s, ledger_timeline() AS t) here
            ORDER BY 1;
           END $$;
           -- Whether a take may still find an address; NULL: no such range.
           CREATE FUNCTION ledger_range_left(p_range text) RETURNS boolean LANGUAGE sql STABLE
             SECURITY DEFINER AS $$
             SELECT next_address <= last_address OR EXISTS (SELECT 1 FROM ledger_address
               WHERE range_name = p_range AND state = 'returned') FROM ledger_range WHERE name = p_range
           $$;
           -- A return of a hand-out from before a failover is burnt instead: what was lost may
           -- have handed the address out again.
           CREATE FUNCTION ledger_before_failover(p_handout bigint) RETURNS boolean LANGUAGE sql AS $$
             SELECT p_handout <= (SELECT handout FROM ledger_epoch)
           $$;
           -- Written, or else the address's row as it is (no row: state NULL).
           CREATE FUNCTION ledger_record_outcome(p_address bigint, p_outcome text, p_station text,
                                                 p_nonce text, p_port text, p_time text, p_sent bigint,
                                                 p_total bigint, p_detail text, p_handout bigint, p_device text)
             RETURNS TABLE (written boolean, state text, station text, sent bigint, handout bigint)
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           DECLARE
             v_outcome text := p_outcome;
             v_detail text := p_detail;
           BEGIN
             PERFORM ledger_may_act(p_station);
             IF p_outcome = 'returned' AND ledger_before_failover(p_handout) THEN
               v_outcome := 'failed';
               v_detail := 'returned by its station, but taken before a failover that may have handed it out '
                           'again; may be in a device';
             END IF;
             UPDATE ledger_address a SET state = v_outcome::ledger_state, port = p_port,
               outcome_at = coalesce(p_time::timestamptz, now()), sent = p_sent, total = p_total,
               detail = v_detail, device = CASE WHEN p_device = '' THEN a.device ELSE p_device END
              WHERE a.address = p_address AND a.handout = p_handout AND a.station = p_station
                AND a.state IN ('leased', 'reserved') AND ledger_holds(p_station, p_nonce);
             IF FOUND THEN
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint, NULL::bigint;
               RETURN;
             END IF;
             RETURN QUERY SELECT false, a.state::text, a.station, a.sent, a.handout
               FROM (SELECT 1) one LEFT JOIN ledger_address a ON a.address = p_address;
           END $$;
           CREATE FUNCTION ledger_return(p_station text, p_nonce text, p_addresses bigint[],
                                                    p_handouts bigint[])
             RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER AS $$
           DECLARE
             n bigint;
           BEGIN
             PERFORM ledger_may_act(p_station);
             UPDATE ledger_address a
                SET state = CASE WHEN ledger_before_failover(a.handout) THEN 'failed' ELSE 'returned' END::ledger_state,
                    outcome_at = now(), sent = 0,
                    detail = CASE WHEN ledger_before_failover(a.handout)
                                  THEN 'unused, returned by its station, but taken before a failover that may '
                                       'have handed it out again; may be in a device'
                                  ELSE 'unused, returned by its station' END
              WHERE a.station = p_station AND a.state IN ('leased', 'reserved')
                AND (a.address, a.handout) IN (SELECT * FROM unnest(p_addresses, p_handouts))
                AND ledger_holds(p_station, p_nonce);
             GET DIAGNOSTICS n = ROW_COUNT;
             RETURN n;
           END $$;
           -- Written or not; for an address in the device handed out before, its row as it was.
           CREATE FUNCTION ledger_record_check(p_address bigint, p_check text, p_station text, p_nonce text,
                                               p_reported text, p_device text, p_time text, p_handout bigint,
                                               p_in_device bigint, p_port text)
             RETURNS TABLE (written boolean, state text, station text, handout bigint)
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           DECLARE
             v_range text;
             v_detail text;
             r record;
           BEGIN
             PERFORM ledger_may_act(p_station);
             -- Any settled state: a hand-out burnt since it was sent (released) still names its device.
             UPDATE ledger_address a SET checked = p_check::ledger_check, reported = p_reported,
               device = CASE WHEN p_device = '' THEN a.device ELSE p_device END,
               checked_at = coalesce(p_time::timestamptz, now())
              WHERE a.address = p_address AND a.handout = p_handout AND a.station = p_station
                AND a.state IN ('sent', 'short', 'failed') AND ledger_holds(p_station, p_nonce);
             IF NOT FOUND THEN
               RETURN QUERY SELECT false, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             IF p_in_device IS NULL OR p_in_device = p_address THEN
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             -- The range's row first: a take of fresh addresses waits, then skips this one.
             SELECT name INTO v_range FROM ledger_range
              WHERE p_in_device BETWEEN first_address AND last_address FOR UPDATE;
             IF NOT FOUND THEN
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             v_detail := 'in a device: reported by device ' ||
               CASE WHEN p_device = '' THEN '(unknown)' ELSE p_device END || ', which station ' || p_station ||
               ' sent ' || upper(lpad(to_hex(p_address), 12, '0')) || ' (hand-out ' || p_handout || ')';
             SELECT a.state::text AS state, a.station, a.handout, a.detail INTO r FROM ledger_address a
              WHERE a.address = p_in_device FOR UPDATE;
             IF NOT FOUND THEN
               INSERT INTO ledger_address (address, range_name, state, station, port, taken_at, outcome_at,
                                           detail, issues, handout, device)
                 VALUES (p_in_device, v_range, 'failed', p_station, p_port, now(), now(), v_detail, 0,
                         nextval('ledger_handout_seq'), p_device);
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             IF r.detail = v_detail THEN -- written before a lost answer
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             IF r.state IN ('returned', 'leased', 'reserved') THEN
               -- A new hand-out number: no write for the earlier one changes it any more.
               UPDATE ledger_address a SET state = 'failed', station = p_station, port = p_port,
                 outcome_at = now(), detail = v_detail, device = p_device,
                 handout = nextval('ledger_handout_seq') WHERE a.address = p_in_device;
             END IF;
             IF r.state = 'returned' OR (r.station = p_station AND r.state IN ('leased', 'reserved')) THEN
               RETURN QUERY SELECT true, NULL::text, NULL::text, NULL::bigint;
               RETURN;
             END IF;
             RETURN QUERY SELECT true, r.state, r.station, r.handout;
           END $$;
           CREATE FUNCTION ledger_settle_unknown(p_address bigint, p_handout bigint, p_station text,
                                                 p_nonce text, p_port text) RETURNS boolean
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_station);
             UPDATE ledger_address a SET state = 'failed', port = p_port, outcome_at = now(), detail = 'the '
               'station stopped before the outcome was known; may have reached a device'
              WHERE a.address = p_address AND a.handout = p_handout AND a.station = p_station
                AND a.state IN ('leased', 'reserved') AND ledger_holds(p_station, p_nonce);
             RETURN FOUND;
           END $$;
           CREATE FUNCTION ledger_held(p_station text, p_nonce text)
             RETURNS TABLE (address bigint, handout bigint) LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_station);
             IF NOT ledger_holds(p_station, p_nonce) THEN
               RETURN;
             END IF;
             RETURN QUERY SELECT a.address, a.handout FROM ledger_address a
              WHERE a.station = p_station AND a.state IN ('leased', 'reserved') ORDER BY a.address;
           END $$;
           -- Reading one address is every station's (a label printed again at another station).
           CREATE FUNCTION ledger_find(p_address bigint) RETURNS SETOF ledger_address
             LANGUAGE sql STABLE SECURITY DEFINER AS $$
             SELECT * FROM ledger_address WHERE address = p_address
           $$;
           CREATE FUNCTION ledger_range_of(p_address bigint) RETURNS text LANGUAGE sql STABLE
             SECURITY DEFINER AS $$
             SELECT name FROM ledger_range WHERE p_address BETWEEN first_address AND last_address
           $$;
           -- The ranges' names are every station's: a setting is checked before its first press.
           CREATE FUNCTION ledger_range_names() RETURNS SETOF text LANGUAGE sql STABLE SECURITY DEFINER AS $$
             SELECT name FROM ledger_range ORDER BY name
           $$;
           -- A station given a new name takes over the journal of its old one: the journal that
           -- holds p_old (its token and one of its nonces) moves the holding, and what it holds
           -- (leased and reserved, and the sent hand-outs p_handouts whose check is still to be
           -- written), to p_new. 'done' when it was moved before, 'free' when p_old is not held,
           -- 'in-use' when either name is another journal's.
           CREATE FUNCTION ledger_rename(p_old text, p_new text, p_token text, p_mine text[],
                                         p_handouts bigint[]) RETURNS text
             LANGUAGE plpgsql SECURITY DEFINER AS $$
           DECLARE
             s ledger_station%ROWTYPE;
             n ledger_station%ROWTYPE;
           BEGIN
             PERFORM ledger_may_act(p_old);
             PERFORM ledger_may_act(p_new);
             SELECT * INTO s FROM ledger_station WHERE name = p_old FOR UPDATE;
             SELECT * INTO n FROM ledger_station WHERE name = p_new FOR UPDATE;
             IF n.name IS NOT NULL THEN
               IF s.name IS NULL AND n.token = p_token AND n.nonce = ANY (p_mine) THEN
                 RETURN 'done';
               END IF;
               RETURN 'in-use';
             END IF;
             IF s.name IS NULL THEN
               RETURN 'free';
             END IF;
             IF s.token <> p_token OR NOT (s.nonce = ANY (p_mine)) THEN
               RETURN 'in-use';
             END IF;
             UPDATE ledger_station SET name = p_new WHERE name = p_old;
             UPDATE ledger_address SET station = p_new
              WHERE station = p_old AND (state IN ('leased', 'reserved')
                    OR (state IN ('sent', 'short', 'failed') AND handout = ANY (p_handouts)));
             RETURN 'renamed';
           END $$;
           -- The owner's: lets a role call the stations' functions (and nothing else).
           CREATE FUNCTION ledger_grant_station(p_role name) RETURNS void LANGUAGE plpgsql AS $$
           DECLARE
             f record;
           BEGIN
             EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', current_schema(), p_role);
             FOR f IN SELECT p.oid::regprocedure AS sig FROM pg_proc p
                       WHERE p.pronamespace = current_schema()::regnamespace AND p.prosecdef
                         AND p.proname LIKE 'ledger\_%' LOOP
               EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', f.sig, p_role);
             END LOOP;
           END $$;
           DO $$
           DECLARE
             f record;
             g record;
           BEGIN
             FOR f IN SELECT p.oid::regprocedure AS sig, p.prosecdef FROM pg_proc p
                       WHERE p.pronamespace = current_schema()::regnamespace AND p.proname LIKE 'ledger\_%' LOOP
               EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f.sig);
               IF f.prosecdef THEN
                 EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f.sig, current_schema());
               END IF;
             END LOOP;
             FOR g IN SELECT DISTINCT r.rolname FROM pg_class c, aclexplode(c.relacl) a, pg_roles r
                       WHERE c.relnamespace = current_schema()::regnamespace
                         AND c.relname IN ('ledger_range', 'ledger_address', 'ledger_station', 'ledger_schema',
                                           'ledger_handout_seq')
                         AND a.grantee = r.oid AND a.grantee <> c.relowner LOOP
               EXECUTE format('REVOKE ALL ON ledger_range, ledger_address, ledger_station, ledger_schema FROM %I',
                              g.rolname);
               EXECUTE format('REVOKE ALL ON SEQUENCE ledger_handout_seq FROM %I', g.rolname);
               INSERT INTO ledger_station_role VALUES ('*', g.rolname) ON CONFLICT DO NOTHING;
               PERFORM ledger_grant_station(g.rolname);
             END LOOP;
             REVOKE ALL ON ledger_range, ledger_address, ledger_station, ledger_schema, ledger_station_role,
               ledger_epoch, ledger_failover, ledger_setting FROM PUBLIC;
           END $$;
           CREATE OR REPLACE FUNCTION ledger_client_check() RETURNS trigger LANGUAGE plpgsql AS $$
           BEGIN
             IF coalesce(current_setting('ledger.client', true), '') <> '5' THEN
               RAISE EXCEPTION 'this program is older than the ledger''s schema; update it'
                 USING ERRCODE = 'LD001';
             END IF;
             RETURN NULL;
           END $$;)",
        // 6: the board's scanned serial per hand-out, and the lookup by it. A station writes it
        // only through ledger_record_serial, for a hand-out it holds under its name, and asks
        // whether a board has an address already (any station's) through ledger_serial_handouts;
        // the roles admitted before get both.
        R"(ALTER TABLE ledger_address ADD COLUMN serial text NOT NULL DEFAULT '';
           CREATE INDEX ledger_address_serial ON ledger_address (serial) WHERE serial <> '';
           CREATE FUNCTION ledger_record_serial(p_address bigint, p_handout bigint, p_station text, p_nonce text,
                                                p_serial text)
             RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_station);
             UPDATE ledger_address a SET serial = p_serial
              WHERE a.address = p_address AND a.handout = p_handout AND a.station = p_station
                AND ledger_holds(p_station, p_nonce);
             RETURN FOUND;
           END $$;
           -- Every hand-out of any station whose board had this serial and may hold its address.
           CREATE FUNCTION ledger_serial_handouts(p_station text, p_serial text)
             RETURNS TABLE (address bigint, station text) LANGUAGE plpgsql SECURITY DEFINER AS $$
           BEGIN
             PERFORM ledger_may_act(p_station);
             RETURN QUERY SELECT a.address, a.station FROM ledger_address a
               WHERE a.serial = p_serial AND p_serial <> '' AND a.state IN ('reserved', 'sent', 'short', 'failed')
               ORDER BY a.address;
           END $$;
           REVOKE EXECUTE ON FUNCTION ledger_record_serial(bigint, bigint, text, text, text) FROM PUBLIC;
           REVOKE EXECUTE ON FUNCTION ledger_serial_handouts(text, text) FROM PUBLIC;
           DO $$
           DECLARE
             g record;
           BEGIN
             EXECUTE format('ALTER FUNCTION ledger_record_serial(bigint, bigint, text, text, text) '
                            'SET search_path = %I, pg_temp', current_schema());
             EXECUTE format('ALTER FUNCTION ledger_serial_handouts(text, text) SET search_path = %I, pg_temp',
                            current_schema());
             FOR g IN SELECT DISTINCT role FROM ledger_station_role LOOP
               PERFORM ledger_grant_station(g.role);
             END LOOP;
           END $$;)",
    };
    // The list's size is the program's version, so a new script raises it without any constant to
    // keep in step. A script that adds a SECURITY DEFINER function has to revoke EXECUTE from
    // PUBLIC, fix the search_path and call ledger_grant_station for the admitted roles, as the
    // sixth does, because the loop in the fifth reached only the functions that existed when it
    // ran. The client check compares for equality and the sixth script leaves it at '5'; a script
    // that must stop older programs from writing replaces that function, and sessions then have to
    // set the new value.
    return steps;
}

namespace {
// Advisory locks are matched by number alone, so every program that upgrades a ledger has to use
// this same key; with another key two upgrades would no longer wait for each other. The key counts
// within one database, not one schema, so ledgers in two schemas of the same database are upgraded
// one after the other. The xact form is released by the server at commit or rollback, and also
// when the connection is lost, so there is no unlock to forget on an error path.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7305542147)";
// Needs SELECT on the table itself. The ledger's owner has that at every version, but stations
// lose it in the fifth script, so this text serves the upgrade and the ledgers that do not have
// ledger_schema_version() yet. It yields no row when the table is empty, whereas the function
// yields one row holding NULL; a reader of both has to handle both.
constexpr const char* kVersion = "SELECT version FROM ledger_schema";
} // namespace

// Returns how many scripts the ledger has had, with 0 standing both for a database without a
// ledger and for one whose version row is missing. It asks the catalog before it touches anything,
// so it works for a role with table rights on an old ledger and for a station that may only call
// functions on a newer one. It takes no lock: an upgrade still running in another transaction does
// not show until it commits, and the answer is that of the moment.
int LedgerSchemaVersion(TPgSession& session) {
    // to_regclass gives NULL for an unknown name where a plain SELECT from the table would raise
    // an error, and inside a transaction that error would also spoil every statement after it. The
    // name carries no schema, so it is looked up along the session's search_path: a ledger in a
    // schema that is not on the path counts as absent.
    TPgResult exists = session.Run("SELECT to_regclass('ledger_schema') IS NOT NULL");
    // PostgreSQL writes a boolean as "t" or "f" in text form. Version 0 is free to mean "no
    // ledger", since the first script already leads to version 1.
    if (exists.Text(0, 0) != "t") return 0;
    // Stations may read the version only through the function (from version 5 on).
    TPgResult f = session.Run("SELECT to_regprocedure('ledger_schema_version()') IS NOT NULL");
    // A ledger at version 4 has no such function, so calling it there would raise and the table is
    // read instead. At version 6 a station's role has no right to the table, so the table read
    // would be refused and the function, which runs with its owner's rights, answers. Asking for
    // the function rather than trying one way and falling back on the other keeps an expected case
    // from raising an error.
    TPgResult v = session.Run(f.Text(0, 0) == "t" ? "SELECT ledger_schema_version()" : kVersion);
    // The two queries show a missing version differently: the table read returns no row, while the
    // function, being scalar, returns one row with NULL. Both end as 0. Rows() is tested first so
    // that the field is looked at only when there is a row. The column is a 32-bit integer, so the
    // cast to int loses nothing.
    return v.Rows() && !v.IsNull(0, 0) ? int(v.Int(0, 0)) : 0;
}

// Brings the ledger to version steps.size() and returns the version it found. The target comes
// from the list passed in, not from LedgerSchemaSteps(), so passing only its first four elements
// stops a new ledger at version 4; the list has to start with the script for version 1 even when
// the ledger is further on, because positions are versions. The session's role must be able to
// create objects in the schema and alter the existing ones, which in PostgreSQL takes their owner.
// Running it again on a current ledger changes nothing in the schema.
int UpgradeLedgerSchema(TPgSession& session, const std::vector<std::string>& steps) {
    // Declared outside the transaction's body, which fills it through the reference capture,
    // because the result is needed after the body has ended.
    int before = 0;
    // PostgreSQL rolls back table, type, function and rights changes like any other write, so a
    // script that fails halfway leaves the ledger at the version it had, with none of the scripts
    // before it in this run applied either. The price is that scripts are limited to what a
    // transaction block allows: CREATE INDEX CONCURRENTLY is refused there, and a value added to
    // an existing enum type cannot be used until the transaction that added it has committed, so a
    // script in the same run could not use it either.
    session.Transaction([&](TPgSession& s) {
        // Has to be the first statement. Two sessions that run CREATE TABLE IF NOT EXISTS at the
        // same moment can still collide in the catalog, and two that read the version before
        // locking would both apply the same scripts. With the lock, and PostgreSQL's default
        // isolation, the second of two upgrades from version 4 waits here, then reads the 6 that
        // the first committed and finds nothing left to run.
        s.Exec(kLock);
        // This table is made here and not in the first script because the version has to be
        // readable before any script is chosen. The fifth script relies on it as well: the body of
        // ledger_schema_version() names the table, which PostgreSQL checks by default when the
        // function is created, and the script's REVOKE statements list it. IF NOT EXISTS lets a
        // new ledger and an existing one take the same path.
        s.Exec("CREATE TABLE IF NOT EXISTS ledger_schema (version integer NOT NULL)");
        // Reads the table directly, not through LedgerSchemaVersion: the table is certain to exist
        // by now, and the role that upgrades needs rights to it anyway for the UPDATE at the end.
        // The read comes after the lock, so the number cannot be changed by another upgrade until
        // this transaction ends.
        TPgResult v = s.Exec(kVersion);
        // No row means the table was made just now, or that no version was ever stored in it, and
        // the scripts start from the first. A NULL needs no test here, unlike in
        // LedgerSchemaVersion, because the column is NOT NULL and the table is read without the
        // function.
        before = v.Rows() ? int(v.Int(0, 0)) : 0;
        // Gives the final UPDATE a row to change. Without it that UPDATE would match nothing and
        // raise no error, the scripts would be committed with no version stored, and the next
        // upgrade would begin again at the first script and fail because ledger_range exists
        // already. It runs only for an empty table, which keeps the table at one row.
        if (!v.Rows()) s.Exec("INSERT INTO ledger_schema VALUES (0)");
        // Stops before anything of a newer ledger is touched. With a ledger at version 7 and six
        // scripts, the loop below would run nothing, but the UPDATE would store 6; a newer program
        // would then apply its seventh script a second time. Throwing inside the body leaves the
        // transaction without a commit. An equal version passes and is no error: there is simply
        // nothing to run.
        if (before > int(steps.size()))
            throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(before) +
                                                      ", newer than this program's " +
                                                      std::to_string(steps.size()) + "; update the program");
        // The version found is also the index of the first script still to run, because version n
        // means that elements 0 to n - 1 are in. A ledger at version 4 with six scripts runs
        // elements 4 and 5, the fifth and the sixth. Each element holds many statements in one
        // text, which PostgreSQL accepts only in a query without bound parameters, so values
        // cannot be passed to a script as $1. None of the present scripts writes rows of
        // ledger_address or ledger_range, so the client check on those tables does not fire here;
        // one that did would need ledger.client set to the value then in force.
        for (size_t i = size_t(before); i < steps.size(); ++i)
            s.Exec(steps[i]);
        // Stored once after the last script, in the same transaction, so other sessions see the
        // old version with the old schema or the new version with the new one, and no number in
        // between. There is no WHERE because the table has one row. When no script was due, the
        // same number is written again.
        s.Exec("UPDATE ledger_schema SET version = $1", {std::to_string(steps.size())});
    });
    // The version from before, not the new one, which the caller knows as steps.size(). From 4 to
    // 6 it returns 4; a result equal to steps.size() tells that the ledger was current already,
    // and 0 that every script was run.
    return before;
}

// Returns quietly only when the ledger and the program are at the same version, and raises
// lfSchema otherwise; it never upgrades, since that takes the owner's rights, which a station's
// role need not have. The database's own client check is no replacement for it: that trigger
// guards only writes to two tables, and since the sixth script kept the value '5', it does not
// tell versions 5 and 6 apart, while this comparison does.
void CheckLedgerSchema(TPgSession& session) {
    // Works for a role admitted as a station as well as for the owner, because the version is read
    // through the function where there is one. An error of the queries themselves is not caught
    // here and reaches the caller as it was raised, so lfSchema from this method means that a
    // version was read and did not match.
    int version = LedgerSchemaVersion(session);
    // Converted to int so that both sides of the comparisons are signed; comparing an int with the
    // list's unsigned size would mix the two.
    int ours = int(LedgerSchemaSteps().size());
    // A database without any ledger ends up here too, reported as version 0, and the same command
    // is the answer to it. Going on with an older ledger would fail only later and at a less clear
    // place: at version 5, for one, ledger_record_serial does not exist, so the first call of it
    // would raise in the middle of the work.
    if (version < ours)
        throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(version) +
                                                  ", older than this program's " + std::to_string(ours) +
                                                  "; run `mac-station ledger init` (as the ledger's owner)");
    // The same fault code as above but the opposite remedy: here the ledger is ahead, and running
    // the upgrade from this program would be refused as well. A newer ledger is turned away even
    // if its added scripts might not matter to this program, because an older program has no way
    // to know what they changed.
    if (version > ours)
        throw ELedger(TLedgerFault::lfSchema, "The ledger's schema is version " + std::to_string(version) +
                                                  ", newer than this program's " + std::to_string(ours) +
                                                  "; update the program");
}
