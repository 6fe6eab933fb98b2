/*
 * Shows, checks and reverses recorded changes to the clinic's visits and patients from the command
 * line. Both commands go through Open first, which connects to the server or the file and turns
 * away a database that keeps no history. History then either filters the entries and hands them to
 * Listing, or, for --verify, reads the heads of the good daily copies with CopyHead and lets
 * VerifyReport hold them against the open chain. Undelete puts back a deleted visit or patient. A
 * Failure thrown on the way becomes a message and an exit status in either command.
 */
#include "historycommands.h"
#include "filetasks.h"
#include "core/engine/keyderivation.h"
#include "core/practice/exporting.h"
#include "core/base/paths.h"
#include "core/engine/engine.h"
#include "opening.h"
#include "core/engine/historychain.h"
#include "core/filecare/dailycopies.h"
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>
#include <sqlite3.h>

namespace historycommands {

namespace {

using commandline::Fail;

// An empty row becomes an empty CSV cell instead of "{}", so the Before of an insert, say, stays
// blank when it holds no columns.
QString Json(const QJsonObject &row)
{
    return row.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
}

QString Shown(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("(empty)");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    // Fifteen significant digits keep whole numbers readable: 1234567 prints as 1234567, where the
    // default of six digits would give 1.23457e+06. A decimal such as 0.1 still prints as 0.1.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    // One change a line: line breaks shown as \n.
    return u'"'
           + QString(value.toString()).replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")).remove(u'\r')
           + u'"';
}

// What an entry did: the whole row for an insert or a delete, the columns
// that changed for an update.
QString Change(const history::Entry &e)
{
    QStringList parts;
    const QJsonObject &row = e.action == QLatin1String("delete") ? e.before : e.after;
    if (e.action == QLatin1String("update")) {
        // Compares by column name over the after row; a column the before row lacks reads as
        // undefined and shows as "(empty)".
        for (auto it = e.after.begin(); it != e.after.end(); ++it)
            if (e.before.value(it.key()) != it.value())
                parts << QStringLiteral("%1: %2 -> %3").arg(it.key(), Shown(e.before.value(it.key())), Shown(it.value()));
        if (parts.isEmpty())
            parts << QStringLiteral("nothing changed");
    } else {
        for (auto it = row.begin(); it != row.end(); ++it)
            parts << QStringLiteral("%1=%2").arg(it.key(), Shown(it.value()));
    }
    return parts.join(QStringLiteral(", "));
}

// Gives nothing for zero, a negative number, text that is no number or one too large for 64 bits,
// so callers need only check the upper limit of their own range.
std::optional<qint64> Number(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// Opens the server (as the owner role) or the file, as the command asks,
// and refuses one that keeps no history yet. Nothing when it is open, else
// the exit status after saying why; throws Failure where the engine refuses.
// password is the file's, for the copies history --verify holds against it.
std::optional<int> Open(const commandline::Options &o, engine::Connection &connection, QString &password)
{
    // password is filled only on the file's path; on the server it stays as the caller passed it,
    // which is why History looks for copies only when working on a file.
    const bool onServer = opening::OnServer(o);
    if (onServer) {
        if (const QString problem = opening::ConnectAsOwner(o, connection); !problem.isEmpty())
            return Fail(problem);
    } else {
        const auto given = commandline::ExistingPassword(o, o.file);
        if (!given)
            return Fail("no password was given");
        password = *given;
        connection.OpenFile(o.file, password);
    }
    // Asked only once the connection is open, since the answer comes from the database itself; the
    // two commands can then rely on a history being there.
    if (!historychain::Kept(connection))
        return Fail(onServer ? QStringLiteral("the server's database keeps no history yet")
                             : QStringLiteral("%1 keeps no history yet: the program adds it once the day's "
                                              "verified backup is made")
                                   .arg(QDir::toNativeSeparators(o.file)));
    return std::nullopt;
}

} // namespace

QString Listing(const std::vector<history::Entry> &entries, const QString &format)
{
    QString out;
    if (format == QLatin1String("csv")) {
        // The header names must stay in the order of the fields in the records below. With no
        // entries the CSV is this header alone, not the "No changes recorded." of the text form.
        out = exporting::CsvRecord({"Seq", "ChangedAt", "LocalTime", "TableName", "RowKey", "Action", "Before", "After",
                                    "Who", "Address", "Command"});
        for (const history::Entry &e : entries)
            out += exporting::CsvRecord({QString::number(e.seq), e.changedAt, e.localTime, e.table,
                                         QString::number(e.rowKey), e.action, Json(e.before), Json(e.after), e.who,
                                         e.address, e.command});
        return out;
    }
    // Refused before a line is built. An empty format means text, so leaving out --format is no
    // error.
    if (!format.isEmpty() && format != QLatin1String("text"))
        throw Failure(QStringLiteral("history --format is text or csv, not %1").arg(format));
    for (const history::Entry &e : entries) {
        QString who = e.who;
        if (!e.address.isEmpty())
            who += QStringLiteral(" from ") + e.address;
        if (!e.command.isEmpty())
            who += QStringLiteral(" (%1)").arg(e.command);
        // The arg calls fill the lowest places left, so their order matters: the number takes %1,
        // the next four texts %2 to %5, the row key %6, and the last two %7 and %8. Visit 40 added
        // as entry 12 thus starts with 12 and the times, and ends in "visit 40 added:" and its
        // columns.
        out += QStringLiteral("%1  %2 (UTC %3)  %4  %5 %6 %7: %8\n")
                   .arg(e.seq)
                   .arg(e.localTime, e.changedAt, who,
                        e.table == QLatin1String("LogBook") ? QStringLiteral("visit") : QStringLiteral("patient"))
                   .arg(e.rowKey)
                   .arg(e.action == QLatin1String("insert")   ? QStringLiteral("added")
                        : e.action == QLatin1String("delete") ? QStringLiteral("deleted")
                                                              : QStringLiteral("changed"),
                        Change(e));
    }
    if (entries.empty())
        out = QStringLiteral("No changes recorded.\n");
    return out;
}

// Tells two cases apart: nothing when the copy cannot be opened, keyed or queried, and the pair of
// 0 and an empty hash when its History table is readable but has no sealed row. VerifyReport
// relies on that 0.
std::optional<QPair<qint64, QString>> CopyHead(const QString &copyPath, const QString &key)
{
    sqlite3 *db = nullptr;
    std::optional<QPair<qint64, QString>> head;
    if (sqlite3_open_v2(QFile::encodeName(copyPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && keyderivation::SetKey(db, key) == SQLITE_OK) {
        sqlite3_stmt *h = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Seq, Hash FROM History WHERE Hash IS NOT NULL ORDER BY Seq DESC LIMIT 1", -1,
                               &h, nullptr)
            == SQLITE_OK) {
            const int rc = sqlite3_step(h);
            // The hash is copied into a QString here because SQLite's text pointer dies with the
            // statement, finalized below.
            if (rc == SQLITE_ROW)
                head = qMakePair(sqlite3_column_int64(h, 0),
                                 QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(h, 1))));
            else if (rc == SQLITE_DONE)
                head = qMakePair(qint64(0), QString());
        }
        // The statement must go before the connection, as sqlite3_close refuses to close one with
        // statements left. Both calls accept a null pointer, and a handle from a failed open still
        // has to be closed.
        sqlite3_finalize(h);
    }
    sqlite3_close(db);
    return head;
}

