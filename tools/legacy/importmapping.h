#pragma once
// The clinic's two tables as the new file has them, and each value mapped
// onto a column of the new file as it stores it.
#include "legacysource.h"
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace legacy::detail {

// What a column of the new file takes.
enum class Target { Serial, Key, WholeNumber, Number, Text, YesNo, Date };

struct ColumnSpec
{
    QString name;
    Target target;
};

// The first column is the table's key.
struct TableSpec
{
    QString name;
    std::vector<ColumnSpec> columns;
};

// Whole numbers beyond this lose digits as doubles.
constexpr double LargestExactWhole = 9007199254740992.0; // 2^53

// How the new file stores a value.
enum class Stored : unsigned char { Null, Whole, Number, Text };

// Bytes that grow without being cleared first: a text is encoded into room
// for its longest form, and only what is written is touched.
class ByteBlock
{
public:
    size_t size() const { return m_size; }
    const char *data() const { return m_data.get(); }
    // Room for `more` bytes after the end, for Add to count.
    char *Room(size_t more)
    {
        if (m_size + more > m_capacity)
            Reserve(std::max(m_size + more, 2 * m_capacity));
        return m_data.get() + m_size;
    }
    void Add(size_t written) { m_size += written; }
    void Append(const void *bytes, size_t size)
    {
        std::memcpy(Room(size), bytes, size);
        m_size += size;
    }
    void Truncate(size_t size) { m_size = size; }
    void Reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size > 0)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity;
    }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The values of a row as the new file stores them, one after another: a
// kind, then eight bytes for a whole number or a number, or a length and
// the UTF-8 bytes of a text. Texts are encoded once, bound to the insert
// from here and compared with the new file from here.
class RowWriter
{
public:
    RowWriter(ByteBlock &bytes, QStringEncoder &utf8) : m_bytes(bytes), m_utf8(utf8) {}

    void Null()
    {
        const char kind = char(Stored::Null);
        m_bytes.Append(&kind, 1);
    }
    void Whole(qint64 value) { Put(Stored::Whole, &value, sizeof value); }
    void Number(double value) { Put(Stored::Number, &value, sizeof value); }
    void Text(QStringView text)
    {
        // At most three bytes for each UTF-16 unit.
        char *const at = m_bytes.Room(1 + sizeof(quint32) + 3 * size_t(text.size()));
        char *const begin = at + 1 + sizeof(quint32);
        const quint32 size = quint32(m_utf8.appendToBuffer(begin, text) - begin);
        at[0] = char(Stored::Text);
        std::memcpy(at + 1, &size, sizeof size);
        m_bytes.Add(1 + sizeof size + size);
    }
    void Latin1(const char *text, quint32 size)
    {
        const quint32 length = size;
        Put(Stored::Text, &length, sizeof length);
        m_bytes.Append(text, size);
    }

private:
    void Put(Stored kind, const void *data, size_t size)
    {
        char *const at = m_bytes.Room(1 + size);
        at[0] = char(kind);
        std::memcpy(at + 1, data, size);
        m_bytes.Add(1 + size);
    }

    ByteBlock &m_bytes;
    QStringEncoder &m_utf8;
};

// One value written by RowWriter.
struct StoredValue
{
    Stored kind = Stored::Null;
    qint64 whole = 0;
    double number = 0;
    const char *text = nullptr; // UTF-8, not terminated
    quint32 size = 0;

    // Reads the value at `at`; returns where the next one starts.
    const char *Read(const char *at)
    {
        kind = Stored(*at++);
        switch (kind) {
        case Stored::Null: break;
        case Stored::Whole:
            std::memcpy(&whole, at, sizeof whole);
            at += sizeof whole;
            break;
        case Stored::Number:
            std::memcpy(&number, at, sizeof number);
            at += sizeof number;
            break;
        case Stored::Text:
            std::memcpy(&size, at, sizeof size);
            text = at + sizeof size;
            at = text + size;
            break;
        }
        return at;
    }

    // As the engine hands values over, for messages.
    QVariant ToVariant() const
    {
        switch (kind) {
        case Stored::Whole: return QVariant::fromValue<qint64>(whole);
        case Stored::Number: return number;
        case Stored::Text: return QString::fromUtf8(text, qsizetype(size));
        case Stored::Null: break;
        }
        return {};
    }
};

const TableSpec &Patients();
const TableSpec &Logs();
QString TargetName(Target target);
std::optional<qint64> WholeNumber(const Value &value);

// Writes the value as the new file stores it, and returns nothing; or
// returns why it cannot be stored unchanged (what was written is then of no
// use). A date with milliseconds is kept to the second, and `roundedFrom`
// and `roundedTo` tell both.
QString Convert(const Value &value, Target target, RowWriter &out, QString &roundedFrom, QString &roundedTo);

// Table and column names match without regard to letter case, as in Access.
int IndexOfName(const QStringList &names, const QString &wanted);
QString FindTable(const QStringList &names, const QString &wanted);

} // namespace legacy::detail
