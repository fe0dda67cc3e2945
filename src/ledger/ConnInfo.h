#pragma once
// The ledger's connection setting: a libpq connection string (keywords or a URI).
// Passwords never live in it: they come from libpq's password file or service file.
#include <string>

// Raises ELedger (lfConfig) when `conninfo` cannot be parsed or carries a password.
void CheckConnInfo(const std::string& conninfo);

// The setting as it may be logged: only host, port, database, user and service.
std::string DescribeConnInfo(const std::string& conninfo);
