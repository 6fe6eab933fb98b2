#pragma once
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

// Conversions between the texts in the windows and the values in the
// database. Everything follows the current default QLocale (the user's
// locale unless a test pins another with QLocale::setDefault).
//
// Values travel as QVariant: an invalid QVariant is Null; bool is yes/no;
// qint64 (or int) a whole number; double a number; QString a text; QDate a
// calendar day; QDateTime a day with a time of day.
namespace text {

// Every decimal digit of any script (Arabic-Indic, Extended Arabic-Indic as
// Urdu and Persian keyboards give, Devanagari, Adlam ...) as its ASCII digit;
// the one reading of digits behind every number a box takes.
QString AsciiDigits(const QString &text);

// The locale's decimal mark, when the text reads as a number only with that
// mark in place of the one typed ("12.5" under de_DE); else empty.
QString DecimalMarkHint(const QString &text);

// The leading numeric part of a text, as BASIC's Val reads it: blanks, tabs
// and line feeds anywhere are skipped; an optional sign, digits, a decimal
// point (always '.') and an exponent (E or D); "&H" and "&O" introduce
// hexadecimal and octal digits. 0 when the text starts with no number.
double LeadingNumber(const QString &text);

// Rounds to a whole number with ties to even, and fails with an "Overflow"
// description when the result does not fit.
qint16 ToInt16(double value);
qint32 ToInt32(double value);

// The numeric value of a text: LeadingNumber rounded to a 16-bit (or 32-bit)
// signed integer, ties to even. Throws Failure("Overflow ...") outside the range.
qint16 NumericValue16(const QString &text);
qint32 NumericValue32(const QString &text);

// Whether the text (leading and trailing blanks ignored) reads as a number
// under the locale, and its value. Accepts the locale's decimal and group
// separators, a sign, an exponent, and whole "&H1F" / "&O17" texts; where the
// locale's decimal mark is not ASCII, "." also stands for it, and so does the
// Urdu full stop (U+06D4), which in a number can mean nothing else. Digits of
// any script read as AsciiDigits reads them. Empty or blank
// text, infinities and NaN read as nothing.
std::optional<double> ReadNumber(const QString &text);
inline bool ReadsAsNumber(const QString &text)
{
    return ReadNumber(text).has_value();
}

// Whether the text reads as a date, and its value. Accepted: the locale's
// short date form (two- or four-digit year), "dd-MMM-yyyy" with the locale's
// or the English month abbreviations (or full names), ISO yyyy-mm-dd, and
// full month names ("15 March 2014", "March 15, 2014"). Two-digit years
// 30..99 are 1930..1999, 00..29 are 2000..2029. A time of day after the date
// ("3/15/2014 10:30:00", "10:30 PM") gives that time; otherwise midnight.
// A time without a date, a bare number and a day that does not exist read as
// nothing.
std::optional<QDateTime> ReadDateTime(const QString &text);
std::optional<QDate> ReadDate(const QString &text);
inline bool ReadsAsDate(const QString &text)
{
    return ReadDateTime(text).has_value();
}

// The locale's short date format with the year widened to four digits
// ("M/d/yyyy" for en_US, "dd.MM.yyyy" for de_DE), so that a date shown in a
// list reads back as the same day.
QString ShortDateFormat(const QLocale &locale = QLocale());

// A number as the default number-to-text conversion gives it: up to 15
// significant digits, the locale's decimal separator, a minus sign, no
// grouping ("1500", "12.5" / "12,5", "3001234567").
QString NumberText(double value);

// A date in the short date form; with a time of day that is not midnight,
// the time follows after a space.
QString DateText(const QDate &date);
QString DateText(const QDateTime &dateTime);

// The text form of a database value: text as stored, numbers as NumberText,
// yes/no as "True"/"False", dates as DateText. Throws Failure for Null:
// an empty value never becomes an empty text.
QString TextOf(const QVariant &value);

// Like TextOf, but Null gives an empty text (for list cells).
QString CellText(const QVariant &value);

// "dd-MMM-yyyy" with the locale's month abbreviation (15-Mar-2014); the
// English one where the locale's is a bare number. ReadDate reads it back.
QString DisplayDate(const QDate &date);

// DisplayDate, followed by the time of day as DateText writes it when the
// time is not midnight (15-Mar-2014 10:30:00 AM). ReadDateTime reads it back.
QString DisplayDateTime(const QDateTime &dateTime);

// Whether a text is empty once its leading and trailing spaces are removed,
// as the input checks see it: line breaks and tabs count as text.
bool IsBlank(const QString &text);

// The text that describes a Null used as text.
QString NullDescription();

} // namespace text
