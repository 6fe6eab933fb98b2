#include "pgvalues.h"
#include "libpq.h"
#include "values.h"
#include <charconv>
#include <cmath>
#include <string_view>

namespace engine {

Oid OidOfKind(Kind kind)
{
    switch (kind) {
    case Kind::YesNo: return BoolOid;
    case Kind::WholeNumber: return Int8Oid;
    case Kind::Number: return Float8Oid;
    case Kind::Text: return TextOid;
    case Kind::Date: return TimestampOid;
    case Kind::Null: break;
    }
    return 0; // the server infers it from where the parameter stands
}

std::optional<QByteArray> ParameterText(const QVariant &value)
{
    switch (KindOf(value)) {
    case Kind::Null: return std::nullopt;
    case Kind::YesNo: return value.toBool() ? "1" : "0";
    case Kind::WholeNumber: return QByteArray::number(value.toLongLong());
    case Kind::Number: return QByteArray::number(value.toDouble(), 'g', 17);
    case Kind::Date:
        if (!IsValidDate(value))
            return std::nullopt;
        return DateStorageText(value).toUtf8();
    case Kind::Text: return value.toString().toUtf8();
    }
    return std::nullopt;
}

namespace {

// Powers of ten a double holds exactly.
constexpr double ExactTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

} // namespace

double ReadDouble(const char *text, int length)
{
    // Most stored numbers (ages, telephone numbers, amounts) have at most 15
    // digits and no exponent: their digits as a whole number, exact in a
    // double, divided by an exact power of ten is rounded once, so it is the
    // very double from_chars reads, at a fraction of its cost.
    {
        int i = text[0] == '-' ? 1 : 0, digits = 0, decimals = -1;
        qint64 whole = 0;
        for (; i < length; ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                whole = whole * 10 + (c - '0');
                ++digits;
                if (decimals >= 0)
                    ++decimals;
            } else if (c == '.' && decimals < 0) {
                decimals = 0;
            } else {
                break;
            }
        }
        if (i == length && digits > 0 && digits <= 15) {
            const double value = decimals > 0 ? double(whole) / ExactTens[decimals] : double(whole);
            return text[0] == '-' ? -value : value;
        }
    }
    const std::string_view number(text, size_t(length));
    if (number == "NaN")
        return std::nan("");
    if (number == "Infinity" || number == "-Infinity")
        return number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    double value = 0;
    std::from_chars(text, text + length, value);
    return value;
}

bool ReadWhole(const char *text, int length, qint64 &value)
{
    // Up to 18 digits cannot overflow; longer ones are left to from_chars.
    const int sign = length > 0 && text[0] == '-' ? 1 : 0;
    if (length > sign && length - sign <= 18) {
        qint64 whole = 0;
        for (int i = sign; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            whole = whole * 10 + (text[i] - '0');
        }
        value = sign ? -whole : whole;
        return true;
    }
    const auto [end, error] = std::from_chars(text, text + length, value);
    return error == std::errc() && end == text + length;
}

void AppendValue(Recordset &rs, const PGresult *result, int row, int column, Oid type)
{
    if (PQgetisnull(result, row, column)) {
        rs.AppendNull();
        return;
    }
    const char *text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    qint64 whole = 0;
    switch (type) {
    case BoolOid: rs.AppendYesNo(text[0] == 't'); return;
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        ReadWhole(text, length, whole);
        rs.AppendWholeNumber(whole);
        return;
    case Float4Oid:
    case Float8Oid: rs.AppendNumber(ReadDouble(text, length)); return;
    case NumericOid:
        // SUM of whole numbers is a whole number, as on the file.
        if (ReadWhole(text, length, whole))
            rs.AppendWholeNumber(whole);
        else
            rs.AppendNumber(QByteArray::fromRawData(text, length).toDouble());
        return;
    case DateOid:
    case TimestampOid:
    case TimestampTzOid: {
        const int shown = type == TimestampTzOid ? qMin(length, 19) : length;
        // A day, or a day and its time of day; anything else is kept as text.
        qint64 day = 0;
        int msecs = 0;
        if (ReadStoredDay(reinterpret_cast<const unsigned char *>(text), shown, day, msecs)) {
            rs.AppendDay(day, msecs);
            return;
        }
        break;
    }
    default: break;
    }
    rs.AppendText(text, length);
}

} // namespace engine
