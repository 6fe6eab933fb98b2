/*
 * Sorts values and declared column types into a few kinds, and turns a value into the kind its
 * column needs before it is written. ToColumnKind is the centre: it asks KindOf what the value is,
 * then picks the conversion by the pair of kinds. Values that do not convert end in a thrown
 * Failure whose message quotes the value and the column. The date functions handle the stored text
 * form of a date, one writing it and one reading it. Nothing here keeps state between calls.
 */
#include "values.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include <QDateTime>
#include <cmath>

namespace engine {

// The first match wins, on any part of the upper-cased name, so lengths and precisions do no harm:
// "varchar(20)" gives Text and "DECIMAL(10,2)" gives Number. Adding a word means checking that no
// earlier test already catches it.
Kind KindOfDeclaredType(const char *declared)
{
    if (!declared)
        return Kind::Null;
    const QByteArray type = QByteArray(declared).toUpper();
    if (type.contains("BOOL") || type.contains("BIT") || type.contains("YESNO"))
        return Kind::YesNo;
    if (type.contains("DATE") || type.contains("TIME"))
        return Kind::Date;
    if (type.contains("INT") || type.contains("COUNTER"))
        return Kind::WholeNumber;
    if (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT") || type.contains("MEMO"))
        return Kind::Text;
    if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB") || type.contains("NUM")
        || type.contains("DEC") || type.contains("CURRENCY") || type.contains("MONEY"))
        return Kind::Number;
    return Kind::Null; // no declared kind: the value's own storage class decides
}

// A QDateTime at midnight gives the same text as the plain QDate of that day, so both forms of one
// day compare equal once stored. Milliseconds are dropped.
QString DateStorageText(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(u"yyyy-MM-dd");
        return dt.toString(u"yyyy-MM-dd hh:mm:ss");
    }
    return value.toDate().toString(u"yyyy-MM-dd");
}

bool IsValidDate(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime().isValid() : value.toDate().isValid();
}

