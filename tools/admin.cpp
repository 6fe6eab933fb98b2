/*
 * Creates, backs up, checks and re-keys the encrypted database file, and reports each failure as
 * text. Create and Backup build their result under a temporary name beside the target and rename
 * it only when it is complete, so the final name does not appear on a half-written file. Backup
 * reuses Check on its copy and then compares the rows of both files. Inside the functions, errors
 * travel as Failure exceptions, which the outer handlers turn into the returned description.
 */
#include "admin.h"
#include "core/clock.h"
#include "core/engine.h"
#include "demodata.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>

namespace admin {

namespace {

// Makes two SQL texts comparable when only their layout differs: a line break followed by four
// spaces becomes one space. The argument is taken by value because replace works in place. White
// space inside quoted SQL literals shrinks as well, on both sides of the comparison.
QString Normalised(QString sql)
{
    return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Every value of both tables folded into counts and a checksum, to compare two files.
QString Fingerprint(engine::Connection &connection)
{
    // The result has four parts joined by commas: the two row counts, then one hash for each
    // table. The hashes only serve to compare two files within one run and are not meant to be
    // stored.
    QStringList parts;
    for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
        auto rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
        parts << table + ":" + rs->Fields(0).toString();
    }
    // quote() turns a NULL into the word NULL. Without it, one NULL column would make the whole
    // concatenated row NULL, and group_concat would leave that row out. It also keeps the text '1'
    // apart from the number 1. The inner ORDER BY gives both files the same row order, which the
    // hash depends on.
    auto rs = connection.OpenRecordset(
        "SELECT group_concat(h, '|') FROM (SELECT quote(ID)||quote(PatientName)||quote(PatientFatherName)||quote(Age)"
        "||quote(Gender)||quote(Married)||quote(CellNo)||quote(City) AS h FROM PatientProfile ORDER BY ID)");
    parts << QString::number(qHash(rs->Fields(0).toString()));
    rs = connection.OpenRecordset(
        "SELECT group_concat(h, '|') FROM (SELECT quote(id)||quote(PatientID)||quote(Dated)||quote(Advices)"
        "||quote(Status)||quote(Amount) AS h FROM LogBook ORDER BY id)");
    parts << QString::number(qHash(rs->Fields(0).toString()));
    return parts.join(',');
}

// Compares the file's stored CREATE statements with the program's own, one by one and in order,
// and returns an empty text when they agree. An extra, absent or reordered table or index counts
// as a difference. The schema text is split at every semicolon, so a statement with a semicolon
// inside it would fall into pieces and not match.
QString ExpectedSchemaProblems(engine::Connection &connection)
{
    QStringList expected;
    for (const QString &statement : engine::SchemaSql().split(';', Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty())
            expected << Normalised(statement);
    QStringList actual;
    // Indexes that SQLite makes by itself have no SQL text and are left out. The rowid order
    // stands for the order of creation, which has to follow the order in SchemaSql.
    auto rs = connection.OpenRecordset(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    for (; !rs->AtEnd(); rs->MoveNext())
        actual << Normalised(rs->Fields(0).toString());
    if (actual != expected)
        return QStringLiteral("the tables or indexes differ from the program's schema");
    return {};
}

// An empty encrypted file for sqlcipher_export to fill: the program's own
// connections never create files, so the copy is started here.
void CreateEmptyEncryptedFile(const QString &path, const QString &password)
{
    sqlite3 *db = nullptr;
    const QByteArray name = path.toUtf8();
    const QByteArray key = password.toUtf8();
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The key must be set before the first statement touches the file, or its pages would be
    // written unencrypted.
    if (rc == SQLITE_OK)
        rc = sqlite3_key(db, key.constData(), int(key.size()));
    // Setting the application id also makes SQLite write the first page, so the file really exists
    // with this key.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, QStringLiteral("PRAGMA application_id = %1").arg(engine::ApplicationId).toUtf8().constData(),
                          nullptr, nullptr, nullptr);
    // The message is read before the close because it belongs to the handle. A failed open can
    // still leave a handle behind, so the close runs in either case.
    const QString error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw Failure(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), error));
}

} // namespace

QString Create(const QString &path, const QString &password, bool demo)
{
    if (password.isEmpty())
        return QStringLiteral("the password must not be empty");
    if (QFileInfo::exists(path))
        return QStringLiteral("%1 exists already; it is never overwritten").arg(QDir::toNativeSeparators(path));
    // Demo rows go into a temporary file first, so a failure leaves nothing behind.
    const QString temporary = path + QStringLiteral(".creating");
    // A run that was cut short may have left this file behind.
    QFile::remove(temporary);
    try {
        engine::CreateDatabaseFile(temporary, password);
        if (demo) {
            engine::Connection connection;
            connection.OpenFile(temporary, password);
            WriteDemoData(connection, Today());
            connection.Close();
        }
    } catch (const Failure &failure) {
        QFile::remove(temporary);
        return failure.description();
    }
    // QFile::rename refuses an existing target, so a file that appeared after the check above is
    // kept as well.
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return QStringLiteral("could not write %1").arg(QDir::toNativeSeparators(path));
    }
    return {};
}

