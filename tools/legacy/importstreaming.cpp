/*
 * Finds the two clinic tables in an Access file before any row is read, and picks single rows back
 * out of the blocks that TableReading fills.
 */
#include "importstreaming.h"
#include "core/base/failure.h"
#include <QFileInfo>

namespace legacy::detail {

// The names the file gives the practice's two tables.
std::pair<QString, QString> ClinicTables(LegacySource &source)
{
    const QStringList names = source.TableNames();
    const QString patients = FindTable(names, Patients().name);
    const QString logs = FindTable(names, Logs().name);
    const QString file = QFileInfo(source.Describe()).fileName();
    if (patients.isEmpty() && logs.isEmpty())
        throw Failure(QStringLiteral("%1 has neither a PatientProfile nor a LogBook table; it is not the practice's "
                                     "database.")
                          .arg(file));
    // Both missing was handled above, so exactly one is missing here and the message can name it.
    if (patients.isEmpty() || logs.isEmpty())
        throw Failure(QStringLiteral("%1 has no %2 table; it is not the practice's database.")
                          .arg(file, patients.isEmpty() ? Patients().name : Logs().name));
    return {patients, logs};
}

// Copies the values of the wanted keys (in order) out of a block of rows.
void KeepWanted(const RowChunk &chunk, const std::vector<qint64> &wanted,
                std::vector<std::pair<qint64, QByteArray>> &found)
{
    for (size_t r = 0; r < chunk.rows.size(); ++r) {
        const auto [key, start] = chunk.rows[r];
        // The binary search needs the wanted keys in ascending order; the rows themselves may come
        // in any order, and are appended in the block's order.
        if (!std::binary_search(wanted.begin(), wanted.end(), key))
            continue;
        // Rows lie back to back, so a row ends where the next starts, and the last one at the end
        // of the bytes.
        const size_t end = r + 1 < chunk.rows.size() ? chunk.rows[r + 1].second : chunk.bytes.size();
        // The QByteArray makes its own copy, so the values outlive the block.
        found.emplace_back(key, QByteArray(chunk.bytes.data() + start, qsizetype(end - start)));
    }
}

} // namespace legacy::detail
