#pragma once
// The checks: the rows read against a second walk of the Access file's
// pages, and the new file against the rows read.
#include "importmapping.h"
#include "legacysource.h"
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace legacy::detail {

// Each row carried, in key order: its key and the fingerprint of its values
// as mapped for the new file.
using CarriedRows = std::vector<std::pair<qint64, quint64>>;
// The mapped values of the wanted keys (given in key order), from the Access
// file read again; a key it does not hold is left out.
using ReadAgain = std::function<std::vector<std::pair<qint64, QByteArray>>(const std::vector<qint64> &wanted)>;

[[noreturn]] void VerificationFailed(const QString &table, const QString &row, const QString &what);

// What the reader handed out, to be checked against a walk of the pages:
// each row's key as read (for messages) and the fingerprint of its bytes.
struct RowsRead
{
    QString table;
    QString keyColumn;                       // as the file spells it
    std::vector<std::optional<qint64>> keys; // absent when not a whole number
    std::vector<quint64> fingerprints;
    // "ID 17", or "row 5" when the key is unusable.
    QString Name(size_t row) const
    {
        return keys[row] ? keyColumn + ' ' + QString::number(*keys[row]) : QStringLiteral("row %1").arg(row + 1);
    }
};
// The rows the reader handed out must be the live rows a second walk of the
// pages finds, each once: a row read in place of another (a deleted one, or
// the old place of a moved one), a row read twice or a row missed shows as a
// fingerprint too many or too few. False when the source has no stored pages.
// `numbers` takes what the walk found of the numbers given out.
bool CheckAgainstStoredRows(LegacySource &source, const RowsRead &read, StoredRows &numbers);

// Row by row in key order against the fingerprints of the rows carried; a
// row whose fingerprint differs is read again from the Access file to name
// the table, the key and the column of the first difference.
void Verify(sqlite3 *db, const TableSpec &shape, const CarriedRows &carried, const ReadAgain &readAgain);
void VerifyAutonumber(sqlite3 *db, qint64 largest);

} // namespace legacy::detail
