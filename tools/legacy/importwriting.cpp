#include "importwriting.h"
#include "core/base/failure.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace legacy::detail {

QString ColumnList(const TableSpec &shape)
{
    QStringList names;
    for (const ColumnSpec &column : shape.columns)
        names << column.name;
    return names.join(", ");
}
// The last number given to a LogBook entry: Access's own counter, or the
// largest id on the file's pages (deleted and skipped rows included), or
// the largest id read, whichever is larger; and which it was.
std::pair<qint64, QString> LastNumberGiven(const TableReading &logs, std::optional<qint64> largestRead)
{
    std::pair<qint64, QString> last{0, QStringLiteral("no entry was ever numbered")};
    const auto take = [&](std::optional<qint64> number, const char *from) {
        if (number && *number > last.first)
            last = {*number, QString::fromLatin1(from)};
    };
    take(largestRead, "the largest id read");
    take(logs.numbersGiven.largestKeyInPages, "the largest id on the Access file's pages, deleted entries included");
    take(logs.numbersGiven.autoNumber, "Access's own AutoNumber counter");
    return last;
}

// New entries are numbered after the last number given, so that no number
// is given twice: the new file's own counter of LogBook ids is set to it.
void ContinueNumbering(sqlite3 *db, qint64 largest)
{
    Sql(db, QStringLiteral("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'LogBook' AND seq < ?1")).Run({largest});
    Sql(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT 'LogBook', ?1 WHERE ?1 > 0 AND NOT EXISTS "
                           "(SELECT 1 FROM sqlite_sequence WHERE name = 'LogBook')"))
        .Run({largest});
}
void RemoveTemporary(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

QString CopyAsidePath(const QString &output)
{
    const QString base = output + QStringLiteral(".bak-") + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString path = base;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + '-' + QString::number(n);
    return path;
}

// Puts the verified file in place. Without force, an existing file is never
// replaced, even one that appeared while the import ran.
void PutInPlace(const QString &temporary, const QString &output, bool force)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(output);
    if (force) {
        if (std::rename(from.constData(), to.constData()) != 0)
            throw Failure(QStringLiteral("%1 could not be put in place: %2").arg(output, qt_error_string(errno)));
        return;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return;
    }
    if (errno == EEXIST)
        throw Failure(QStringLiteral("%1 appeared while the import ran; it is left as it is.").arg(output));
    // A file system without hard links: the check and the rename are apart.
    if (QFileInfo::exists(output))
        throw Failure(QStringLiteral("%1 appeared while the import ran; it is left as it is.").arg(output));
    if (std::rename(from.constData(), to.constData()) != 0)
        throw Failure(QStringLiteral("%1 could not be put in place: %2").arg(output, qt_error_string(errno)));
}

} // namespace legacy::detail
