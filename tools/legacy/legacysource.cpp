#include "legacysource.h"
#include <cstdio>
#include <cstring>

namespace legacy {

Value::Value(ValueKind kind, qint64 integer, double real, QString text)
    : m_kind(kind), m_integer(integer), m_real(real), m_text(std::move(text))
{
}

Value Value::YesNo(bool value)
{
    return Value(ValueKind::YesNo, value ? 1 : 0);
}

Value Value::Integer(qint64 value)
{
    return Value(ValueKind::Integer, value);
}

Value Value::Double(double value)
{
    return Value(ValueKind::Double, 0, value);
}

Value Value::Currency(qint64 tenThousandths)
{
    return Value(ValueKind::Currency, tenThousandths);
}

Value Value::Text(QString value)
{
    return Value(ValueKind::Text, 0, 0, std::move(value));
}

Value Value::Date(QDate day, QTime time)
{
    Value v(ValueKind::Date);
    v.m_day = day;
    // Midnight is a day without a time of day, as Access shows it.
    if (time.isValid() && time != QTime(0, 0))
        v.m_time = time;
    return v;
}

Value Value::Unrepresentable(QString reason)
{
    return Value(ValueKind::Unrepresentable, 0, 0, std::move(reason));
}

QString Value::KindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Null: return QStringLiteral("Null");
    case ValueKind::YesNo: return QStringLiteral("a yes/no value");
    case ValueKind::Integer: return QStringLiteral("a whole number");
    case ValueKind::Double: return QStringLiteral("a number");
    case ValueKind::Currency: return QStringLiteral("a currency amount");
    case ValueKind::Text: return QStringLiteral("a text");
    case ValueKind::Date: return QStringLiteral("a date");
    case ValueKind::Unrepresentable: return QStringLiteral("an unreadable value");
    }
    return {};
}

QString Value::Describe() const
{
    QString shown;
    switch (m_kind) {
    case ValueKind::Null: return KindName(m_kind);
    case ValueKind::Unrepresentable: return m_text;
    case ValueKind::YesNo: shown = m_integer ? "True" : "False"; break;
    case ValueKind::Integer: shown = QString::number(m_integer); break;
    case ValueKind::Double: shown = QString::number(m_real, 'g', 15); break;
    case ValueKind::Currency: shown = CurrencyText(m_integer); break;
    case ValueKind::Date: shown = DateText(m_day, m_time); break;
    case ValueKind::Text: {
        constexpr int Shown = 40;
        shown = '"' + (m_text.size() > Shown ? m_text.left(Shown) + "..." : m_text) + '"';
        break;
    }
    }
    return KindName(m_kind) + " (" + shown + ')';
}

QString CurrencyText(qint64 tenThousandths)
{
    // Through unsigned arithmetic so that the smallest value has a magnitude.
    const quint64 magnitude = tenThousandths < 0 ? 0 - quint64(tenThousandths) : quint64(tenThousandths);
    return QStringLiteral("%1%2.%3")
        .arg(tenThousandths < 0 ? "-" : "")
        .arg(magnitude / 10000)
        .arg(magnitude % 10000, 4, 10, QChar('0'));
}

QString DateText(QDate day, QTime time)
{
    char text[32];
    const int length = DateText(day, time, text);
    return QString::fromLatin1(text, length);
}

int DateText(QDate day, QTime time, char *text)
{
    // Formatted by hand: this runs for every date of an import.
    return time.isValid() ? std::snprintf(text, 32, "%04d-%02d-%02d %02d:%02d:%02d", day.year(), day.month(), day.day(),
                                          time.hour(), time.minute(), time.second())
                          : std::snprintf(text, 32, "%04d-%02d-%02d", day.year(), day.month(), day.day());
}

void LegacySource::ReadRows(const QString &name, RowSink &sink)
{
    Table table = ReadTable(name);
    sink.Columns(table.name, table.columns);
    const bool stored = table.fingerprints.size() == table.rows.size();
    for (size_t r = 0; r < table.rows.size(); ++r)
        sink.Row(table.rows[r], stored ? std::optional<quint64>(table.fingerprints[r]) : std::nullopt);
}

quint64 RowFingerprint(const unsigned char *bytes, size_t size)
{
    // FNV-1a over eight bytes at a time, each step folding the high bits
    // down: any change in a row's bytes shows, at little cost.
    quint64 hash = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 1099511628211ull;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash ^ size;
}

} // namespace legacy
