#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <vector>

// What the import reads from an old Access file: tables of rows of typed
// values. The reader behind it is mdbtools (MdbSource); tests feed rows they
// build themselves through the same interface.
namespace legacy {

enum class ValueKind { Null, YesNo, Integer, Double, Currency, Text, Date, Unrepresentable };

// One cell. Currency is kept exactly, in ten-thousandths; a date keeps its
// time of day only when it has one. A cell the reader could not decode
// faithfully is Unrepresentable and carries the reason.
class Value
{
public:
    Value() = default; // Null

    static Value YesNo(bool value);
    static Value Integer(qint64 value);
    static Value Double(double value);
    static Value Currency(qint64 tenThousandths);
    static Value Text(QString value);
    static Value Date(QDate day, QTime time = {});
    static Value Unrepresentable(QString reason);

    ValueKind Kind() const { return m_kind; }
    bool IsNull() const { return m_kind == ValueKind::Null; }
    bool ToBool() const { return m_integer != 0; }
    qint64 ToInteger() const { return m_integer; } // also the Currency ten-thousandths
    double ToDouble() const { return m_real; }
    const QString &ToText() const { return m_text; } // also the Unrepresentable reason
    QDate Day() const { return m_day; }
    QTime TimeOfDay() const { return m_time; } // invalid when the date has none
    bool HasTime() const { return m_time.isValid(); }

    // "a text", "a number", ... for messages.
    static QString KindName(ValueKind kind);
    // The kind and the value, for messages: a text ("abc"), a date (1974-09-21).
    QString Describe() const;

    bool operator==(const Value &other) const = default;

private:
    explicit Value(ValueKind kind, qint64 integer = 0, double real = 0, QString text = {});

    // The time beside the kind, where it fills what would be padding: a
    // table holds a value for every cell.
    ValueKind m_kind = ValueKind::Null;
    QTime m_time;
    qint64 m_integer = 0;
    double m_real = 0;
    QString m_text;
    QDate m_day;
};

// The currency text with its four decimals: 3.5000, -0.0125.
QString CurrencyText(qint64 tenThousandths);
// The date as the new file stores it: yyyy-MM-dd, with " hh:mm:ss" when
// there is a time of day.
QString DateText(QDate day, QTime time);
// The same into `text` (room for 32 characters); returns its length.
int DateText(QDate day, QTime time, char *text);

struct Table
{
    QString name; // as the file spells it
    QStringList columns;
    std::vector<std::vector<Value>> rows; // each row has one value per column
    // For each row, a fingerprint of the stored bytes it was decoded from;
    // empty when the source has no stored form.
    std::vector<quint64> fingerprints;
};

// A live row as a walk of the stored pages finds it, apart from the reader:
// its key (absent when Null or not a whole number) and the fingerprint of
// its stored bytes.
struct StoredRow
{
    std::optional<qint64> key;
    quint64 fingerprint = 0;
};

struct StoredRows
{
    std::vector<StoredRow> rows;
    qint64 declaredCount = 0; // the row count the table's definition gives
    // The counter the table's definition keeps for the key when it is an
    // AutoNumber: the last number Access gave, deleted rows' included.
    std::optional<qint64> autoNumber;
    // The largest key of any row on the table's pages, deleted ones included.
    std::optional<qint64> largestKeyInPages;
};

// The fingerprint both walks give to a row's stored bytes.
quint64 RowFingerprint(const unsigned char *bytes, size_t size);

// Takes the rows of a table one at a time, as they are read.
class RowSink
{
public:
    virtual ~RowSink() = default;
    // Before the first row: the table's name as the file spells it, and its columns.
    virtual void Columns(const QString &table, const QStringList &columns) = 0;
    // The number of rows the table says it holds, when the source knows it.
    virtual void Expect(size_t rows) { Q_UNUSED(rows); }
    // One row, one value per column; the sink may take the values. The
    // fingerprint of its stored bytes is absent when the source has no stored form.
    virtual void Row(std::vector<Value> &values, std::optional<quint64> fingerprint) = 0;
};

class LegacySource
{
public:
    virtual ~LegacySource() = default;
    // The file, for messages.
    virtual QString Describe() const = 0;
    // The user tables, as the file spells their names.
    virtual QStringList TableNames() = 0;
    // Every row of a table, read from the file each time. Throws Failure.
    virtual Table ReadTable(const QString &name) = 0;
    // The same rows handed over one at a time, without holding the table;
    // by default through ReadTable. Throws Failure, and whatever the sink throws.
    virtual void ReadRows(const QString &name, RowSink &sink);
    // The live rows of a table found by a second walk that shares nothing
    // with ReadTable but the reading of pages, for the import to check the
    // reader against; nothing when the source has no stored pages.
    virtual std::optional<StoredRows> WalkStoredRows(const QString &, const QString &keyColumn)
    {
        Q_UNUSED(keyColumn);
        return std::nullopt;
    }
};

} // namespace legacy
