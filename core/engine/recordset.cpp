#include "recordset.h"
#include <bit>
#include <cstring>

namespace engine {

namespace {

// Texts are kept in blocks of this size (a longer text in one of its own);
// where a text lies is its block's number and its place in the block.
constexpr qsizetype TextBlockBytes = 64 * 1024;

quint64 TextPlace(qsizetype block, qsizetype offset)
{
    return (quint64(block) << 32) | quint64(offset);
}

QByteArrayView KeptText(const std::vector<std::unique_ptr<char[]>> &blocks, quint64 place)
{
    const char *at = blocks[place >> 32].get() + (place & 0xFFFFFFFFu);
    qint32 length;
    std::memcpy(&length, at, sizeof length);
    return QByteArrayView(at + sizeof length, length);
}

// The table of recent texts has 2^SmallRecentBits slots at first, so that a
// result of a few rows does not pay for a large one, and 2^RecentBits once
// as many texts have been kept.
constexpr int SmallRecentBits = 6, RecentBits = 12;

// A quick hash of a text for that table, eight bytes at a time: a miss only
// costs a text kept twice, so speed matters more than spread.
quint64 TextHash(const char *text, int bytes)
{
    constexpr quint64 Mix = 0x9E3779B97F4A7C15ull;
    quint64 hash = quint64(bytes) * Mix, word = 0;
    int at = 0;
    for (; at + 8 <= bytes; at += 8) {
        std::memcpy(&word, text + at, 8);
        hash = (hash ^ word) * Mix;
    }
    if (at < bytes) {
        if (bytes >= 8) { // the last eight bytes, overlapping the ones before
            std::memcpy(&word, text + bytes - 8, 8);
        } else {
            word = 0;
            for (int i = 0; i < bytes; ++i)
                word = (word << 8) | quint8(text[i]);
        }
        hash = (hash ^ word) * Mix;
    }
    return hash ^ (hash >> 29);
}

} // namespace

// Cells in blocks of a fixed size.
struct Recordset::Block
{
    static constexpr int Cells = 4096;
    quint32 cells[Cells];
    char tags[Cells];
};

// Values of eight bytes, in blocks of a fixed size.
struct Recordset::WideBlock
{
    static constexpr int Values = 4096;
    quint64 values[Values];
};

Recordset::Recordset(QStringList names) : m_names(std::move(names)) {}

Recordset::~Recordset() = default;

Recordset::Recordset(QStringList names, const QVector<QVariantList> &rows) : m_names(std::move(names))
{
    for (const QVariantList &row : rows) {
        for (int c = 0; c < m_names.size(); ++c)
            Append(row.value(c));
        EndRow();
    }
    Finished();
}

void Recordset::AddBlock()
{
    m_blocks.push_back(std::unique_ptr<Block>(new Block)); // filled as it goes, not zeroed
    m_nextCell = m_blocks.back()->cells;
    m_nextTag = m_blocks.back()->tags;
    m_cellRoom = Block::Cells;
}

void Recordset::AppendWide(char tag, quint64 value)
{
    const qsizetype place = m_wideCount % WideBlock::Values;
    if (place == 0)
        m_wide.push_back(std::unique_ptr<WideBlock>(new WideBlock));
    m_wide.back()->values[place] = value;
    AppendCell(char(tag | Wide), quint32(m_wideCount++));
}

// A repeated text (a city, a common name, the same advice) is kept once. The
// table of recent texts is lossy on purpose: bounded, a newer text taking an
// older one's slot, so that a result of distinct texts costs no more than it.
quint64 Recordset::KeepText(const char *text, int bytes)
{
    if (m_recentTexts.empty())
        m_recentTexts.assign(size_t(1) << SmallRecentBits, ~quint64(0));
    const int bits = m_recentTexts.size() == size_t(1) << RecentBits ? RecentBits : SmallRecentBits;
    quint64 &slot = m_recentTexts[size_t(TextHash(text, bytes) >> (64 - bits))];
    if (slot != ~quint64(0)) {
        const QByteArrayView kept = KeptText(m_texts, slot);
        if (kept.size() == bytes && (bytes == 0 || std::memcmp(kept.data(), text, size_t(bytes)) == 0))
            return slot;
    }
    const qint32 length = bytes;
    const qsizetype needed = qsizetype(sizeof length) + bytes;
    if (m_texts.empty() || m_textUsed + needed > m_textRoom) {
        m_textRoom = qMax(needed, TextBlockBytes);
        m_texts.emplace_back(new char[size_t(m_textRoom)]); // filled as it goes, not zeroed
        m_textUsed = 0;
    }
    char *at = m_texts.back().get() + m_textUsed;
    std::memcpy(at, &length, sizeof length);
    if (bytes > 0) // an empty value may come as a null pointer
        std::memcpy(at + sizeof length, text, size_t(bytes));
    const quint64 place = TextPlace(qsizetype(m_texts.size()) - 1, m_textUsed);
    m_textUsed += needed;
    slot = place;
    if (bits == SmallRecentBits && ++m_textsKept == 1 << SmallRecentBits) // a large result: the large table
        m_recentTexts.assign(size_t(1) << RecentBits, ~quint64(0));
    return place;
}

void Recordset::AppendDateTime(const QDateTime &at)
{
    // Stored dates have four-digit years, so the day number is positive.
    AppendWide(DateTimeTag, quint64(at.date().toJulianDay() * MsecsPerDay + at.time().msecsSinceStartOfDay()));
}

void Recordset::Append(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: AppendYesNo(value.toBool()); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: AppendWholeNumber(value.toLongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: AppendNumber(value.toDouble()); return;
    case QMetaType::QDate: AppendDate(value.toDate()); return;
    case QMetaType::QDateTime: AppendDateTime(value.toDateTime()); return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        AppendBytes(bytes.constData(), int(bytes.size()));
        return;
    }
    default:
        if (value.isNull() || !value.isValid()) {
            AppendNull();
            return;
        }
        const QByteArray text = value.toString().toUtf8();
        AppendText(text.constData(), int(text.size()));
    }
}