QString VerifyReport(engine::Connection &connection, const QList<QPair<QString, QPair<qint64, QString>>> &copies,
                     QString &problem)
{
    // Two lists are kept: lines only inform, while faults also make up problem and so decide the
    // exit status. Rows not yet sealed go into lines, so they alone do not fail the check.
    const historychain::Verdict verdict = historychain::Verify(connection);
    QStringList lines, faults;
    lines << QStringLiteral("%1 history rows read, %2 sealed rows fit the chain").arg(verdict.rows).arg(verdict.sealed);
    if (verdict.firstBroken > 0)
        faults << QStringLiteral("history row %1 does not fit the chain: %2").arg(verdict.firstBroken).arg(verdict.why);
    if (verdict.unsealed > 0)
        lines << QStringLiteral("%1 rows written outside the program are not sealed yet (the program or this tool "
                                "seals them when it next opens the file)")
                     .arg(verdict.unsealed);
    if (verdict.newestSeq > 0)
        lines << QStringLiteral("newest sealed row %1, hash %2").arg(verdict.newestSeq).arg(verdict.newestHash);
    // The chain's own check cannot notice a history rebuilt so that all its hashes fit again. A
    // copy made earlier still holds the old hash: if its head is row 120, that row must be in the
    // file's chain with the same hash.
    for (const auto &[path, head] : copies) {
        const QString shown = QDir::toNativeSeparators(path);
        if (head.first == 0)
            lines << QStringLiteral("copy %1 holds no sealed history row").arg(shown);
        else if (historychain::InChain(connection, head.first, head.second))
            lines << QStringLiteral("copy %1: its newest row %2 is in the chain").arg(shown).arg(head.first);
        else
            faults << QStringLiteral("copy %1: its newest row %2 (hash %3) is not in the file's chain: the history "
                                     "was rewritten after that copy was made")
                          .arg(shown)
                          .arg(head.first)
                          .arg(head.second);
    }
    problem = faults.join(u'\n');
    return (lines + faults).join(u'\n') + u'\n';
}

