#include "recordset.h"
#include <bit>
#include <climits>
#include <optional>
#include <cstring>

namespace engine {

namespace {

// How a cell is kept: what it becomes when read. A cell holds four bytes;
// a value that needs eight (a large whole number, a fraction, a moment, a
// text far into a huge result) is kept apart, the cell holding where, and
// its tag marked Wide.
enum Tag : char { NullTag, YesNoTag, WholeNumberTag, NumberTag, TextTag, BytesTag, DateTag, DateTimeTag, Wide = 0x10 };

constexpr qint64 MsecsPerDay = 86400000;

// Texts are kept in blocks of this size (a longer text in one of its own);
// where a text lies is its block's number and its place in the block.
constexpr qsizetype TextBlockBytes = 64 * 1024;

quint64 TextPlace(qsizetype block, qsizetype offset)
{
    return (quint64(block) << 32) | quint64(offset);
}

QByteArrayView KeptText(const std::vector<QByteArray> &blocks, quint64 place)
{
    const char *at = blocks[place >> 32].constData() + (place & 0xFFFFFFFFu);
    qint32 length;
    std::memcpy(&length, at, sizeof length);
    return QByteArrayView(at + sizeof length, length);
}

// A text's place in four bytes, while its block's number and its place in
// the block each fit in sixteen bits (a result under 4 GiB of text).
std::optional<quint32> ShortPlace(quint64 place)
{
    const quint64 block = place >> 32, offset = place & 0xFFFFFFFFu;
    if (block > 0xFFFF || offset > 0xFFFF)
        return std::nullopt;
    return quint32((block << 16) | offset);
}

quint64 LongPlace(quint32 cell)
{
    return TextPlace(cell >> 16, cell & 0xFFFF);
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

Recordset::Recordset(QStringList names)
    : m_names(std::move(names))
{
}

Recordset::~Recordset() = default;

Recordset::Recordset(QStringList names, const QVector<QVariantList> &rows)
    : m_names(std::move(names))
{
    for (const QVariantList &row : rows) {
        for (int c = 0; c < m_names.size(); ++c)
            Append(row.value(c));
        EndRow();
    }
    Finished();
}

void Recordset::AppendCell(char tag, quint32 cell)
{
    const qsizetype place = m_cellCount % Block::Cells;
    if (place == 0)
        m_blocks.push_back(std::unique_ptr<Block>(new Block)); // filled as it goes, not zeroed
    m_blocks.back()->cells[place] = cell;
    m_blocks.back()->tags[place] = tag;
    ++m_cellCount;
}

void Recordset::AppendWide(char tag, quint64 value)
{
    const qsizetype place = m_wideCount % WideBlock::Values;
    if (place == 0)
        m_wide.push_back(std::unique_ptr<WideBlock>(new WideBlock));
    m_wide.back()->values[place] = value;
    AppendCell(char(tag | Wide), quint32(m_wideCount++));
}

quint64 Recordset::WideValue(quint32 index) const
{
    return m_wide[index / WideBlock::Values]->values[index % WideBlock::Values];
}

// A repeated text (a city, a common name, the same advice) is kept once. The
// table of recent texts is lossy on purpose: bounded, a newer text taking an
// older one's slot, so that a result of distinct texts costs no more than it.
quint64 Recordset::KeepText(const char *text, int bytes)
{
    if (m_recentTexts.isEmpty())
        m_recentTexts.fill(~quint64(0), 4096);
    const QByteArrayView view(text, bytes);
    quint64 &slot = m_recentTexts[qsizetype(qHash(view) & (m_recentTexts.size() - 1))];
    if (slot != ~quint64(0) && KeptText(m_texts, slot) == view)
        return slot;
    const qint32 length = bytes;
    const qsizetype needed = qsizetype(sizeof length) + bytes;
    if (m_texts.empty() || m_texts.back().size() + needed > m_texts.back().capacity()) {
        m_texts.emplace_back();
        m_texts.back().reserve(qMax(needed, TextBlockBytes));
    }
    QByteArray &block = m_texts.back();
    slot = TextPlace(qsizetype(m_texts.size()) - 1, block.size());
    block.append(reinterpret_cast<const char *>(&length), sizeof length);
    block.append(text, bytes);
    return slot;
}

void Recordset::AppendNull() { AppendCell(NullTag, 0); }
void Recordset::AppendYesNo(bool value) { AppendCell(YesNoTag, value ? 1 : 0); }

void Recordset::AppendWholeNumber(qint64 value)
{
    if (value >= INT32_MIN && value <= INT32_MAX)
        AppendCell(WholeNumberTag, quint32(qint32(value)));
    else
        AppendWide(WholeNumberTag, quint64(value));
}

void Recordset::AppendNumber(double value)
{
    // An amount or an age is mostly a whole number: kept short when the
    // whole number gives back exactly the same double (not for -0.0).
    if (value >= INT32_MIN && value <= INT32_MAX
        && std::bit_cast<quint64>(double(qint32(value))) == std::bit_cast<quint64>(value))
        AppendCell(NumberTag, quint32(qint32(value)));
    else
        AppendWide(NumberTag, std::bit_cast<quint64>(value));
}

void Recordset::AppendPlace(char tag, quint64 place)
{
    if (const auto cell = ShortPlace(place))
        AppendCell(tag, *cell);
    else
        AppendWide(tag, place);
}

void Recordset::AppendText(const char *utf8, int bytes) { AppendPlace(TextTag, KeepText(utf8, bytes)); }
void Recordset::AppendBytes(const char *data, int bytes) { AppendPlace(BytesTag, KeepText(data, bytes)); }
void Recordset::AppendDate(QDate date) { AppendCell(DateTag, quint32(qint32(date.toJulianDay()))); }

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

void Recordset::SetVersion(RowVersion version)
{
    if (m_versions.size() <= size_t(m_rowCount))
        m_versions.resize(size_t(m_rowCount) + 1);
    m_versions[size_t(m_rowCount)] = version;
}

void Recordset::Finished()
{
    m_recentTexts = {};
}

QVariant Recordset::Cell(qsizetype at) const
{
    const Block &block = *m_blocks[at / Block::Cells];
    const quint32 cell = block.cells[at % Block::Cells];
    const char tag = block.tags[at % Block::Cells];
    if (tag & Wide) {
        const quint64 value = WideValue(cell);
        switch (tag & ~Wide) {
        case WholeNumberTag: return qint64(value);
        case NumberTag: return std::bit_cast<double>(value);
        case TextTag: return QString::fromUtf8(KeptText(m_texts, value));
        case BytesTag: return KeptText(m_texts, value).toByteArray();
        case DateTimeTag:
            return QDateTime(QDate::fromJulianDay(qint64(value) / MsecsPerDay),
                             QTime::fromMSecsSinceStartOfDay(int(qint64(value) % MsecsPerDay)));
        default: return {};
        }
    }
    switch (tag) {
    case YesNoTag: return cell != 0;
    case WholeNumberTag: return qint64(qint32(cell));
    case NumberTag: return double(qint32(cell));
    case TextTag: return QString::fromUtf8(KeptText(m_texts, LongPlace(cell)));
    case BytesTag: return KeptText(m_texts, LongPlace(cell)).toByteArray();
    case DateTag: return QDate::fromJulianDay(qint32(cell));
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
