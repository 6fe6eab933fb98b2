#pragma once
// The Access file read row by row on a thread of its own, each row mapped
// as it comes and handed to the writing in blocks.
#include "clinicimport.h"
#include "importmapping.h"
#include "importverification.h"
#include "legacysource.h"
#include "core/base/failure.h"
#include <QSet>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace legacy::detail {

// The names the file gives the practice's two tables.
std::pair<QString, QString> ClinicTables(LegacySource &source);

// Rows handed from the reading to the writing in blocks: a block at a time
// is cheaper to hand over than a row, and a block is never changed once
// handed over, so that the writing can bind its texts in place. A block is
// freed once written: the verification keeps a fingerprint per row.
struct RowChunk
{
    int table = 0; // 0 PatientProfile, 1 LogBook
    ByteBlock bytes;
    std::vector<std::pair<qint64, quint32>> rows; // key, where the row's values start
};

constexpr size_t ChunkRows = 512;

// A table read row by row: each row is mapped onto the new file's columns as
// it comes and handed on in blocks. Kept besides the blocks: what the checks
// need (each row's key and fingerprint as read and as mapped), the bad rows
// and the rounded values.
class TableReading : public RowSink
{
public:
    TableReading(LegacySource &source, int index, const TableSpec &shape,
                 std::function<void(std::unique_ptr<RowChunk>)> handOn)
        : m_source(source), m_index(index), m_shape(shape), m_handOn(std::move(handOn))
    {
    }

    void Columns(const QString &table, const QStringList &columns) override
    {
        m_table = table;
        for (const ColumnSpec &column : m_shape.columns) {
            const int index = IndexOfName(columns, column.name);
            if (index < 0)
                throw Failure(QStringLiteral("The table %1 of the Access file has no column %2.").arg(table, column.name));
            m_from.push_back(index);
        }
        m_keyName = columns[m_from.front()];
        for (int i = 0; i < columns.size(); ++i)
            if (std::find(m_from.begin(), m_from.end(), i) == m_from.end())
                ignored << table + '.' + columns[i];
        m_columns = columns;
        m_read.table = table;
        m_read.keyColumn = m_keyName;
        NewChunk();
    }

    // Room for what is kept of each row, so that it is not copied as it grows.
    void Expect(size_t rows) override
    {
        m_read.keys.reserve(rows);
        m_read.fingerprints.reserve(rows);
        m_keys.reserve(rows);
        m_carried.reserve(rows);
    }

    void Row(std::vector<Value> &values, std::optional<quint64> fingerprint) override
    {
        const size_t position = m_count++;
        const std::optional<qint64> rawKey = WholeNumber(values[m_from.front()]);
        if (rawKey)
            largestKey = std::max(largestKey.value_or(*rawKey), *rawKey);
        if (fingerprint) {
            m_read.keys.push_back(rawKey);
            m_read.fingerprints.push_back(*fingerprint);
        } else {
            m_unstored = true;
        }

        const size_t start = m_chunk->bytes.size();
        RowWriter out(m_chunk->bytes, m_utf8);
        std::optional<qint64> key;
        const size_t roundedBefore = m_rounded.size();
        for (size_t c = 0; c < m_shape.columns.size(); ++c) {
            QString from, to;
            const QString problem = Convert(values[m_from[c]], m_shape.columns[c].target, out, from, to);
            if (!problem.isEmpty()) {
                m_bad.push_back({position, {m_table, RowName(rawKey, position), m_columns[m_from[c]], problem}});
                m_rounded.resize(roundedBefore); // a rounded value in a row that is not carried is no change
                m_chunk->bytes.Truncate(start);
                return;
            }
            if (c == 0) {
                key = *rawKey; // a key that converts is a whole number
                m_keys.emplace_back(*key, position);
            }
            if (!from.isEmpty())
                m_rounded.push_back({m_table, RowName(rawKey, position), m_columns[m_from[c]], from, to});
        }
        m_chunk->rows.emplace_back(*key, quint32(start));
        m_carried.emplace_back(*key, RowFingerprint(reinterpret_cast<const unsigned char *>(m_chunk->bytes.data()) + start,
                                                    m_chunk->bytes.size() - start));
        if (m_chunk->rows.size() == ChunkRows)
            HandOn();
    }

