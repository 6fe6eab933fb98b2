/*
 * Turns values read from the Access file into the bytes the new file will hold, one column at a
 * time. The two table shapes fix the columns, their order and what each one takes;
 * TableReading::Row walks a shape and calls Convert for each column, which either appends the
 * value through a RowWriter or returns a reason that makes the row a bad one. The name lookups at
 * the end tie these shapes to the spelling used in the Access file. Nothing here keeps state
 * between calls apart from the two constant shapes.
 */
#include "importmapping.h"
#include <QDateTime>
#include <QTime>
#include <cmath>

namespace legacy::detail {

// Built once and alive until the program ends, so TableReading can hold a plain reference to it.
// The key must stay first, because the reading takes the row's key from column 0.
const TableSpec &Patients()
{
    static const TableSpec shape{QStringLiteral("PatientProfile"),
                                 {{"ID", Target::Serial},
                                  {"PatientName", Target::Text},
                                  {"PatientFatherName", Target::Text},
                                  {"Age", Target::Number},
                                  {"Gender", Target::YesNo},
                                  {"Married", Target::YesNo},
                                  {"CellNo", Target::Number},
                                  {"City", Target::Text}}};
    return shape;
}

// The id is a Key, not a Serial, so it may exceed 32767. PatientID is a plain WholeNumber and may
// therefore be Null, which a key may not.
const TableSpec &Logs()
{
    static const TableSpec shape{QStringLiteral("LogBook"),
                                 {{"id", Target::Key},
                                  {"PatientID", Target::WholeNumber},
                                  {"Dated", Target::Date},
                                  {"Advices", Target::Text},
                                  {"Status", Target::YesNo},
                                  {"Amount", Target::Number}}};
    return shape;
}

QString TargetName(Target target)
{
    switch (target) {
    case Target::Serial:
    case Target::Key:
    case Target::WholeNumber: return Value::KindName(ValueKind::Integer);
    case Target::Number: return Value::KindName(ValueKind::Double);
    case Target::Text: return Value::KindName(ValueKind::Text);
    case Target::YesNo: return Value::KindName(ValueKind::YesNo);
    case Target::Date: return Value::KindName(ValueKind::Date);
    }
    return {};
}

// A double counts when it has no fraction: 17.0 gives 17, 17.5 gives nothing. NaN fails the
// comparison with itself and infinity fails the size limit, which also keeps the cast to qint64
// within range.
std::optional<qint64> WholeNumber(const Value &value)
{
    if (value.Kind() == ValueKind::Integer)
        return value.ToInteger();
    if (value.Kind() == ValueKind::Double && std::trunc(value.ToDouble()) == value.ToDouble()
        && std::fabs(value.ToDouble()) <= LargestExactWhole)
        return qint64(value.ToDouble());
    return std::nullopt;
}
// Writes the value as the new file stores it, and returns nothing; or
// returns why it cannot be stored unchanged (what was written is then of no
// use). A date with milliseconds is kept to the second, and `roundedFrom`
// and `roundedTo` tell both.
QString Convert(const Value &value, Target target, RowWriter &out, QString &roundedFrom, QString &roundedTo)
{
    const bool key = target == Target::Serial || target == Target::Key;
    // Tested before everything else, since such a value carries its own reason as its text.
    if (value.Kind() == ValueKind::Unrepresentable)
        return value.ToText();
    if (value.IsNull()) {
        if (key)
            return QStringLiteral("the key is Null");
        out.Null();
        return {};
    }
    const auto mismatch = [&] { return QStringLiteral("%1 where %2 belongs").arg(value.Describe(), TargetName(target)); };

    switch (target) {
    case Target::Serial:
    case Target::Key:
    case Target::WholeNumber: {
        const std::optional<qint64> whole = WholeNumber(value);
        if (!whole)
            return mismatch();
        // Only patient keys have this range: 1 and 32767 pass, 0 and 32768 make the row a bad one.
        if (target == Target::Serial && (*whole < 1 || *whole > 32767))
            return QStringLiteral("the serial number %1 is outside 1 to 32767").arg(*whole);
        out.Whole(*whole);
        return {};
    }
    case Target::Number:
        switch (value.Kind()) {
        case ValueKind::Integer:
            if (std::fabs(double(value.ToInteger())) > LargestExactWhole)
                return QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe());
            out.Number(double(value.ToInteger()));
            return {};
        case ValueKind::Double:
            if (!std::isfinite(value.ToDouble()))
                return QStringLiteral("a number that is not finite");
            // -0 is stored as 0: the new file would keep it so anyway.
            out.Number(value.ToDouble() + 0.0);
            return {};
        case ValueKind::Currency: {
            // Stored as a double; kept only when it reads back to the same four decimals.
            const double amount = double(value.ToInteger()) / 10000.0;
            // The integer counts ten-thousandths: 125000 becomes 12.5, and 12.5 times 10000 rounds
            // back to 125000, so it is kept.
            if (std::fabs(amount) >= LargestExactWhole / 10000.0 || std::llround(amount * 10000.0) != value.ToInteger())
                return QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe());
            out.Number(amount);
            return {};
        }
        default: return mismatch();
        }
    case Target::Text:
        if (value.Kind() != ValueKind::Text)
            return mismatch();
        out.Text(value.ToText());
        return {};
    case Target::YesNo:
        if (value.Kind() != ValueKind::YesNo)
            return mismatch();
        out.Whole(value.ToBool() ? 1 : 0);
        return {};
    case Target::Date: {
        if (value.Kind() != ValueKind::Date)
            return mismatch();
        // The new file keeps whole seconds; milliseconds go to the nearest
        // second (down at the very end of the year 9999) and are listed.
        const QTime time = value.TimeOfDay();
        // Validity is tested first because an invalid QTime reports -1 milliseconds, not 0, and
        // would otherwise be taken for a time to round.
        if (!time.isValid() || time.msec() == 0) {
            char text[32];
            out.Latin1(text, quint32(DateText(value.Day(), time, text)));
            return {};
        }
        // UTC has no daylight saving jumps, so adding milliseconds cannot shift the hour.
        const QDateTime exact(value.Day(), time, Qt::UTC);
        // 10:30:07.250 loses 250 ms and stays at 07; 10:30:07.500 gains 500 ms and becomes
        // 10:30:08. Rounding up may cross midnight, so the date is taken from the result as well.
        QDateTime kept = exact.addMSecs(time.msec() >= 500 ? 1000 - time.msec() : -time.msec());
        if (kept.date().year() > 9999)
            kept = exact.addMSecs(-time.msec());
        // 23:59:59.700 rounds up to midnight of the next day, which is passed to DateText as a
        // date without a time.
        const QTime keptTime = kept.time() == QTime(0, 0) ? QTime() : kept.time();
        roundedTo = DateText(kept.date(), keptTime);
        // A non-empty roundedFrom is what tells TableReading::Row to list the value.
        roundedFrom = DateText(value.Day(), time) + time.toString(u".zzz");
        out.Latin1(roundedTo.toLatin1().constData(), quint32(roundedTo.size()));
        return {};
    }
    }
    return mismatch();
}

// Table and column names match without regard to letter case, as in Access.
int IndexOfName(const QStringList &names, const QString &wanted)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    // TableReading::Columns turns this into a Failure when a needed column is absent.
    return -1;
}

// Gives the name as the file spells it, or an empty string when no name matches, which
// ClinicTables tests for.
QString FindTable(const QStringList &names, const QString &wanted)
{
    const int index = IndexOfName(names, wanted);
    return index < 0 ? QString() : names[index];
}

} // namespace legacy::detail
