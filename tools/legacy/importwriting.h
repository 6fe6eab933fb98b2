#pragma once
// The new file: its statements, the rows inserted as they come, its
// numbering, and putting it in place.
#include "importmapping.h"
#include "importstreaming.h"
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "core/engine/keyderivation.h"
#include "core/engine/schema.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace legacy::detail {

// Direct statements on the new file's handle: exact binding, no conversions.
class Sql
{
public:
    Sql(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Sql() { sqlite3_finalize(m_statement); }
    Sql(const Sql &) = delete;
    Sql &operator=(const Sql &) = delete;

    void Run(const QVariantList &values = {})
    {
        Start(values);
        if (sqlite3_step(m_statement) != SQLITE_DONE)
            Fail();
    }
    // Binds the values for a query whose rows Next then hands over.
    void Start(const QVariantList &values)
    {
        sqlite3_reset(m_statement);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values[i];
            int rc = SQLITE_OK;
            switch (value.typeId()) {
            case QMetaType::LongLong: rc = sqlite3_bind_int64(m_statement, i + 1, value.toLongLong()); break;
            case QMetaType::Double: rc = sqlite3_bind_double(m_statement, i + 1, value.toDouble()); break;
            case QMetaType::QString: {
                const QByteArray text = value.toString().toUtf8();
                rc = sqlite3_bind_text(m_statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            default: rc = sqlite3_bind_null(m_statement, i + 1); break;
            }
            if (rc != SQLITE_OK)
                Fail();
        }
    }

    // Runs the statement with a row written by RowWriter, `columns` values;
    // returns false when the row's key is taken.
    bool RunRow(const char *values, int columns)
    {
        sqlite3_reset(m_statement);
        StoredValue value;
        for (int i = 0; i < columns; ++i) {
            values = value.Read(values);
            int rc = SQLITE_OK;
            switch (value.kind) {
            case Stored::Null: rc = sqlite3_bind_null(m_statement, i + 1); break;
            case Stored::Whole: rc = sqlite3_bind_int64(m_statement, i + 1, value.whole); break;
            case Stored::Number: rc = sqlite3_bind_double(m_statement, i + 1, value.number); break;
            case Stored::Text:
                rc = sqlite3_bind_text(m_statement, i + 1, value.text, int(value.size), SQLITE_STATIC);
                break;
            }
            if (rc != SQLITE_OK)
                Fail();
        }
        if (sqlite3_step(m_statement) == SQLITE_DONE)
            return true;
        if (sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_PRIMARYKEY)
            return false;
        Fail();
    }

    // The next row of a query; false after the last.
    bool Next()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    sqlite3_stmt *Statement() const { return m_statement; }

    // Hands over each row of a query, as the new file holds the values.
    void ForEachRow(const std::function<void(const QVariantList &)> &take)
    {
        QVariantList row;
        while (Next()) {
            row.clear();
            for (int c = 0; c < sqlite3_column_count(m_statement); ++c)
                row << Column(c);
            take(row);
        }
    }

    QVariant Column(int c) const
    {
        switch (sqlite3_column_type(m_statement, c)) {
        case SQLITE_INTEGER: return QVariant::fromValue<qint64>(sqlite3_column_int64(m_statement, c));
        case SQLITE_FLOAT: return sqlite3_column_double(m_statement, c);
        case SQLITE_TEXT:
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, c)),
                                     sqlite3_column_bytes(m_statement, c));
        case SQLITE_BLOB: return QByteArray(); // never written
        default: return {};
        }
    }

private:
    [[noreturn]] void Fail() const
    {
        throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};
QString ColumnList(const TableSpec &shape);

