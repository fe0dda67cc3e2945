#include "ledger/ConnInfo.h"

#include <cstring>
#include <libpq-fe.h>
#include <memory>

#include "ledger/ELedger.h"

namespace {

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

Options Parse(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        // libpq's text quotes the offending part, which may hold a password: say less.
        if (error) PQfreemem(error);
        throw ELedger(TLedgerFault::lfConfig, "The ledger connection setting cannot be read as a libpq "
                                              "connection string");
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
}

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
