/*
 * Checks the conversions between text and numbers, dates and times, mostly through tables of cases
 * run under a chosen locale. LeadingNumber takes what it can from the start of a text and falls
 * back to 0, while ReadNumber, ReadDate and ReadDateTime accept the whole text or give nothing.
 * The other direction is checked by round trips: what NumberText, DateText and DisplayDate show
 * must be read back as the same value under each locale Qt knows. A LocaleScope has to be set up
 * before the call it is meant to affect, and lasts until its block ends.
 */
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <ostream>

using testsupport::LocaleScope;

// Readable values in failure messages (internal to this file).
static void PrintTo(const QDate &d, std::ostream *os)
{
    *os << d.toString(Qt::ISODate).toStdString();
}
// GoogleTest finds PrintTo through the namespace of the argument, which for QDate and QDateTime is
// the global one. Moved into the unnamed namespace below, these overloads would no longer be
// found.
static void PrintTo(const QDateTime &d, std::ostream *os)
{
    *os << d.toString(Qt::ISODate).toStdString();
}

namespace {

// Standard streams take no QString, so the failure messages go through this.
std::string S(const QString &text)
{
    return text.toStdString();
}
// Reads under the C locale whatever LocaleScope is in force, so expected values do not depend on
// the locale being tested. Text that is no number gives 0.
double CNumber(const char *text)
{
    return QLocale::c().toDouble(QString::fromLatin1(text));
}

// ------------------------------------------------------------ LeadingNumber

struct LeadingCase
{
    const char *text;
    // A plain double, as LeadingNumber has no way to say "no number": such text is expected to
    // give 0.
    double expected;
};
// GoogleTest prints the parameter of a failed case with this; without it the struct would appear
// as raw bytes.
std::ostream &operator<<(std::ostream &os, const LeadingCase &c)
{
    return os << '"' << c.text << '"';
}

class LeadingNumberTest : public ::testing::TestWithParam<LeadingCase>
{};

TEST_P(LeadingNumberTest, ReadsTheLeadingNumber)
{
    // Val ignores the locale: the decimal point is always '.'.
    LocaleScope locale(QLocale("de_DE"));
    // The comparison is exact, but -0.0 equals 0, so the case "-0" passes with either sign of
    // zero.
    EXPECT_EQ(text::LeadingNumber(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// Blanks are skipped even between digits, so " 1 2 3" is 123, and reading stops at the first
// character that does not fit: "&O18" gives 1, as 8 is no octal digit. An exponent without digits
// is dropped, so "1e+" is 1. Hexadecimal wraps to the smallest signed width that holds it: &H8000
// is 32768 - 65536 = -32768 and &HFFFFFFFF is -1, but &H10000 is past 16 bits and stays 65536. A
// sign before & gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LeadingNumberTest,
    ::testing::Values(LeadingCase{"", 0}, LeadingCase{"abc", 0}, LeadingCase{"12a", 12}, LeadingCase{"2.5", 2.5},
                      LeadingCase{"-5", -5}, LeadingCase{"+5", 5}, LeadingCase{"--5", 0}, LeadingCase{"007", 7},
                      LeadingCase{".5", 0.5}, LeadingCase{"-.5", -0.5}, LeadingCase{"1.2.3", 1.2},
                      LeadingCase{"2,5", 2}, LeadingCase{" 1 2 3", 123}, LeadingCase{"\t4\r\n2", 42},
                      LeadingCase{" - 7", -7}, LeadingCase{"1e3", 1000}, LeadingCase{"1E+3", 1000},
                      LeadingCase{"25e-1", 2.5}, LeadingCase{"1d2", 100}, LeadingCase{"1e", 1}, LeadingCase{"1e+", 1},
                      LeadingCase{"1ex", 1}, LeadingCase{"&H1F", 31}, LeadingCase{"&h1fz", 31}, LeadingCase{"&O17", 15},
                      LeadingCase{"&17", 15}, LeadingCase{"&O18", 1}, LeadingCase{"&H", 0}, LeadingCase{"&", 0},
                      LeadingCase{"&Hxyz", 0}, LeadingCase{"&H7FFF", 32767}, LeadingCase{"&H8000", -32768},
                      LeadingCase{"&HFFFF", -1}, LeadingCase{"&H10000", 65536}, LeadingCase{"&HFFFFFFFF", -1},
                      LeadingCase{"&H100000000", 4294967296.0}, LeadingCase{"-&H10", 0}, LeadingCase{"1\xc2\xbd", 1},
                      LeadingCase{"-0", 0},
                      // every decimal digit system: Arabic-Indic, Extended Arabic-Indic, Devanagari, Bengali, Adlam
                      LeadingCase{"١٢", 12}, LeadingCase{"۱۲.۵", 12.5}, LeadingCase{"१२", 12}, LeadingCase{"১২", 12},
                      LeadingCase{"\xf0\x9e\xa5\x91\xf0\x9e\xa5\x92", 12}, LeadingCase{"٣x", 3},
                      LeadingCase{"1e99999999999999999999", std::numeric_limits<double>::infinity()},
                      LeadingCase{"-1e400", -std::numeric_limits<double>::infinity()}, LeadingCase{"1e-400", 0}));

// Very long or malformed text must still give a value. Too many digits, decimal or hexadecimal,
// end in infinity, and a fraction too small for a double ends in 0.
TEST(LeadingNumber, OddInputEndsWithoutFailing)
{
    EXPECT_EQ(text::LeadingNumber(QString(100000, '9') + "x"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(text::LeadingNumber("0." + QString(100000, '0') + "1"), 0);
    EXPECT_EQ(text::LeadingNumber("&H" + QString(5000, 'F')), std::numeric_limits<double>::infinity());
    // Three high surrogates with no low one form no character, hence no digit.
    EXPECT_EQ(text::LeadingNumber(QString(3, QChar(0xD800))), 0);
}

// ------------------------------------------------------- rounding, overflow

struct RoundCase
{
    double value;
    std::optional<int> expected; // nullopt: overflow
};
std::ostream &operator<<(std::ostream &os, const RoundCase &c)
{
    return os << c.value;
}

class ToInt16Test : public ::testing::TestWithParam<RoundCase>
{};

// Covers both outcomes: a value that fits is returned rounded, and one that does not throws
// Failure instead of being cut to the range.
TEST_P(ToInt16Test, RoundsHalfToEvenWithinRange)
{
    const RoundCase &c = GetParam();
    if (c.expected) {
        EXPECT_EQ(text::ToInt16(c.value), *c.expected);
    } else {
        EXPECT_THROW(text::ToInt16(c.value), Failure);
    }
}

// Rounding comes before the range check, and a half goes to the even neighbour. So 32767.4 becomes
// 32767 and fits, while 32767.5 lies between 32767 and 32768, goes to the even 32768 and
// overflows. At the lower end -32768.5 goes to the even -32768 and fits, but -32768.6 becomes
// -32769 and does not. NaN and infinity count as overflow.
INSTANTIATE_TEST_SUITE_P(Table, ToInt16Test,
                         ::testing::Values(RoundCase{2.5, 2}, RoundCase{3.5, 4}, RoundCase{-2.5, -2},
                                           RoundCase{-3.5, -4}, RoundCase{0.5, 0}, RoundCase{1.5, 2},
                                           RoundCase{2.4999, 2}, RoundCase{2.5001, 3}, RoundCase{-0.4, 0},
                                           RoundCase{32767, 32767}, RoundCase{32767.4, 32767}, RoundCase{32766.5, 32766},
                                           RoundCase{32767.5, std::nullopt}, RoundCase{-32768, -32768},
                                           RoundCase{-32768.5, -32768}, RoundCase{-32768.6, std::nullopt},
                                           RoundCase{40000, std::nullopt}, RoundCase{1e300, std::nullopt},
                                           RoundCase{std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                                           RoundCase{-std::numeric_limits<double>::infinity(), std::nullopt}));

TEST(ToInt32, CoversTheLongRange)
{
    EXPECT_EQ(text::ToInt32(2147483647.0), 2147483647);
    // The half goes to the even -2147483648, which is the lowest int. It is written as a
    // subtraction because 2147483648 by itself does not fit an int.
    EXPECT_EQ(text::ToInt32(-2147483648.5), -2147483647 - 1);
    EXPECT_EQ(text::ToInt32(40000.5), 40000);
    // Rounds up to the even 2147483648, one past the range.
    EXPECT_THROW(text::ToInt32(2147483647.5), Failure);
}

// NumericValue16 and NumericValue32 read as leniently as LeadingNumber, then apply the range of
// their width: 40000 passes with 32 bits and overflows with 16.
TEST(NumericValue, OverflowDescribesTheNumberAndTheRange)
{
    LocaleScope locale(QLocale("en_US"));
    // The blanks are skipped and the letters end the number, which leaves 123.
    EXPECT_EQ(text::NumericValue16(" 12 3abc"), 123);
    EXPECT_EQ(text::NumericValue16("&HFFFF"), -1);
    EXPECT_EQ(text::NumericValue32("40000"), 40000);
    try {
        text::NumericValue16("40000");
        // FAIL() leaves the test by returning, not by throwing a Failure, so the handler below
        // cannot swallow it.
        FAIL() << "no overflow";
    } catch (const Failure &f) {
        EXPECT_EQ(f.description(), "Overflow: the number 40000 is outside -32768 to 32767.");
    }
    try {
        text::NumericValue32("1e20");
        FAIL() << "no overflow";
    } catch (const Failure &f) {
        // The number is worded in its displayed form, 1E+20, not as it was typed.
        EXPECT_EQ(f.description(), "Overflow: the number 1E+20 is outside -2147483648 to 2147483647.");
    }
}

// --------------------------------------------------------------- ReadNumber

struct NumberCase
{
    const char *locale;
    const char *text;
    // Empty when the text as a whole is no number, which differs from a text that reads as 0.
    std::optional<double> expected;
};
std::ostream &operator<<(std::ostream &os, const NumberCase &c)
{
    return os << c.locale << " \"" << c.text << '"';
}

class ReadNumberTest : public ::testing::TestWithParam<NumberCase>
{};

TEST_P(ReadNumberTest, ReadsUnderTheLocale)
{
    const NumberCase &c = GetParam();
    LocaleScope locale{QLocale(c.locale)};
    // Compares optionals, so a case fails both when a bad text is accepted and when a good one is
    // refused.
    EXPECT_EQ(text::ReadNumber(QString::fromUtf8(c.text)), c.expected);
}

// Marks, in the tables below, text that must be refused. As nullopt it converts to an optional of
// a number, a date or a moment alike.
constexpr std::nullopt_t no = std::nullopt;

// Stricter than LeadingNumber: "12a" is refused rather than read as 12, "1e400" rather than read
// as infinity, and "&H100000000" because it needs more than 32 bits. Group marks are accepted only
// where they can stand: in en_US "1,234.5" is 1234.5, but "12,5" is refused, so a decimal comma is
// not silently taken for 125. In de_DE the same holds for "12.5".
INSTANTIATE_TEST_SUITE_P(
    Table, ReadNumberTest,
    ::testing::Values(
        NumberCase{"en_US", "12.5", 12.5}, NumberCase{"en_US", "  -3 \t\n", -3}, NumberCase{"en_US", "+5", 5},
        NumberCase{"en_US", "1,234.5", 1234.5}, NumberCase{"en_US", "1e3", 1000}, NumberCase{"en_US", "1E+20", 1e20},
        NumberCase{"en_US", ".5", 0.5}, NumberCase{"en_US", "007", 7}, NumberCase{"en_US", "3001234567", 3001234567.0},
        NumberCase{"en_US", "", no}, NumberCase{"en_US", "   ", no}, NumberCase{"en_US", "12a", no},
        NumberCase{"en_US", "1.2.3", no}, NumberCase{"en_US", "12,5", no}, NumberCase{"en_US", "1 2", no},
        NumberCase{"en_US", "-", no}, NumberCase{"en_US", "inf", no}, NumberCase{"en_US", "nan", no},
        NumberCase{"en_US", "1e400", no}, NumberCase{"en_US", "$5", no}, NumberCase{"en_US", "&H10", 16},
        NumberCase{"en_US", "&HFFFF", -1}, NumberCase{"en_US", "&O17", 15}, NumberCase{"en_US", "&17", 15},
        NumberCase{"en_US", "&H", no}, NumberCase{"en_US", "&H1G", no}, NumberCase{"en_US", "&H 10", no},
        NumberCase{"en_US", "&H100000000", no}, NumberCase{"en_GB", "12.5", 12.5}, NumberCase{"en_GB", "12,5", no},
        NumberCase{"de_DE", "12,5", 12.5}, NumberCase{"de_DE", "1.234,5", 1234.5}, NumberCase{"de_DE", "-0,25", -0.25},
        NumberCase{"de_DE", "1,5e2", 150}, NumberCase{"de_DE", "12.5", no}, NumberCase{"de_DE", "12,5,1", no},
        // "." for a decimal mark that is not ASCII, as most keyboards lack it
        NumberCase{"ar_EG", "1٫5", 1.5}, NumberCase{"ar_EG", "1.5", 1.5}, NumberCase{"ar_EG", "١٢.٥", 12.5},
        NumberCase{"ar_EG", "-0.25", -0.25}, NumberCase{"fa_IR", "2.5", 2.5}, NumberCase{"ar_EG", "1.5٫2", no},
        NumberCase{"ar_EG", "1.2.3", no}, NumberCase{"ar_EG", "1٬234.5", 1234.5},
        NumberCase{"fr_FR", "1 234,5", 1234.5}, NumberCase{"sv_SE", "1,5e3", 1500},
        // digits of any script; the Urdu keyboard's full stop as the decimal mark
        NumberCase{"en_US", "۱۲", 12}, NumberCase{"de_DE", "१२,५", 12.5}, NumberCase{"ur_PK", "۱۲۔۵", 12.5},
        NumberCase{"ur_PK", "12۔5", 12.5}, NumberCase{"ur_PK", "1۔2۔3", no}, NumberCase{"fa_IR", "۱۲٫۵", 12.5}));

// The hint is the locale's own decimal mark, given when the text used the other one. It is empty
// when the text already reads as a number and when it would be none with either mark.
TEST(DecimalMarkHint, NamesTheLocalesMark)
{
    {
        // This scope sits in its own block so that German ends before the en_US scope begins.
        LocaleScope german(QLocale("de_DE"));
        EXPECT_EQ(text::DecimalMarkHint("12.5"), ",");
        EXPECT_EQ(text::DecimalMarkHint("12,5"), "");
        EXPECT_EQ(text::DecimalMarkHint("abc"), "");
    }
    LocaleScope us(QLocale("en_US"));
    EXPECT_EQ(text::DecimalMarkHint("12,5"), ".");
}

// ---------------------------------------------------------------- ReadDate

struct DateCase
{
    const char *locale;
    const char *text;
    std::optional<QDate> expected;
};
std::ostream &operator<<(std::ostream &os, const DateCase &c)
{
    return os << c.locale << " \"" << c.text << '"';
}

class ReadDateTest : public ::testing::TestWithParam<DateCase>
{};

TEST_P(ReadDateTest, ReadsUnderTheLocale)
{
    const DateCase &c = GetParam();
    LocaleScope locale{QLocale(c.locale)};
    EXPECT_EQ(text::ReadDate(QString::fromUtf8(c.text)), c.expected);
    // ReadsAsDate must agree with ReadDate on every row, whether the text is accepted or refused.
    EXPECT_EQ(text::ReadsAsDate(QString::fromUtf8(c.text)), c.expected.has_value());
}

const QDate Mar15(2014, 3, 15);
// Day and month are both below 13, so reading them in the wrong order would still give a valid
// date, 5 April, and only the comparison would show it.
const QDate May4(2014, 5, 4);

// A date needs three fields, so "3/15" and "Mar 2014" are refused, and between numbers both
// separators must be the same: "5-4-2014" reads in en_US, "3/15-2014" does not. Years have two or
// four digits: 29 gives 2029, 30 gives 1930, and "15.03.201" is refused. Fields are never swapped
// to rescue a date, so "15/3/2014" stays refused in en_US. A year in front is read as year, month,
// day even where the locale puts the day first.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDateTest,
    ::testing::Values(
        // the short form, with two- or four-digit years and one-digit fields
        DateCase{"en_US", "3/15/2014", Mar15}, DateCase{"en_US", "03/15/14", Mar15},
        DateCase{"en_US", " 5/4/2014 ", May4}, DateCase{"en_US", "5-4-2014", May4},
        DateCase{"en_GB", "15/03/2014", Mar15}, DateCase{"en_GB", "4/5/14", May4}, DateCase{"de_DE", "15.03.2014", Mar15},
        DateCase{"de_DE", "4.5.14", May4}, DateCase{"bg_BG", "15.03.2014 г.", Mar15},
        DateCase{"de_DE", "15.03.2014.", no}, DateCase{"en_US", "3/15-2014", no}, DateCase{"en_US", "3//15/2014", no},
        DateCase{"en_US", "1,7.7", no}, DateCase{"en_US", "1,8,39", no}, DateCase{"en_US", "15 2014 Mar", no},
        DateCase{"en_US", "15-Mar-2014/", no}, DateCase{"en_US", "15 - Mar - 2014", Mar15},
        // the field order is the locale's, so a day beyond 12 in the month place is no date
        DateCase{"en_US", "15/3/2014", no}, DateCase{"en_GB", "3/15/2014", no},
        // two-digit years pivot at 30
        DateCase{"en_US", "1/2/29", QDate(2029, 1, 2)}, DateCase{"en_US", "1/2/30", QDate(1930, 1, 2)},
        DateCase{"en_GB", "2/1/00", QDate(2000, 1, 2)}, DateCase{"de_DE", "02.01.99", QDate(1999, 1, 2)},
        // month names: the locale's and English, short and long, any case and separator
        DateCase{"en_US", "15-Mar-2014", Mar15}, DateCase{"en_US", "15-MAR-14", Mar15},
        DateCase{"en_US", "15 march 2014", Mar15}, DateCase{"en_US", "March 15, 2014", Mar15},
        DateCase{"en_US", "Mar 15 2014", Mar15}, DateCase{"en_US", "15.Mar.2014", Mar15},
        DateCase{"en_US", "15/Mar/2014", Mar15}, DateCase{"en_US", "2014-Mar-15", Mar15},
        DateCase{"en_GB", "4-May-2014", May4}, DateCase{"de_DE", "15-März-2014", Mar15},
        DateCase{"de_DE", "15-Mär-2014", Mar15}, DateCase{"de_DE", "15. März 2014", Mar15},
        DateCase{"de_DE", "15-Mar-2014", Mar15}, DateCase{"de_DE", "04-Mai-2014", May4},
        DateCase{"de_DE", "4 Dez. 2014", QDate(2014, 12, 4)}, DateCase{"en_US", "15-Marc-2014", no},
        DateCase{"en_US", "15-Mar-Mar-2014", no}, DateCase{"en_US", "Mar 2014", no},
        // ISO, whatever the locale
        DateCase{"en_US", "2014-03-15", Mar15}, DateCase{"de_DE", "2014-03-15", Mar15},
        DateCase{"en_GB", "2014/3/15", Mar15},
        // no such day, or no date at all
        DateCase{"en_US", "2/29/2014", no}, DateCase{"en_US", "2/29/2016", QDate(2016, 2, 29)},
        DateCase{"en_GB", "31-Feb-2014", no}, DateCase{"en_US", "13/1/2014", no}, DateCase{"en_US", "0/1/2014", no},
        DateCase{"de_DE", "15.03.201", no}, DateCase{"en_US", "", no}, DateCase{"en_US", "  ", no},
        DateCase{"en_US", "5", no}, DateCase{"en_US", "2014", no}, DateCase{"en_US", "3/15", no},
        DateCase{"en_US", "1.5", no}, DateCase{"en_US", "12345/1/1", no}, DateCase{"en_US", "-3/15/2014", no},
        DateCase{"en_US", "3/15/2014x", no}, DateCase{"en_US", "abc", no}, DateCase{"en_US", "0099-01-01", no}));

struct TimeCase
{
    const char *locale;
    const char *text;
    // Empty for text that is refused; a date without a time is expected as midnight of that day.
    std::optional<QDateTime> expected;
};
std::ostream &operator<<(std::ostream &os, const TimeCase &c)
{
    return os << c.locale << " \"" << c.text << '"';
}

class ReadDateTimeTest : public ::testing::TestWithParam<TimeCase>
{};

TEST_P(ReadDateTimeTest, ReadsTheTimeOfDay)
{
    const TimeCase &c = GetParam();
    LocaleScope locale{QLocale(c.locale)};
    EXPECT_EQ(text::ReadDateTime(QString::fromUtf8(c.text)), c.expected);
}

// A moment on the 15 March 2014 used by the table's dates, so the rows differ in the time of day
// alone.
QDateTime At(int h, int m, int s = 0)
{
    return QDateTime(Mar15, QTime(h, m, s));
}

// With am or pm the hour is on the twelve-hour clock: 12:00 am is 0:00, 12:15pm stays 12:15,
// 10:30:05 PM is 22:30:05, and 13:00 PM is refused. Without it hours end at 23, so 24:00 is
// refused rather than carried into the next day. A time with no date, or am or pm with no time,
// gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDateTimeTest,
    ::testing::Values(
        TimeCase{"en_US", "3/15/2014", At(0, 0)}, TimeCase{"en_US", "3/15/2014 10:30", At(10, 30)},
        TimeCase{"en_US", "3/15/2014 10:30:05 PM", At(22, 30, 5)}, TimeCase{"en_US", "3/15/2014 12:00 am", At(0, 0)},
        TimeCase{"en_US", "3/15/2014 12:15pm", At(12, 15)}, TimeCase{"en_US", "15-Mar-2014 23:59:59", At(23, 59, 59)},
        TimeCase{"de_DE", "15.03.2014 10:30:00", At(10, 30)}, TimeCase{"en_GB", "2014-03-15 7:05", At(7, 5)},
        TimeCase{"en_US", "3/15/2014 24:00", no}, TimeCase{"en_US", "3/15/2014 13:00 PM", no},
        TimeCase{"en_US", "3/15/2014 10:60", no}, TimeCase{"en_US", "3/15/2014 10:30:00:00", no},
        TimeCase{"en_US", "3/15/2014 PM", no}, TimeCase{"en_US", "10:30", no}, TimeCase{"en_US", "3/15/2014 :30", no}));

TEST(ReadDate, OddInputEndsWithoutFailing)
{
    LocaleScope locale(QLocale("en_US"));
    // Runs of digits and separators, lone low surrogates, a colon or a pm with its number missing,
    // an invisible direction mark and a doubled am: each must be refused without a crash or an
    // exception.
    const QString odd[] = {QString(100000, '1'),
                           QString(150, '/') + "1",
                           QString(3, QChar(0xDC00)),
                           "12:",
                           ":",
                           "pm",
                           "1/1/1 pm",
                           "\u200f",
                           "3/15/2014 10:30:5 am am"};
    // The message is cut to 40 characters because the first text has 100000.
    for (const QString &text : odd)
        EXPECT_FALSE(text::ReadDateTime(text)) << S(text.left(40));
}

// ------------------------------------------- text forms and the round trip

TEST(ShortDateFormat, WidensOnlyATwoDigitYear)
{
    // The month and day keep the width the locale gives them, here a single M and d; the year has
    // four digits.
    EXPECT_EQ(text::ShortDateFormat(QLocale("en_US")), "M/d/yyyy");
    EXPECT_EQ(text::ShortDateFormat(QLocale("de_DE")), "dd.MM.yyyy");
    EXPECT_EQ(text::ShortDateFormat(QLocale("en_GB")), "dd/MM/yyyy");
    EXPECT_EQ(text::ShortDateFormat(QLocale("ja_JP")), "yyyy/MM/dd");
    // The quoted letter is literal text that belongs to the Bulgarian form, so it has to survive
    // the widening.
    EXPECT_EQ(text::ShortDateFormat(QLocale("bg_BG")), "d.MM.yyyy 'г'.");
}

TEST(DateText, ShowsTheWidenedShortFormAndTheTimeWhenThereIsOne)
{
    {
        LocaleScope locale(QLocale("en_US"));
        EXPECT_EQ(text::DateText(Mar15), "3/15/2014");
        // Midnight is shown as a date alone. Nothing is lost, since ReadDateTime reads a bare date
        // as midnight.
        EXPECT_EQ(text::DateText(At(0, 0)), "3/15/2014");
        EXPECT_EQ(text::DateText(At(10, 30)), "3/15/2014 10:30:00 AM");
        // An invalid date gives an empty text, not a failure.
        EXPECT_EQ(text::DateText(QDate()), "");
    }
    LocaleScope locale(QLocale("de_DE"));
    EXPECT_EQ(text::DateText(Mar15), "15.03.2014");
    EXPECT_EQ(text::DateText(At(22, 30, 5)), "15.03.2014 22:30:05");
}

// What the program shows comes back as the same day and time, in many
// locales: a short form with a two-digit year would bring 2014 back as 1914.
TEST(DateText, ReadsBackAsTheSameDayInEveryLocale)
{
    // 2029 and 2030 lie on the two sides of the two-digit pivot: shown with two digits, 2030 would
    // come back as 1930. 4 May catches a day and month that change places.
    const QDate days[] = {QDate(1914, 3, 15), QDate(1999, 12, 31), QDate(2000, 1, 1), QDate(2014, 3, 15),
                          QDate(2029, 11, 7), QDate(2030, 2, 28),  QDate(2014, 5, 4)};
    // With language, script and territory all left open, Qt returns every locale it has data for.
    const auto all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &each : all) {
        LocaleScope locale(each);
        for (const QDate &day : days) {
            EXPECT_EQ(text::ReadDate(text::DateText(day)), day) << S(each.name()) << ' ' << S(text::DateText(day));
            EXPECT_EQ(text::ReadDate(text::DisplayDate(day)), day) << S(each.name()) << ' ' << S(text::DisplayDate(day));
            // An afternoon hour shows a lost am or pm mark, as 15:07:09 would come back as
            // 3:07:09, and the one-digit minute and second test the padding.
            const QDateTime moment(day, QTime(15, 7, 9));
            EXPECT_EQ(text::ReadDateTime(text::DateText(moment)), moment)
                << S(each.name()) << ' ' << S(text::DateText(moment));
        }
    }
}

TEST(DisplayDate, UsesTheLocaleMonthAbbreviation)
{
    {
        LocaleScope locale(QLocale("en_US"));
        // The day is padded to two digits, unlike in the en_US short form.
        EXPECT_EQ(text::DisplayDate(QDate(2014, 3, 5)), "05-Mar-2014");
        EXPECT_EQ(text::DisplayDate(QDate()), "");
    }
    LocaleScope locale(QLocale("de_DE"));
    // The abbreviation is the locale's own and may be longer than three letters.
    EXPECT_EQ(text::DisplayDate(QDate(2014, 3, 15)), "15-März-2014");
}

// An amount shown in a list or a box is saved back from that text.
TEST(NumberText, ReadsBackAsTheSameNumberInEveryLocale)
{
    // Includes values that do not survive display exactly or that are shown with an exponent: 0.1
    // + 0.2 is stored as slightly more than 0.3, and 1e20 and -0.00001 are shown in E form.
    const double values[] = {12.5, -3, 3001234567.0, 1234567.25, 0.1 + 0.2, 1e20, -0.00001};
    const auto all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &each : all) {
        LocaleScope locale(each);
        for (double value : values) {
            // the value as shown, to fifteen digits
            const QString text = text::NumberText(value);
            // The expected number is taken from the text, not from value: 0.1 + 0.2 shows as 0.3,
            // and 0.3 is what must come back. The locale's mark is replaced in a copy, as
            // replace() changes the string it is called on and text is still needed below.
            const double shown = QLocale::c().toDouble(QString(text).replace(each.decimalPoint(), "."));
            EXPECT_EQ(text::ReadNumber(text), shown) << S(each.name()) << ' ' << S(text);
        }
    }
}

struct NumberTextCase
{
    double value;
    // Serves twice: as the text expected in en_US and, read by CNumber, as the number that both
    // locales' texts must give back.
    const char *enUS;
    const char *deDE;
};
std::ostream &operator<<(std::ostream &os, const NumberTextCase &c)
{
    return os << c.enUS;
}

class NumberTextTest : public ::testing::TestWithParam<NumberTextCase>
{};

TEST_P(NumberTextTest, FifteenDigitsNoGrouping)
{
    const NumberTextCase &c = GetParam();
    {
        LocaleScope locale(QLocale("en_US"));
        EXPECT_EQ(text::NumberText(c.value), QString::fromUtf8(c.enUS));
        // A refused text becomes -999, which no row expects, so it shows as a failed comparison
        // instead of an exception from an empty optional.
        EXPECT_EQ(text::ReadNumber(text::NumberText(c.value)).value_or(-999), CNumber(c.enUS));
    }
    LocaleScope locale(QLocale("de_DE"));
    EXPECT_EQ(text::NumberText(c.value), QString::fromUtf8(c.deDE));
    // The German text must give the number of the English one, so the two forms differ in their
    // marks and not in their value.
    EXPECT_EQ(text::ReadNumber(text::NumberText(c.value)).value_or(-999), CNumber(c.enUS));
}

// Fifteen significant digits are kept: 9.999999999999999 has sixteen and rounds to 10, and 2/3
// ends in 7. A whole number of up to fifteen digits is written out, while 1e15 needs sixteen and
// turns to 1E+15. Small values change form between 0.0001, written plainly, and 0.00001, written
// 1E-05 with a two-digit exponent. Negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberTextTest,
    ::testing::Values(
        NumberTextCase{1500, "1500", "1500"}, NumberTextCase{12.5, "12.5", "12,5"}, NumberTextCase{-3, "-3", "-3"},
        NumberTextCase{-0.0, "0", "0"}, NumberTextCase{3001234567.0, "3001234567", "3001234567"},
        NumberTextCase{0.1 + 0.2, "0.3", "0,3"}, NumberTextCase{1.0 / 3, "0.333333333333333", "0,333333333333333"},
        NumberTextCase{2.0 / 3, "0.666666666666667", "0,666666666666667"},
        NumberTextCase{999999999999999.0, "999999999999999", "999999999999999"}, NumberTextCase{1e15, "1E+15", "1E+15"},
        NumberTextCase{1e20, "1E+20", "1E+20"}, NumberTextCase{-1.5e300, "-1.5E+300", "-1,5E+300"},
        NumberTextCase{123456789012345678.0, "1.23456789012346E+17", "1,23456789012346E+17"},
        NumberTextCase{0.0001, "0.0001", "0,0001"}, NumberTextCase{0.00001, "1E-05", "1E-05"},
        NumberTextCase{-0.000123, "-0.000123", "-0,000123"}, NumberTextCase{9.999999999999999, "10", "10"}));

TEST(TextOf, GivesEachKindItsTextForm)
{
    LocaleScope locale(QLocale("de_DE"));
    // Text passes through unchanged, with its outer blanks and line break.
    EXPECT_EQ(text::TextOf(QString(" O'Neil \n")), " O'Neil \n");
    // An empty string is not Null, so it gives an empty text where the next test expects a
    // failure.
    EXPECT_EQ(text::TextOf(QString("")), "");
    // The words stay English under the German locale, unlike the decimal mark and the date below.
    EXPECT_EQ(text::TextOf(true), "True");
    EXPECT_EQ(text::TextOf(false), "False");
    EXPECT_EQ(text::TextOf(qint64(-32768)), "-32768");
    EXPECT_EQ(text::TextOf(int(1500)), "1500");
    EXPECT_EQ(text::TextOf(1234.5), "1234,5");
    EXPECT_EQ(text::TextOf(Mar15), "15.03.2014");
    EXPECT_EQ(text::TextOf(At(0, 0)), "15.03.2014");
}

TEST(TextOf, NullIsAFailureAndAnEmptyCell)
{
    // A variant without a type, and typed ones without a value. The typed ones need their own
    // check, since QVariant's conversions would quietly turn them into 0 or an empty string.
    for (const QVariant &null :
         {QVariant(), QVariant(QMetaType::fromType<double>()), QVariant(QMetaType::fromType<QString>())}) {
        try {
            text::TextOf(null);
            FAIL() << "Null became text";
        } catch (const Failure &f) {
            EXPECT_EQ(f.description(), text::NullDescription());
        }
        // CellText accepts the same Nulls that make TextOf throw and shows them as an empty cell.
        EXPECT_EQ(text::CellText(null), "");
    }
    // For a value that is there, CellText gives its text form, with no decimals on a whole number.
    EXPECT_EQ(text::CellText(7.0), "7");
    EXPECT_TRUE(text::NullDescription().startsWith("Invalid use of Null"));
}

} // namespace
