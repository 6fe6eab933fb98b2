#pragma once
#include "backend.h"
#include "engine.h"
#include <QHash>

namespace engine {

// The encrypted file: SQLCipher, with the dialect rewritten for SQLite and
// Jet's LIKE as a function of the connection.
class SqliteBackend final : public Backend
{
public:
    // Opens an existing file for reading and writing with its password (or
    // its key, already derived); throws
    // OpenFailure (see Connection::OpenFile). Does not check the pages.
    SqliteBackend(const QString &path, const QString &password);
    ~SqliteBackend() override;

    int Execute(const QString &sql, const QVariantList &params) override;
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql, const QVariantList &params) override;
    QString CheckPages() override;
    void RefuseWrites() override;
    sqlite3 *Handle() const override { return m_db; }
    // The file's key (see keyderivation.h), for further connections on it.
    QString Key() const { return m_key; }

private:
    // What the schema declares for a table: its columns in order and their kinds.
    struct TableInfo
    {
        QStringList names;
        QVector<Kind> kinds;
        int IndexOf(const QString &column) const;
    };
    struct Statement;
    Statement Prepare(const QString &sql, const QVariantList &params);
    const TableInfo *Table(const QString &table);
    Kind DeclaredKind(const QString &anyTableColumn);
    [[noreturn]] void Fail(int rc) const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    QString m_key;
    QHash<QString, TableInfo> m_tables;   // by lower-case table name
    QHash<QString, Kind> m_anyTableKinds; // lower-case column -> kind, over all tables
    bool m_anyTableKindsLoaded = false;
};

} // namespace engine
