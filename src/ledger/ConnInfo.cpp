/*
 * Vets a libpq connection string and renders it for logs. Both public functions go through Parse,
 * which leaves the real parsing to libpq and throws ELedger when that fails. Only then does
 * WhatIsWrong walk the text itself to find a likely cause, with KnownKeyword and Nearest comparing
 * words against libpq's own option list. libpq's error text is dropped on the way, since it can
 * quote a password.
 */
#include "ledger/ConnInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <vector>

#include "ledger/ELedger.h"

namespace {

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// Asks the linked libpq rather than a fixed list, so the answer fits its version. PQconndefaults
// gives null when memory runs out, and then no word counts as known.
bool KnownKeyword(const std::string& word) {
    Options defaults(PQconndefaults(), &PQconninfoFree);
    for (PQconninfoOption* o = defaults.get(); o && o->keyword; ++o)
        if (word == o->keyword) return true;
    return false;
}

// The keyword libpq knows that `word` most likely misspells (at most two letters off), or "".
std::string Nearest(const std::string& word) {
    Options defaults(PQconndefaults(), &PQconninfoFree);
    std::string best;
    // One more than the largest distance accepted. The strict comparison below keeps the first of
    // several equally near keywords, in libpq's order.
    size_t bestDistance = 3;
    for (PQconninfoOption* o = defaults.get(); o && o->keyword; ++o) {
        const std::string k = o->keyword;
        // One row of the edit distance table: row[j] is the cost of turning the letters of `word`
        // read so far into the first j letters of k. Before any letter that is j insertions.
        std::vector<size_t> row(k.size() + 1);
        for (size_t j = 0; j <= k.size(); ++j)
            row[j] = j;
        for (size_t i = 1; i <= word.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= k.size(); ++j) {
                const size_t above = row[j];
                // The cheapest of dropping a letter, adding one, or keeping or replacing one. For
                // "usr" against "user" the row goes from 0 1 2 3 4 through 1 0 1 2 3 and 2 1 0 1 2
                // to 3 2 1 1 1, so the distance is 1.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == k[j - 1] ? 0 : 1)});
                // The value just overwritten is the upper left neighbour of the next column.
                diagonal = above;
            }
        }
        if (row[k.size()] < bestDistance) bestDistance = row[k.size()], best = k;
    }
    return best;
}

std::string Unknown(const std::string& what, const std::string& word) {
    const std::string nearest = Nearest(word);
    return ": \"" + word + "\" is no " + what + " libpq knows" +
           (nearest.empty() ? std::string() : " (\"" + nearest + "\"?)");
}

// What makes `conninfo` unreadable, in words that name only keywords and schemes: values may be
// secrets, so they are never repeated. "" when nothing more precise can be said.
std::string WhatIsWrong(const std::string& conninfo) {
    const size_t start = conninfo.find_first_not_of(" \t\n");
    if (start == std::string::npos) return {};
    const size_t scheme = conninfo.find("://", start);
    const size_t equals = conninfo.find('=', start);
    if (scheme != std::string::npos && (equals == std::string::npos || scheme < equals) &&
        conninfo.find_first_of(" \t\n", start) > scheme) {
        const std::string name = conninfo.substr(start, scheme - start);
        if (name != "postgresql" && name != "postgres")
            return ": \"" + name + "://\" is no scheme libpq knows (postgresql:// or postgres://)";
        // Parameters after "?": keyword=value separated by "&".
        const size_t query = conninfo.find('?', scheme);
        for (size_t at = query; at != std::string::npos && at + 1 < conninfo.size();) {
            const size_t end = conninfo.find('&', at + 1);
            const std::string pair = conninfo.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            const std::string key = pair.substr(0, pair.find('='));
            if (!key.empty() && !KnownKeyword(key)) return Unknown("parameter", key);
            at = end;
        }
        return {};
    }
    // keyword = value, the value bare or in single quotes with backslash escapes.
    for (size_t i = start; i < conninfo.size();) {
        i = conninfo.find_first_not_of(" \t\n", i);
        if (i == std::string::npos) break;
        const size_t keyEnd = conninfo.find_first_of("= \t\n", i);
        const std::string key = conninfo.substr(i, keyEnd == std::string::npos ? keyEnd : keyEnd - i);
        // Moves to the first character after the keyword that is not white space, so "host = x" is
        // read like "host=x". A keyword that runs to the end leaves i at size(), where a
        // std::string yields a null character and the check below fails as it should.
        i = keyEnd == std::string::npos ? conninfo.size() : conninfo.find_first_not_of(" \t\n", keyEnd);
        // The word is left out of the message because it may be part of a value: an unquoted
        // "password=my secret" leaves "secret" standing here.
        if (i == std::string::npos || conninfo[i] != '=')
            return ": a word without \"=\" where keyword=value was expected";
        if (!KnownKeyword(key)) return Unknown("keyword", key);
        // White space after the "=" is skipped too, so in "host= port=5" the value of host is
        // "port=5". A string that ends here has an empty value, which is accepted.
        i = conninfo.find_first_not_of(" \t\n", i + 1);
        if (i == std::string::npos) break;
        if (conninfo[i] == '\'') {
            // A backslash takes the next character with it, so \' does not end the value.
            for (++i; i < conninfo.size() && conninfo[i] != '\''; ++i)
                if (conninfo[i] == '\\') ++i;
            // Greater than as well as equal: a backslash as the last character moves i one past
            // the end.
            if (i >= conninfo.size()) return ": the value of " + key + " has no closing quote";
            ++i;
        } else {
            i = conninfo.find_first_of(" \t\n", i);
            if (i == std::string::npos) break;
        }
    }
    return {};
}

