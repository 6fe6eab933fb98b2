#pragma once
#include "core/engine/engine.h"
#include <QDate>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

// The program's one connection and the routines through which every window
// reads and writes the database.
namespace modMain {

extern engine::Connection cnnMain;

using Assignments = QList<QPair<QString, QVariant>>;

// Runs a query on cnnMain. Failures travel to the caller.
std::unique_ptr<engine::Recordset> OpenRecordset(const QString &sql, const QVariantList &params = {});

// "SELECT <expression> FROM [<table>]": the first column of the first row as
// text. Throws Failure when there is no row or the value is Null.
QString LookupValue(const QString &expression, const QString &table);

// "SELECT <column> FROM [<table>] WHERE id=<id>", as LookupValue.
// loaded, for a window that loads the row to save it back: set to the row's
// version as this read found it when it holds none yet (0). A window that
// loads column after column so keeps its first read's version: a row changed
// part-way through the load is then refused when saved, not overwritten.
QString LookupValueById(const QString &column, const QString &table, qint16 id, engine::RowVersion *loaded = nullptr);

// For asking whether a value exists: as LookupValue and LookupValueById, but
// no row or a Null value gives nothing. Only a real fault (a failing read)
// throws Failure.
std::optional<QString> FindValue(const QString &expression, const QString &table);
std::optional<QString> FindValueById(const QString &column, const QString &table, qint16 id);

// One column of the LogBook row with this id (decimal text made by the
// program) and this Dated value (a bound parameter): a QDate, or a QDateTime
// for a visit stored with its time of day.
// loaded as for LookupValueById.
QString LookupLogValue(const QString &column, const QString &id, const QVariant &dated,
                       engine::RowVersion *loaded = nullptr);

// Inserts one row; every value is a bound parameter. Reports a failure in a
// message box ("Error while creating new record." + CRLF + description,
// titled "Error") and returns false.
bool CreateRecord(const QString &table, const QStringList &columns, const QVariantList &values);

// A new row whose id is one more than the largest (1 in an empty table), as
// a new patient gets its serial; when another workstation saved a row with
// that id at the same moment, the next id is taken, so both rows are kept.
// trying(id) runs before each attempt (the window shows the serial). The
// id stored; nothing with full set when the largest id is 32767; nothing
// when the save failed, reported like CreateRecord. A failing read of the
// largest id travels to the caller on the file; on the server it is
// reported like a failed insert (nothing was written). columns and values
// leave out the id.
struct NewId
{
    std::optional<qint16> id;
    bool full = false;
};
NewId CreateRecordWithNextId(const QString &table, const QStringList &columns, const QVariantList &values,
                             const std::function<void(qint16 id)> &trying = {});

// Updates the rows whose id is the given one; reports a failure like
// CreateRecord ("Error while updating record."). True also when no row has
// the id. Ids are 32-bit: log entry ids grow past 32767. loaded: the row's
// version as the saving window loaded it (see engine::Connection::Execute):
// on a server a row changed or deleted since is not written, and that is
// reported; once saved it is the new version.
bool UpdateRecord(const QString &table, const Assignments &assignments, qint32 id, engine::RowVersion *loaded = nullptr);

// Whether the box a failed write routine showed tells the whole failure, so
// that the window adds no second box: on the server it names the cause (a
// change by another workstation, the server gone or busy) and says that
// nothing was written. On the file the window's own box follows, as ever.
bool WriteFailureToldWhole();

// Today's takings: the caption for the main window's figure
// ("0000/=" when nothing is dated today, else the sum's text + "/=").
// Failures travel to the caller.
QString TodayReportCaption();

} // namespace modMain
