#pragma once
// The ledger's tables, created and upgraded by the program. The database records its
// version in ledger_schema; an upgrade runs every missing step and the new version in
// one transaction, under an advisory lock so that stations starting together do it once.
#include <string>
#include <vector>

class TPgSession;

// The steps from an empty database; step i brings the schema to version i + 1.
const std::vector<std::string>& LedgerSchemaSteps();

// Brings the schema to the version of `steps` (the program's by default); returns the
// version found before. Raises ELedger lfSchema when the database is newer than the program.
int UpgradeLedgerSchema(TPgSession& session, const std::vector<std::string>& steps = LedgerSchemaSteps());

// The version in the database, 0 when it has none.
int LedgerSchemaVersion(TPgSession& session);

// For stations, which may not change the schema: raises ELedger lfSchema unless the database
// has exactly the program's version (older: "run `mac-station ledger init`").
void CheckLedgerSchema(TPgSession& session);