int History(const commandline::Options &o)
{
    engine::Connection connection;
    QString password;
    try {
        if (const auto failed = Open(o, connection, password))
            return *failed;
        if (o.verify) {
            QList<QPair<QString, QPair<qint64, QString>>> copies;
            // Unfinished copies, restore leftovers and copies with a problem are passed over, as
            // is one without a readable head. The heads are read with the open connection's key.
            if (!opening::OnServer(o))
                for (const filetasks::Listed &copy :
                     filetasks::ListBackups(password, backup::BackupFolders(o.file, base::SettingsPath())))
                    if (copy.kind.isEmpty() && copy.problem.isEmpty())
                        if (const auto head = CopyHead(copy.path, connection.Key()))
                            copies << qMakePair(copy.path, *head);
            QString problem;
            std::printf("%s", qPrintable(VerifyReport(connection, copies, problem)));
            if (!problem.isEmpty())
                return Fail("the history does not verify:\n" + problem);
            std::printf("The history verifies.\n");
            return 0;
        }
        history::Filter filter;
        // Counts the filters given, so that --visit with --since makes 2 and is refused below
        // instead of one silently winning.
        int given = 0;
        if (!o.patient.isEmpty()) {
            const auto n = Number(o.patient);
            // The limit is checked on the 64-bit value, before the cast to int on the next step
            // could cut it.
            if (!n || *n > 32767)
                return Fail("--patient needs a patient's serial, 1 to 32767");
            filter.patient = int(*n);
            ++given;
        }
        if (!o.visit.isEmpty()) {
            const auto n = Number(o.visit);
            if (!n)
                return Fail("--visit needs a visit's number");
            filter.visit = *n;
            ++given;
        }
        if (!o.since.isEmpty()) {
            // Parsing also rejects days the calendar lacks, such as 30 February; the filter then
            // gets the day written out again in one fixed form.
            const QDate day = QDate::fromString(o.since, Qt::ISODate);
            if (!day.isValid())
                return Fail("--since needs a day as yyyy-mm-dd");
            filter.since = day.toString(Qt::ISODate);
            ++given;
        }
        if (given > 1)
            return Fail("history takes one of --patient, --visit and --since");
        std::printf("%s", qPrintable(Listing(history::Entries(connection, filter), o.format)));
        return 0;
    } catch (const Failure &failure) {
        return Fail(failure.description());
    }
}

int Undelete(const commandline::Options &o)
{
    engine::Connection connection;
    QString password;
    try {
        if (const auto failed = Open(o, connection, password))
            return *failed;
        // The first positional is the command itself, hence three in all. The size is tested
        // first, because the tests after it index the list.
        if (o.positional.size() != 3
            || (o.positional[1] != QLatin1String("visit") && o.positional[1] != QLatin1String("patient")))
            return Fail("undelete needs what and its number: undelete visit ID, or undelete patient N");
        const auto n = Number(o.positional[2]);
        if (!n)
            return Fail("undelete needs a number: undelete " + o.positional[1] + " N");
        // Set before anything is restored, so that the history entries of the restore can name the
        // command that made them.
        historychain::SetCommand(connection, QStringLiteral("undelete"));
        if (o.positional[1] == QLatin1String("visit")) {
            history::RestoreVisit(connection, history::LastDeletionOfVisit(connection, *n));
            std::printf("Visit %lld is back in the log book.\n", *n);
        } else {
            // Only patients have this upper limit; a visit's number is passed on in 64 bits.
            if (*n > 32767)
                return Fail("a patient's serial is 1 to 32767");
            history::UndeletePatient(connection, int(*n));
            std::printf("Patient %lld is back in the register.\n", *n);
        }
        return 0;
    } catch (const Failure &failure) {
        return Fail(failure.description());
    }
}

} // namespace historycommands