// The options the string sets, owned by the result and never null, so callers can walk them
// without a check. Options the string does not mention are listed too, with a null value.
Options Parse(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        // libpq's text quotes the offending part, which may hold a password: say less.
        if (error) PQfreemem(error);
        throw ELedger(TLedgerFault::lfConfig, "The ledger connection setting cannot be read as a libpq "
                                              "connection string" +
                                                  WhatIsWrong(conninfo));
    }
    return Options(options, &PQconninfoFree);
}

} // namespace

void CheckConnInfo(const std::string& conninfo) {
    Options options = Parse(conninfo);
    // Every keyword libpq itself treats as secret (shown as "*"): password, sslpassword, and
    // any it adds later; the URI form's user:password@ lands in the same keyword.
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (o->dispchar && std::strchr(o->dispchar, '*') && o->val && *o->val)
            throw ELedger(TLedgerFault::lfConfig,
                          std::string("The ledger connection setting holds a password (") + o->keyword +
                              "); put passwords in the password file (~/.pgpass or passfile=) or a "
                              "service file instead");
    // A libpq built without TLS (the Windows build's) would fail every such connection later.
    if (PQsslAttribute(nullptr, "library")) return;
    // Reached only when libpq names no TLS library. The setting's own sslmode comes before
    // PGSSLMODE, as it does in libpq.
    std::string mode;
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (std::strcmp(o->keyword, "sslmode") == 0 && o->val) mode = o->val;
    if (mode.empty() && std::getenv("PGSSLMODE")) mode = std::getenv("PGSSLMODE");
    // These three modes insist on TLS; the others, such as "prefer", can go on without it and are
    // let through.
    if (mode == "require" || mode == "verify-ca" || mode == "verify-full")
        throw ELedger(TLedgerFault::lfConfig, "The ledger connection setting asks for TLS (sslmode=" + mode +
                                                  "), which this build's libpq cannot make (it has no TLS); "
                                                  "reach the ledger through a tunnel or VPN that keeps the "
                                                  "line private instead");
}

// Picks out the keywords that may be shown instead of removing the secret ones, so a keyword not
// listed stays out of the log: "host=db1 password=x" gives "host=db1". The order is that of
// libpq's option list, not of the string. Raises ELedger, as CheckConnInfo does, when the string
// cannot be parsed.
std::string DescribeConnInfo(const std::string& conninfo) {
    Options options = Parse(conninfo);
    std::string text;
    for (PQconninfoOption* o = options.get(); o->keyword; ++o) {
        static const char* const kShown[] = {"service", "host", "hostaddr", "port", "dbname", "user"};
        for (const char* shown : kShown)
            if (std::strcmp(o->keyword, shown) == 0 && o->val && *o->val) {
                // Appended rather than concatenated: GCC 12 warns wrongly (-Wrestrict) on "x" + string.
                if (!text.empty()) text += ' ';
                text += shown;
                text += '=';
                text += o->val;
            }
    }
    return text.empty() ? "(libpq defaults)" : text;
}