QString Backup(const QString &path, const QString &password, const QString &dest)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(QDir::toNativeSeparators(dest));
    const QString temporary = dest + QStringLiteral(".writing");
    QFile::remove(temporary);
    try {
        engine::Connection source;
        source.OpenFile(path, password);
        CreateEmptyEncryptedFile(temporary, password);
        // The path and the password are bound as parameters, so quotes in either cannot break the
        // statement.
        source.Execute(QStringLiteral("ATTACH DATABASE ? AS backup KEY ?"), {temporary, password});
        try {
            source.OpenRecordset(QStringLiteral("SELECT sqlcipher_export('backup')"));
            // sqlcipher_export copies tables and rows but not the user version, so both marks are
            // set by hand. Check compares that version with SchemaVersion and would refuse the
            // copy without it.
            source.Execute(QStringLiteral("PRAGMA backup.application_id = %1").arg(engine::ApplicationId));
            source.Execute(QStringLiteral("PRAGMA backup.user_version = %1").arg(engine::SchemaVersion));
        } catch (...) {
            // The attached file is released before the outer handler deletes it, and the rethrow
            // keeps the first failure as the message.
            source.Execute(QStringLiteral("DETACH DATABASE backup"));
            throw;
        }
        source.Execute(QStringLiteral("DETACH DATABASE backup"));

        // The copy is opened afresh with the password, so the checks read it as a later user
        // would. The report lines are not passed on.
        engine::Connection copy;
        copy.OpenFile(temporary, password);
        QStringList report;
        if (const QString problem = Check(temporary, password, report); !problem.isEmpty())
            throw Failure("the copy failed its check: " + problem);
        if (Fingerprint(source) != Fingerprint(copy))
            throw Failure(QStringLiteral("the copy's rows differ from the original's"));
    } catch (const Failure &failure) {
        QFile::remove(temporary);
        return failure.description();
    }
    if (!QFile::rename(temporary, dest)) {
        QFile::remove(temporary);
        return QStringLiteral("could not write %1").arg(QDir::toNativeSeparators(dest));
    }
    return {};
}

// Problems are collected, so one run can name several of them, while passed checks add a line to
// report, which is not cleared first. A Failure ends the remaining checks but keeps the problems
// found before it.
QString Check(const QString &path, const QString &password, QStringList &report)
{
    QStringList faults;
    try {
        engine::Connection connection;
        connection.OpenFile(path, password);
        report << QStringLiteral("opened with its password, application id %1").arg(engine::ApplicationId);

        // A sound file gives the single row "ok"; otherwise each row describes one problem.
        auto rs = connection.OpenRecordset(QStringLiteral("PRAGMA integrity_check"));
        QStringList pageProblems;
        for (; !rs->AtEnd(); rs->MoveNext())
            if (rs->Fields(0).toString() != QLatin1String("ok"))
                pageProblems << rs->Fields(0).toString();
        if (pageProblems.isEmpty())
            report << QStringLiteral("pages: ok");
        else
            faults << "pages: " + pageProblems.join("; ");

        rs = connection.OpenRecordset(QStringLiteral("PRAGMA user_version"));
        if (rs->Fields(0).toInt() != engine::SchemaVersion)
            faults << QStringLiteral("schema version %1, expected %2").arg(rs->Fields(0).toInt()).arg(engine::SchemaVersion);
        else
            report << QStringLiteral("schema version: %1").arg(engine::SchemaVersion);

        if (const QString problem = ExpectedSchemaProblems(connection); !problem.isEmpty())
            faults << "schema: " + problem;
        else
            report << QStringLiteral("schema: ok");

        for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
            rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
            report << QStringLiteral("%1: %2 rows").arg(table, rs->Fields(0).toString());
        }
    } catch (const Failure &failure) {
        faults << failure.description();
    }
    return faults.join("\n");
}

QString ChangePassword(const QString &path, const QString &oldPassword, const QString &newPassword)
{
    if (newPassword.isEmpty())
        return QStringLiteral("the new password must not be empty");
    try {
        engine::Connection connection;
        connection.OpenFile(path, oldPassword);
        // SQLCipher takes the key as bytes with a length. UTF-8 is also what
        // CreateEmptyEncryptedFile uses, so a password with accents gives the same key in both
        // places.
        const QByteArray key = newPassword.toUtf8();
        if (sqlite3_rekey(connection.Handle(), key.constData(), int(key.size())) != SQLITE_OK)
            throw Failure(QString::fromUtf8(sqlite3_errmsg(connection.Handle())));
        connection.Close();
        // A second connection proves that the file now opens with the new password.
        engine::Connection confirm;
        confirm.OpenFile(path, newPassword);
    } catch (const Failure &failure) {
        return failure.description();
    }
    return {};
}

} // namespace admin
