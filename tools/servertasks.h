#pragma once
#include "core/engine/engine.h"
#include <QString>
#include <QStringList>

// The database tool's work on a practice's PostgreSQL server, free of the
// terminal so that tests call it. The tool connects as the owner role that
// made the tables (server.user); the program's own role only reads and
// writes rows. Each returns an empty text on success, else what went wrong.
namespace servertasks {

// The tables with their indexes, and the program's login role (named
// programRole) with its password, allowed only the two tables' rows.
QString Init(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
             const QString &programPassword);

struct Copied
{
    qsizetype patients = 0;
    qsizetype logs = 0;
    qint64 nextLogId = 1; // the entry number the next new visit gets
};

// Every row of Main.mdb onto a server whose tables are empty, with their
// serials and entry numbers, the numbering continued after them; read back
// and compared with the file before it is committed, in one transaction, so
// that a failure leaves the server as it was.
QString CopyToServer(const QString &file, const QString &filePassword, const engine::ServerSettings &owner,
                     const QString &ownerPassword, Copied &copied);

// Every row of the server, read in one consistent snapshot, into a new
// encrypted file at dest (never over an existing one) with the numbering
// continued as on the server; the file is checked and compared row by row
// with what was read before it takes dest's name. The server's history comes
// with the rows, followed by one row per table naming command.
QString CopyFromServer(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &dest,
                       const QString &destPassword, Copied &copied,
                       const QString &command = QStringLiteral("copy from-server"));

// The connection's encryption, the tables, their columns, constraints and
// indexes, the entry numbering, and the rights of the program's role.
// report lists what was checked.
QString Check(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
              QStringList &report);

} // namespace servertasks
