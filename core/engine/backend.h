#pragma once
#include "recordset.h"
#include <QVariantList>
#include <memory>

struct sqlite3;

namespace engine {

// One engine under a Connection: it runs the program's statements (written
// in the program's dialect) and reads their rows. Failures are thrown as
// Failure with a description for the user.
class Backend
{
public:
    virtual ~Backend() = default;

    // Runs a statement that returns no rows; returns the number of rows it
    // changed. On failure nothing has changed.
    virtual int Execute(const QString &sql, const QVariantList &params) = 0;
    // As Execute, for a statement that changes or deletes one row by its id,
    // held to the version its window loaded (see Connection::Execute). The
    // file has no versions: its one program saves as it always did.
    virtual int ExecuteAsLoaded(const QString &sql, const QVariantList &params, RowVersion &)
    {
        return Execute(sql, params);
    }
    // Runs a query and returns all of its rows.
    virtual std::unique_ptr<Recordset> OpenRecordset(const QString &sql, const QVariantList &params) = 0;
    // Reads everything stored and checks it: the message for the user on
    // damage, or nothing when the data is sound.
    virtual QString CheckPages() = 0;
    // From now on nothing can write through this backend.
    virtual void RefuseWrites() = 0;
    // The tool's command that is writing (see Connection::SetCommandName).
    virtual void SetCommandName(const QString &) {}
    // The SQLCipher handle, for the file's own tools; null for a server.
    virtual sqlite3 *Handle() const { return nullptr; }
};

} // namespace engine