    // After the last row: hands on the last block, checks the rows read
    // against a walk of the pages (before they are judged, so that a reader
    // fault does not pass for a damaged file or a skipped row), and judges
    // the keys: a key that appears twice leaves no way to tell which row is
    // the real one, and every row that has it is bad.
    void Finish()
    {
        if (m_chunk && !m_chunk->rows.empty())
            m_handOn(std::move(m_chunk));
        m_chunk = nullptr;
        // What the rows left behind is kept to their number before the walk
        // of the pages adds its own.
        m_read.keys.shrink_to_fit();
        m_read.fingerprints.shrink_to_fit();
        m_keys.shrink_to_fit();
        m_carried.shrink_to_fit();
        if (!m_unstored)
            checked = CheckAgainstStoredRows(m_source, m_read, numbersGiven);
        m_read = {};

        std::sort(m_keys.begin(), m_keys.end());
        std::vector<size_t> bad;
        for (const auto &row : m_bad)
            bad.push_back(row.first);
        std::sort(bad.begin(), bad.end());
        for (size_t i = 0; i < m_keys.size();) {
            size_t j = i + 1;
            while (j < m_keys.size() && m_keys[j].first == m_keys[i].first)
                ++j;
            if (j - i > 1) {
                const qint64 key = m_keys[i].first;
                duplicateKeys.push_back(key);
                QStringList where;
                for (size_t k = i; k < j; ++k)
                    where << QString::number(m_keys[k].second + 1);
                for (size_t k = i; k < j; ++k)
                    if (!std::binary_search(bad.begin(), bad.end(), m_keys[k].second))
                        m_bad.push_back({m_keys[k].second,
                                         {m_table, RowName(key, m_keys[k].second), m_keyName,
                                          QStringLiteral("the key %1 appears in %2 rows (rows %3 of the table)")
                                              .arg(key)
                                              .arg(j - i)
                                              .arg(where.join(", "))}});
            }
            i = j;
        }
        m_keys = {};
        std::stable_sort(m_bad.begin(), m_bad.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &row : m_bad)
            this->bad.push_back(std::move(row.second));
        m_bad = {};
        rounded = std::move(m_rounded);
        if (!duplicateKeys.empty()) {
            QSet<QString> badRows;
            for (const SkippedRow &row : this->bad)
                badRows.insert(row.row);
            std::erase_if(rounded, [&](const RoundedValue &value) { return badRows.contains(value.row); });
        }

        // The rows carried, in key order.
        std::erase_if(m_carried, [&](const auto &row) {
            return std::binary_search(duplicateKeys.begin(), duplicateKeys.end(), row.first);
        });
        std::sort(m_carried.begin(), m_carried.end());
        carried = std::move(m_carried);
        m_carried = {};
    }

    std::vector<SkippedRow> bad;
    std::vector<RoundedValue> rounded;
    QStringList ignored;
    std::optional<qint64> largestKey;  // of every row read, bad ones included
    StoredRows numbersGiven;           // Access's counter and the largest key on the pages, when walked
    std::vector<qint64> duplicateKeys; // in order
    bool checked = false;              // against a walk of the pages
    CarriedRows carried;               // after Finish

private:
    // "ID 17", or "row 5" when the key is unusable.
    QString RowName(std::optional<qint64> key, size_t position) const
    {
        return key ? m_keyName + ' ' + QString::number(*key) : QStringLiteral("row %1").arg(position + 1);
    }

    void NewChunk()
    {
        // Room for what the last block took, and a little more, so that a
        // block seldom grows.
        const size_t last = m_lastSize;
        m_chunk = std::make_unique<RowChunk>();
        m_chunk->table = m_index;
        m_chunk->rows.reserve(ChunkRows);
        m_chunk->bytes.Reserve(std::max<size_t>(16384, last + last / 4));
    }

    void HandOn()
    {
        m_lastSize = m_chunk->bytes.size();
        if (!m_chunk->rows.empty())
            m_handOn(std::move(m_chunk));
        NewChunk();
    }

    LegacySource &m_source;
    int m_index;
    const TableSpec &m_shape;
    std::function<void(std::unique_ptr<RowChunk>)> m_handOn;
    QString m_table;
    QStringList m_columns;
    QString m_keyName;       // as the file spells it
    std::vector<int> m_from; // legacy column index for each new column
    size_t m_count = 0;
    CarriedRows m_carried;
    bool m_unstored = false;
    RowsRead m_read;
    std::vector<std::pair<qint64, size_t>> m_keys;    // of the rows whose key converts: key, position
    std::vector<std::pair<size_t, SkippedRow>> m_bad; // position, row
    std::vector<RoundedValue> m_rounded;
    std::unique_ptr<RowChunk> m_chunk;
    size_t m_lastSize = 0;                                                        // of the last block handed on
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless}; // no text carries into the next
};
// Blocks of rows passed from the reading thread to the writing one, the
// reading running ahead by a few blocks at most.
class BlockQueue
{
public:
    // Thrown on the reading thread once the writing has given up.
    struct Stopped
    {};

    void Put(std::unique_ptr<RowChunk> block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_blocks.size() < Ahead; });
        if (m_stopped)
            throw Stopped();
        m_blocks.push_back(std::move(block));
        m_changed.notify_all();
    }
    // The reading is over, with the failure that ended it, if any.
    void Close(std::exception_ptr failure)
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_failure = std::move(failure);
        m_changed.notify_all();
    }
    // The next block, or nothing once the reading is over.
    std::unique_ptr<RowChunk> Take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_blocks.empty(); });
        if (m_blocks.empty())
            return nullptr;
        std::unique_ptr<RowChunk> block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_changed.notify_all();
        return block;
    }
    void Stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    // After the reading thread has ended.
    std::exception_ptr Failure() const { return m_failure; }

private:
    static constexpr size_t Ahead = 16;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<RowChunk>> m_blocks;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

// Copies the values of the wanted keys (in order) out of a block of rows.
void KeepWanted(const RowChunk &chunk, const std::vector<qint64> &wanted,
                std::vector<std::pair<qint64, QByteArray>> &found);

} // namespace legacy::detail