RowVersion Recordset::Version(int row) const
{
    return row >= 0 && size_t(row) < m_versions.size() ? m_versions[size_t(row)] : 0;
}

void Recordset::SetVersionAfterGap(RowVersion version)
{
    if (m_versions.size() <= size_t(m_rowCount))
        m_versions.resize(size_t(m_rowCount) + 1);
    m_versions[size_t(m_rowCount)] = version;
}

void Recordset::Finished()
{
    std::vector<quint64>().swap(m_recentTexts);
}

QVariant Recordset::Cell(qsizetype at) const
{
    const Block &block = *m_blocks[at / Block::Cells];
    const quint32 cell = block.cells[at % Block::Cells];
    const char tag = block.tags[at % Block::Cells];
    if (tag & Wide) {
        const quint64 value = m_wide[cell / WideBlock::Values]->values[cell % WideBlock::Values];
        switch (tag & ~Wide) {
        case WholeNumberTag: return qint64(value);
        case NumberTag: return std::bit_cast<double>(value);
        case TextTag: return QString::fromUtf8(KeptText(m_texts, value));
        case BytesTag: return KeptText(m_texts, value).toByteArray();
        case DateTag: return QDate::fromJulianDay(qint64(value));
        case DateTimeTag:
            return QDateTime(QDate::fromJulianDay(qint64(value) / MsecsPerDay),
                             QTime::fromMSecsSinceStartOfDay(int(qint64(value) % MsecsPerDay)));
        default: return {};
        }
    }
    const quint64 place = TextPlace(cell >> 16, cell & 0xFFFF); // for a text's cell
    switch (tag) {
    case YesNoTag: return cell != 0;
    case WholeNumberTag: return qint64(qint32(cell));
    case NumberTag: return double(qint32(cell));
    case TextTag: return QString::fromUtf8(KeptText(m_texts, place));
    case BytesTag: return KeptText(m_texts, place).toByteArray();
    case DateTag: return QDate::fromJulianDay(cell);
    default: return {};
    }
}

QVariant Recordset::Value(int row, int index) const
{
    if (row < 0 || row >= m_rowCount || index < 0 || index >= m_names.size())
        return {};
    return Cell(qsizetype(row) * m_names.size() + index);
}

QVariant Recordset::Fields(int index) const
{
    if (index < 0 || index >= m_names.size())
        throw Failure(QStringLiteral("The result has no column number %1.").arg(index));
    if (AtEnd())
        throw Failure(QStringLiteral("No current record."));
    return Cell(qsizetype(m_current) * m_names.size() + index);
}

QVariant Recordset::Fields(const QString &name) const
{
    return Fields(FieldIndex(name));
}

int Recordset::FieldIndex(const QString &name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw Failure(QStringLiteral("The result has no column named '%1'.").arg(name));
}

} // namespace engine
