#pragma once

// The hosted project's remote procedures as the app and the enforcement
// service call them, over the local backend's tables: families and
// invites, pairing a child's computer, the calls a paired computer makes
// with its device token (rule sets, PIN hash, commands, coins, time
// requests, reports), the guardian's answers and reads. The local backend
// program and the test suites install the same set, the procedure table
// (procedure_table.h); a test may then replace one procedure with setRpc.
//
// Callers are checked as the hosted project does: a device token reaches only
// its own device's rows (an unknown or revoked token gets SQLSTATE 28000),
// a signed-in user only the families they are an active guardian of (42501:
// 401 without a session, 403 with one); a bad argument is 22023.

#include <QString>

#include <functional>

namespace murvello::local_backend {

class ProcedureHost;

// Where the program says what it would have sent (a report e-mail); none:
// nothing is said.
using ProcedureNotice = std::function<void(const QString& line)>;

// Sets every handler of the procedure table on the server, through what it
// gives the procedures (procedure_host.h).
void installBackendProcedures(ProcedureHost& server, ProcedureNotice notice = {});

}  // namespace murvello::local_backend