// The caller must supply at least length readable bytes. The results count only when it returns
// true, because julianDay is already set when the time part is refused.
bool ReadStoredDay(const unsigned char *s, int length, qint64 &julianDay, int &msecs)
{
    // Two digits from k on, or -1; the lengths are checked before.
    auto two = [s](int k) {
        // A character below '0' wraps round to a huge unsigned number, so the one test against 9
        // refuses characters on both sides of the digits.
        const unsigned high = s[k] - unsigned('0'), low = s[k + 1] - unsigned('0');
        return high <= 9 && low <= 9 ? int(high * 10 + low) : -1;
    };
    if (length < 10 || s[4] != '-' || s[7] != '-')
        return false;
    const int century = two(0), decade = two(2), month = two(5), day = two(8);
    const int year = century * 100 + decade;
    // QDate's calendar, the proleptic Gregorian one, which has no year 0.
    if (century < 0 || decade < 0 || year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // By this rule 2000 is a leap year and 1900 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (day > Days[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    // The Julian day number of a Gregorian date (all years here are positive).
    const int a = (14 - month) / 12;
    // The year is counted from March, which puts the leap day last: January and February become
    // months 10 and 11 of the year before. For 2000-01-01, a is 1, y is 6799 and m is 10, which
    // gives day 2451545.
    const qint64 y = year + 4800 - a, m = month + 12 * a - 3;
    julianDay = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    msecs = 0;
    if (length == 10)
        return true;
    if ((length != 16 && length != 19) || (s[10] != ' ' && s[10] != 'T') || s[13] != ':')
        return false;
    // Sixteen characters hold hours and minutes only, so the seconds stay 0.
    const int hour = two(11), minute = two(14), second = length == 19 && s[16] == ':' ? two(17) : 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    // 13:45:30 gives 49530000; the largest result, 86399000, fits an int.
    msecs = ((hour * 60 + minute) * 60 + second) * 1000;
    return true;
}

namespace {

// Text is quoted so that a message tells the text '12' from the number 12.
QString ShownValue(const QVariant &value)
{
    if (KindOf(value) == Kind::Text)
        return u'\'' + value.toString() + u'\'';
    return text::CellText(value);
}

// It never returns, which is why the switch cases that end in a call to it need no break.
[[noreturn]] void Mismatch(const QVariant &value, const char *what, const QString &column)
{
    throw Failure(QStringLiteral("Data type mismatch: %1 is not %2 for the column %3.")
                      .arg(ShownValue(value), QLatin1String(what), column));
}

// Stops infinities and NaN before they reach a column; a finite number comes back unchanged.
double FiniteNumber(double number, const QVariant &value, const QString &column)
{
    if (!std::isfinite(number))
        throw Failure(QStringLiteral("Overflow: %1 is too large for the column %2.").arg(ShownValue(value), column));
    return number;
}

} // namespace

QVariant ToColumnKind(const QVariant &value, Kind kind, const QString &column)
{
    const Kind own = KindOf(value);
    if (own == Kind::Null || kind == Kind::Null)
        return value;
    // An invalid date is written as null instead of raising a mismatch.
    if (own == Kind::Date && !IsValidDate(value))
        return {};
    switch (kind) {
    case Kind::Text:
        switch (own) {
        case Kind::WholeNumber: return QString::number(value.toLongLong());
        case Kind::Number: return text::NumberText(value.toDouble());
        default: return text::TextOf(value);
        }
    case Kind::Number:
    case Kind::WholeNumber: {
        double number = 0;
        switch (own) {
        // True becomes -1, as in Jet, not 1.
        case Kind::YesNo: number = value.toBool() ? -1 : 0; break;
        case Kind::WholeNumber:
            // Integers bypass double, which is exact only up to 2^53: 9007199254740993 would come
            // out one lower. A ULongLong can exceed qint64, so it goes on to the range check
            // below.
            if (kind == Kind::WholeNumber && value.metaType().id() != QMetaType::ULongLong)
                return qint64(value.toLongLong());
            number = value.toDouble();
            break;
        case Kind::Number: number = value.toDouble(); break;
        case Kind::Text: {
            const auto read = text::ReadNumber(value.toString());
            if (!read)
                Mismatch(value, "a number", column);
            number = *read;
            break;
        }
        default: Mismatch(value, "a number", column);
        }
        number = FiniteNumber(number, value, column);
        if (kind == Kind::Number)
            return number;
        // 2.5 becomes 2 and 3.5 becomes 4.
        const double whole = std::nearbyint(number); // ties to even in the default rounding mode
        // The lower bound, -2^63, is itself allowed, while 2^63 is the first value too large. The
        // check must come before the cast, which is undefined outside this range.
        if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
            throw Failure(
                QStringLiteral("Overflow: %1 does not fit the whole-number column %2.").arg(ShownValue(value), column));
        return qint64(whole);
    }
    case Kind::YesNo:
        switch (own) {
        case Kind::YesNo: return value.toBool();
        case Kind::WholeNumber:
        // Any number but zero means yes, so both -1 and 0.5 are true.
        case Kind::Number: return value.toDouble() != 0;
        case Kind::Text: {
            // The words are tried before numbers, in any letter case; "-1" then reads as true and
            // "0" as false.
            const QString text = value.toString().trimmed();
            for (const char *yes : {"True", "Yes", "On"})
                if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                    return true;
            for (const char *no : {"False", "No", "Off"})
                if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                    return false;
            if (const auto read = text::ReadNumber(text))
                return *read != 0;
            Mismatch(value, "a yes/no value", column);
        }
        default: Mismatch(value, "a yes/no value", column);
        }
    case Kind::Date:
        switch (own) {
        case Kind::Date: return value;
        case Kind::Text: {
            const auto read = text::ReadDateTime(value.toString());
            if (!read || !read->isValid())
                Mismatch(value, "a date", column);
            // A time of midnight is dropped, so text naming only a day yields a QDate.
            if (read->time() == QTime(0, 0))
                return read->date();
            return *read;
        }
        default: Mismatch(value, "a date", column);
        }
    case Kind::Null: break;
    }
    return value;
}

// Turns 'near "x": syntax error' into 'Near "x": syntax error.'; empty text becomes a lone full
// stop.
QString Sentence(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

// Only an invalid variant or a nullptr counts as Null: a null QString is still Text. Types not
// listed also fall under Text.
Kind KindOf(const QVariant &value)
{
    if (!value.isValid())
        return Kind::Null;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr: return Kind::Null;
    case QMetaType::Bool: return Kind::YesNo;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar: return Kind::WholeNumber;
    case QMetaType::Double:
    case QMetaType::Float: return Kind::Number;
    case QMetaType::QDate:
    case QMetaType::QDateTime: return Kind::Date;
    default: return Kind::Text;
    }
}

} // namespace engine