// Inserts the blocks of rows of both tables as they come. A row whose key
// is already there is left out and remembered: the reading lists every row
// of a key that appears twice as bad, and those rows are then taken out.
class TableWriter
{
public:
    TableWriter(sqlite3 *db, const std::function<void(const QString &)> &progress) : m_progress(progress)
    {
        for (const TableSpec *shape : {&Patients(), &Logs()})
            m_inserts.push_back(
                std::make_unique<Sql>(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                              .arg(shape->name, ColumnList(*shape),
                                                   QStringList(qsizetype(shape->columns.size()), "?").join(", "))));
    }

    void Write(const RowChunk &chunk)
    {
        const TableSpec &shape = chunk.table == 0 ? Patients() : Logs();
        const int columns = int(shape.columns.size());
        Sql &insert = *m_inserts[size_t(chunk.table)];
        for (const auto &[key, start] : chunk.rows) {
            if (m_written[chunk.table] % 1000 == 0)
                m_progress(QStringLiteral("Writing %1: %2 rows").arg(shape.name).arg(m_written[chunk.table]));
            if (insert.RunRow(chunk.bytes.data() + start, columns))
                ++m_written[chunk.table];
            else
                m_taken[chunk.table].push_back(key);
        }
    }

    // Takes out the rows of keys that appear twice; every key found taken
    // must be one of them.
    void TakeOut(sqlite3 *db, int table, const std::vector<qint64> &duplicateKeys)
    {
        const TableSpec &shape = table == 0 ? Patients() : Logs();
        for (const qint64 key : m_taken[table])
            if (!std::binary_search(duplicateKeys.begin(), duplicateKeys.end(), key))
                throw Failure(
                    QStringLiteral("Writing the new file failed: the key %1 of %2 was taken.").arg(key).arg(shape.name));
        if (duplicateKeys.empty())
            return;
        Sql remove(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(shape.name, shape.columns.front().name));
        for (const qint64 key : duplicateKeys)
            remove.Run({key});
    }

private:
    const std::function<void(const QString &)> &m_progress;
    std::vector<std::unique_ptr<Sql>> m_inserts;
    qsizetype m_written[2] = {0, 0};
    std::vector<qint64> m_taken[2];
};
// The new file, made on the connection that fills it, so that its key is
// derived from the password once; the schema is written in the import's
// transaction.
class NewFile
{
public:
    NewFile(const QString &path, const QString &password)
    {
        const QString shown = QDir::toNativeSeparators(path);
        if (password.isEmpty())
            throw Failure(QStringLiteral("A new database needs a password; %1 was not created.").arg(shown));
        int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            QString key = keyderivation::NewFileKey(password);
            rc = keyderivation::SetKey(m_db, key);
            keyderivation::Wipe(key);
        }
        if (rc != SQLITE_OK)
            throw Failure(
                QStringLiteral("%1 could not be created: %2").arg(shown, QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    ~NewFile() { sqlite3_close(m_db); }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    sqlite3 *Handle() const { return m_db; }

    void WriteSchema()
    {
        const QByteArray script = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2; %3")
                                      .arg(engine::ApplicationId)
                                      .arg(engine::SchemaVersion)
                                      .arg(engine::SchemaSql())
                                      .toUtf8();
        if (sqlite3_exec(m_db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }

    void Close()
    {
        if (sqlite3_close(m_db) != SQLITE_OK)
            throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};
// The last number given to a LogBook entry: Access's own counter, or the
// largest id on the file's pages (deleted and skipped rows included), or
// the largest id read, whichever is larger; and which it was.
std::pair<qint64, QString> LastNumberGiven(const TableReading &logs, std::optional<qint64> largestRead);
// New entries are numbered after the last number given, so that no number
// is given twice: the new file's own counter of LogBook ids is set to it.
void ContinueNumbering(sqlite3 *db, qint64 largest);
void RemoveTemporary(const QString &path);
QString CopyAsidePath(const QString &output);
// Puts the verified file in place. Without force, an existing file is never
// replaced, even one that appeared while the import ran.
void PutInPlace(const QString &temporary, const QString &output, bool force);

} // namespace legacy::detail
