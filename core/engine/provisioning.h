#pragma once
#include "engine.h"
#include <QString>

// The owner's set-up of a practice database on a server: the tables, the
// group role that holds the workstations' rights, and each workstation's own
// login role. The database tool, the tests and the bench use it; the
// program's windows never do.
namespace engine::pg {

// The group role that holds the rights of a practice's workstations on
// this database (and schema): "quorvane_<database>[_<schema>]".
QString GroupRole(const ServerSettings &where);

// Makes, as the owner role, what the program needs on a server: its tables
// and indexes where missing; the group role (GroupRole), which may only read
// and write the two tables' rows, create nothing and no temporary table;
// and the login role programRole in it as the first workstation, with this
// password (sent as a SCRAM verifier, never in the clear) and its time
// limits. Running it again changes that role's password, and moves a
// program role of an earlier set-up, which held the rights itself, into the
// group. Throws Failure.
void InitServer(const ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
                const QString &programPassword);

// One more workstation: a login role of its own in the group, with its
// password and time limits; for one already in the group, a new password.
// A role of that name outside the group is refused. Throws Failure.
void AddWorkstation(const ServerSettings &owner, const QString &ownerPassword, const QString &role,
                    const QString &password);

// Withdraws a workstation's login alone: its open sessions end and its role
// is dropped. Only a role in the group is removed. Throws Failure.
void RemoveWorkstation(const ServerSettings &owner, const QString &ownerPassword, const QString &role);

} // namespace engine::pg
