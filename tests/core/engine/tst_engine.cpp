/*
 * Tests the engine from the text of a statement to the file on disk: date literals, the conversion
 * of written values, reading back, failed statements, and opening and creating files. The fixtures
 * built on EngineTest work through the program's global connection, which a TempDatabase shared by
 * the suite opens, and empty both tables before each test. The file tests use a folder and a
 * Connection of their own. Expected failures come back as text from FailureOf, so that a table row
 * can name the part of a message that matters.
 */
#include "core/engine/engine.h"
#include "core/engine/values.h"
#include "core/practice/modmain.h"
#include "core/base/names.h"
#include "support/testsupport.h"
#include "core/engine/schema.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using engine::OpenFault;
using testsupport::LocaleScope;
using testsupport::TempDatabase;
using testsupport::FailureOf;

namespace {

// A reference to the connection that TempDatabase opens, not a second one. A test that closed it
// would close it for the rest of its suite.
engine::Connection &cnn = modMain::cnnMain;

// Puts the type before the text, because a failure may lie in the type alone: a whole number 2
// prints as qlonglong(2) and a floating one as double(2).
QString Shown(const QVariant &v)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(v.typeName()), v.toString());
}

// QVariant's own comparison converts between number types, so 2 and 2.0 would pass as equal.
// Comparing the types first makes the column's kind part of the result. Two invalid values, both
// Null, count as equal; an invalid and a valid one never do.
bool SameValue(const QVariant &a, const QVariant &b)
{
    return a.isValid() == b.isValid() && (!a.isValid() || (a.metaType() == b.metaType() && a == b));
}

// Reads the first column of the first row, where a recordset stands when it is opened. A statement
// that gives no rows fails here with "No current record.", so it suits aggregates and lookups that
// are sure of a row.
QVariant Scalar(const QString &sql, const QVariantList &params = {})
{
    return cnn.OpenRecordset(sql, params)->Fields(0);
}

// ---------------------------------------------------------------------------
// The dialect

struct Rewrite
{
    const char *sql;
    const char *expected; // nullptr: the statement fails with a date syntax error
};

class DialectTable : public ::testing::TestWithParam<Rewrite>
{};

// Calls the translation directly, so no database is needed and the whole rewritten text is
// compared, including the parts that must stay untouched.
TEST_P(DialectTable, RewritesDateLiteralsAndYesNoWords)
{
    const Rewrite &c = GetParam();
    if (c.expected)
        EXPECT_EQ(engine::TranslateDateLiterals(c.sql), QString::fromUtf8(c.expected));
    else
        EXPECT_TRUE(FailureOf([&] { engine::TranslateDateLiterals(c.sql); }).startsWith("Syntax error in date"));
}

// Slashed dates are read month first: #3/5/2014# is 5 March. A time of midnight is dropped, and
// 10:30:05 PM becomes 22:30:05. Text in quotes or brackets is left alone, and a doubled quote does
// not end it: in 'it''s #1/1/2014#' the date still belongs to the string, while #1/2/2014# after
// it is rewritten. A literal that is never closed fails like an impossible date.
INSTANTIATE_TEST_SUITE_P(
    Engine, DialectTable,
    ::testing::Values(
        Rewrite{"SELECT SUM(Amount) FROM LOGBOOK WHERE Dated=#2014-03-15#",
                "SELECT SUM(Amount) FROM LOGBOOK WHERE Dated='2014-03-15'"},
        Rewrite{"WHERE Dated BETWEEN #3/5/2014# AND #12/31/14#", "WHERE Dated BETWEEN '2014-03-05' AND '2014-12-31'"},
        Rewrite{"x=#3/15/2014 10:30#", "x='2014-03-15 10:30:00'"},
        Rewrite{"x=#3/15/2014 10:30:05 PM#", "x='2014-03-15 22:30:05'"},
        Rewrite{"x=# 2014-03-15 00:00:00 #", "x='2014-03-15'"}, Rewrite{"x=#15-Mar-2014#", "x='2014-03-15'"},
        Rewrite{"WHERE a='#1/1/2014#' AND b=\"#x#\" AND [c#1#]=1", "WHERE a='#1/1/2014#' AND b=\"#x#\" AND [c#1#]=1"},
        Rewrite{"WHERE a='it''s #1/1/2014#' OR d=#1/2/2014#", "WHERE a='it''s #1/1/2014#' OR d='2014-01-02'"},
        Rewrite{"WHERE Status=TRUE AND Gender=false AND x='TRUE' AND [True]=1 AND TrueValue=1",
                "WHERE Status=1 AND Gender=0 AND x='TRUE' AND [True]=1 AND TrueValue=1"},
        Rewrite{"x=#2/30/2014#", nullptr}, Rewrite{"x=#13/1/2014#", nullptr}, Rewrite{"x=#tomorrow#", nullptr},
        Rewrite{"x=#3/15/2014 25:00#", nullptr}, Rewrite{"x=#2014-03-15", nullptr}));

class EngineTest : public ::testing::Test
{
protected:
    // Opening an encrypted file costs a key derivation, so a suite shares
    // one file and each test starts from empty tables.
    static void SetUpTestSuite() { s_db = new TempDatabase; }
    // WriteTable, ReadTable and FailTable inherit this static pointer, and GoogleTest runs the
    // set-up and tear-down for each suite. Each must therefore free its file before the next one
    // makes its own.
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    void SetUp() override
    {
        // Emptying the table does not start its ids at 1 again, as they are never reused. Tests
        // ask for MIN(id) or MAX(id), or compare ids with each other, and expect no fixed number.
        cnn.Execute("DELETE FROM LogBook");
        cnn.Execute("DELETE FROM PatientProfile");
    }

    // Pins the locale, because conversions between text and numbers or dates follow it: "12,5" is
    // 12.5 under de_DE, and 3/15/2014 is a date under en_US.
    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    // Bound when the test object is made. SetUpTestSuite() has run by then, so the pointer is not
    // null.
    TempDatabase &db = *s_db;
    inline static TempDatabase *s_db = nullptr;

    // The expected numbers of several tests rest on these rows: all amounts give 50 + 100 + 100.5
    // + 99.5 = 350, and 15 March alone gives 100 + 100.5 = 200.5. Whoever changes a row here must
    // work out readCases and the grouping and repeated-statement tests again.
    void AddVisits()
    {
        db.AddPatient(1, "ALI");
        db.AddPatient(2, "ÅSA", "F", 41.5, false, true);
        db.AddLog(1, QDate(2014, 3, 1), "REST", false, 50);
        db.AddLog(1, QDate(2014, 3, 15), "WATER", true, 100);
        db.AddLog(2, QDate(2014, 3, 15), "SLEEP", false, 100.5);
        db.AddLog(2, QDate(2014, 3, 20), "WALK", true, 99.5);
    }
};

// ---------------------------------------------------------------------------
// Values written to a column take the column's kind

struct WriteCase
{
    const char *locale;
    const char *column; // of LogBook
    QVariant value;
    QVariant stored;     // what reads back; invalid: Null
    const char *failure; // the failure's description starts so; nullptr: it is written
};

// GoogleTest finds this function through the type of its argument and uses it to show the
// parameter of a failed test; otherwise it would print the bytes of the struct.
void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.locale << ' ' << c.column << " <- " << Shown(c.value).toStdString();
}

// The bool picks the way of writing: false inserts the value in a new row, true updates a row that
// is already there.
class WriteTable : public EngineTest, public ::testing::WithParamInterface<std::tuple<WriteCase, bool>>
{};

TEST_P(WriteTable, ConvertsToTheColumnKindOrWritesNothing)
{
    const auto &[c, update] = GetParam();
    // Hides the fixture's member of the same name and sets the row's own locale. It is destroyed
    // at the end of the test body, before the fixture's, so the two scopes end in the reverse
    // order of their start.
    LocaleScope locale{QLocale(QString::fromLatin1(c.locale))};
    const QString column = QString::fromLatin1(c.column);
    // The row starts with Null in the column under test, so that after a refused update a Null
    // proves that nothing was written.
    if (update)
        cnn.Execute("INSERT INTO LogBook (PatientID) VALUES (NULL)");
    // The two statements differ in the case of their keywords and in which name stands in
    // brackets. The engine has to find the table and the column in either spelling to know the
    // kind to convert to.
    const QString description = FailureOf([&] {
        if (update)
            cnn.Execute("update LogBook set [" + column + "] = ? WHERE id = ?",
                        {c.value, Scalar("SELECT MAX(id) FROM LogBook")});
        else
            cnn.Execute("INSERT INTO [LogBook] (" + column + ") VALUES (?)", {c.value});
    });
    const auto rs = cnn.OpenRecordset("SELECT " + column + " FROM LogBook");
    if (c.failure) {
        EXPECT_TRUE(description.startsWith(QString::fromUtf8(c.failure))) << description.toStdString();
        // A refused insert leaves no row at all; a refused update leaves the one row made above.
        EXPECT_EQ(rs->RecordCount(), update ? 1 : 0);
        if (update) {
            EXPECT_FALSE(rs->Fields(0).isValid()) << "the failed update changed the row";
        }
        return;
    }
    // FailureOf gives this text when the call raised nothing.
    EXPECT_EQ(description, "(no failure)");
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_TRUE(SameValue(rs->Fields(0), c.stored))
        << Shown(rs->Fields(0)).toStdString() << " instead of " << Shown(c.stored).toStdString();
}

// True becomes -1 in a number column. Whole-number columns round a half to the even neighbour, so
// 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, and the text "2.5" goes the same way. A date and
// time at midnight reads back as a plain date. Numbers and dates written to a text column take the
// form of the locale, 12.5 becoming "12,5" under de_DE.
const WriteCase writeCases[] = {
    {"en_US", "Amount", "12.5", 12.5, nullptr},
    {"de_DE", "Amount", "12,5", 12.5, nullptr},
    {"en_US", "Amount", qint64(30), 30.0, nullptr},
    {"en_US", "Amount", true, -1.0, nullptr},
    {"en_US", "Amount", "abc", {}, "Data type mismatch: 'abc' is not a number for the column Amount."},
    {"de_DE", "Amount", "1,2,3", {}, "Data type mismatch"},
    {"en_US", "Amount", "", {}, "Data type mismatch"},
    {"en_US", "Amount", QDate(2014, 3, 15), {}, "Data type mismatch"},
    {"en_US", "PatientID", 2.5, qint64(2), nullptr},
    {"en_US", "PatientID", 3.5, qint64(4), nullptr},
    {"en_US", "PatientID", -2.5, qint64(-2), nullptr},
    {"en_US", "PatientID", "2.5", qint64(2), nullptr},
    {"de_DE", "PatientID", "7", qint64(7), nullptr},
    {"en_US", "PatientID", 1e30, {}, "Overflow"},
    {"en_US", "PatientID", "x", {}, "Data type mismatch: 'x' is not a number for the column PatientID."},
    {"en_US", "Dated", "3/15/2014", QDate(2014, 3, 15), nullptr},
    {"de_DE", "Dated", "15.03.2014", QDate(2014, 3, 15), nullptr},
    {"en_US", "Dated", "15-Mar-2014", QDate(2014, 3, 15), nullptr},
    {"en_US", "Dated", QDate(2014, 3, 15), QDate(2014, 3, 15), nullptr},
    {"en_US", "Dated", QDateTime(QDate(2014, 3, 15), QTime(0, 0)), QDate(2014, 3, 15), nullptr},
    {"en_US", "Dated", QDateTime(QDate(2014, 3, 15), QTime(10, 30)), QDateTime(QDate(2014, 3, 15), QTime(10, 30)),
     nullptr},
    {"en_US", "Dated", "no date", {}, "Data type mismatch: 'no date' is not a date for the column Dated."},
    {"en_US", "Dated", 5.0, {}, "Data type mismatch"},
    {"en_US", "Status", true, true, nullptr},
    {"en_US", "Status", "False", false, nullptr},
    {"en_US", "Status", "yes", true, nullptr},
    {"en_US", "Status", "0", false, nullptr},
    {"en_US", "Status", qint64(2), true, nullptr},
    {"en_US", "Status", "maybe", {}, "Data type mismatch: 'maybe' is not a yes/no value for the column Status."},
    {"en_US", "Advices", 12.5, QString("12.5"), nullptr},
    {"de_DE", "Advices", 12.5, QString("12,5"), nullptr},
    {"en_US", "Advices", qint64(3001234567), QString("3001234567"), nullptr},
    {"en_US", "Advices", false, QString("False"), nullptr},
    {"en_US", "Advices", QDate(2014, 3, 15), QString("3/15/2014"), nullptr},
    {"en_US", "Advices", QString(" it's \"quoted\" 100%\r\nnext line "), QString(" it's \"quoted\" 100%\r\nnext line "),
     nullptr},
    {"en_US", "Advices", QVariant(), QVariant(), nullptr},
};

// Combine pairs each row with false and with true, so a new row is tested as an insert and as an
// update without more code.
INSTANTIATE_TEST_SUITE_P(Engine, WriteTable, ::testing::Combine(::testing::ValuesIn(writeCases), ::testing::Bool()));

// ---------------------------------------------------------------------------
// Reading: kinds, aggregates, keyset

TEST_F(EngineTest, ReadsEachColumnInItsDeclaredKind)
{
    AddVisits();
    // Table and column names are found whatever their case: [logbook] here, and "ID" and
    // "patientid" below, all name things the schema spells in its own way.
    auto log = cnn.OpenRecordset("SELECT * FROM [logbook] WHERE PatientID = ? AND Dated = ?", {2, QDate(2014, 3, 15)});
    ASSERT_EQ(log->RecordCount(), 1);
    EXPECT_EQ(log->Fields("ID").metaType().id(), QMetaType::LongLong);
    EXPECT_TRUE(SameValue(log->Fields("patientid"), qint64(2)));
    EXPECT_TRUE(SameValue(log->Fields("Dated"), QDate(2014, 3, 15)));
    EXPECT_TRUE(SameValue(log->Fields("Advices"), QString("SLEEP")));
    EXPECT_TRUE(SameValue(log->Fields("Status"), false));
    EXPECT_TRUE(SameValue(log->Fields("Amount"), 100.5));

    auto patient = cnn.OpenRecordset("SELECT * FROM PatientProfile WHERE id=2");
    EXPECT_TRUE(SameValue(patient->Fields("Age"), 41.5));
    EXPECT_TRUE(SameValue(patient->Fields("Gender"), false));
    EXPECT_TRUE(SameValue(patient->Fields("Married"), true));
    // A ten-digit number such as this one is beyond the 2147483647 of a 32-bit integer; the column
    // gives it as a double.
    EXPECT_TRUE(SameValue(patient->Fields("CellNo"), 3001234567.0));
}

struct ReadCase
{
    const char *sql;
    QVariant withVisits;
    QVariant onEmpty;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.sql;
}

class ReadTable : public EngineTest, public ::testing::WithParamInterface<std::tuple<ReadCase, bool>>
{};

// Runs each query once on the rows of AddVisits() and once on empty tables, and compares the type
// as well as the value: MAX of a date column must give a date and MAX of a yes/no column a bool,
// not the stored text or number.
TEST_P(ReadTable, AggregatesKeepTheirKindAndAreNullOnNoRows)
{
    const auto &[c, filled] = GetParam();
    if (filled)
        AddVisits();
    const QVariant value = Scalar(c.sql);
    const QVariant &expected = filled ? c.withVisits : c.onEmpty;
    EXPECT_TRUE(SameValue(value, expected))
        << Shown(value).toStdString() << " instead of " << Shown(expected).toStdString();
}

// On empty tables an aggregate gives Null, except COUNT, which gives 0. BETWEEN includes both
// ends: the range to 15 March adds that day's 200.5 to the 50 of 1 March and gives 250.5. The
// first three rows reach the same column through brackets, inner spaces and a table prefix.
const ReadCase readCases[] = {
    {"SELECT MIN(Dated) FROM [LogBook]", QDate(2014, 3, 1), {}},
    {"SELECT max( [dated] ) FROM LogBook", QDate(2014, 3, 20), {}},
    {"SELECT MAX(LogBook.Dated) FROM LogBook", QDate(2014, 3, 20), {}},
    {"SELECT MAX(Status) FROM LogBook", true, {}},
    {"SELECT MIN(Status) FROM LogBook", false, {}},
    {"SELECT SUM(Amount) from LOGBOOK", 350.0, {}},
    {"SELECT MAX(id) FROM [PatientProfile]", qint64(2), {}},
    {"SELECT COUNT(*) FROM LogBook", qint64(4), qint64(0)},
    {"SELECT SUM(Amount) FROM LogBook WHERE Dated=#3/15/2014#", 200.5, {}},
    {"SELECT SUM(Amount) FROM LogBook WHERE Dated BETWEEN #2014-03-01# AND #2014-03-15#", 250.5, {}},
    {"SELECT COUNT(*) FROM LogBook WHERE Status = TRUE", qint64(2), qint64(0)},
};

INSTANTIATE_TEST_SUITE_P(Engine, ReadTable, ::testing::Combine(::testing::ValuesIn(readCases), ::testing::Bool()));

// A stored date read to its day number takes and refuses exactly the days
// QDate takes, across leap years and the calendar's ends, and times of day
// as QTime does.
TEST(StoredDates, ReadAsQDateAndQTimeDo)
{
    // text, the date and time it stands for (invalid: not a stored date)
    auto check = [](const QByteArray &text, const QDateTime &expected) {
        const auto *s = reinterpret_cast<const unsigned char *>(text.constData());
        // Preset to values that none of the tested dates has, so a reading that reports success
        // without setting them fails the comparisons below.
        qint64 day = -1;
        int msecs = -1;
        const bool read = engine::ReadStoredDay(s, int(text.size()), day, msecs);
        // An ASSERT leaves only this lambda, which may hold one because it returns nothing; the
        // loops go on with the next text.
        ASSERT_EQ(read, expected.isValid()) << text.constData();
        if (!read)
            return;
        // As a list reads it back.
        engine::Recordset rs({"Dated"});
        rs.AppendDay(day, msecs);
        rs.EndRow();
        const QVariant value = rs.Value(0, 0);
        EXPECT_EQ(day, expected.date().toJulianDay()) << text.constData();
        EXPECT_EQ(msecs, expected.time().msecsSinceStartOfDay()) << text.constData();
        // A time of 0 milliseconds comes back as a plain date: "2024-02-29 00:00:00" reads as the
        // date alone, "2024-02-29 08:15" as a date and time.
        EXPECT_EQ(value, msecs ? QVariant(expected) : QVariant(expected.date())) << text.constData();
    };
    // 1900 and 2100 have no 29 February, being divisible by 100 but not by 400, while 1600 and
    // 2000 have one. QDate knows no year 0, so each text of that year must be refused. Months 0
    // and 13 and days 0 and 32 lie just outside the calendar. In all, 13 years, 14 months and 33
    // days make 6006 texts.
    for (int year : {0, 1, 4, 100, 1582, 1600, 1899, 1900, 2000, 2023, 2024, 2100, 9999})
        for (int month = 0; month <= 13; ++month)
            for (int day = 0; day <= 32; ++day)
                check(QStringLiteral("%1-%2-%3")
                          .arg(year, 4, 10, QChar(u'0'))
                          .arg(month, 2, 10, QChar(u'0'))
                          .arg(day, 2, 10, QChar(u'0'))
                          .toLatin1(),
                      QDateTime(QDate(year, month, day), QTime(0, 0)));
    const QDate leapDay(2024, 2, 29);
    // A space or a T may part the date from the time, and the seconds may be left out, but each
    // number needs its full count of digits. Hour 24, minute 60 and second 60 are refused. An
    // empty pair of braces is an invalid QDateTime, which marks a text that must not be read.
    const std::pair<const char *, QDateTime> times[] = {
        {"2024-02-29 00:00:00", QDateTime(leapDay, QTime(0, 0))},
        {"2024-02-29 23:59:59", QDateTime(leapDay, QTime(23, 59, 59))},
        {"2024-02-29T08:15:30", QDateTime(leapDay, QTime(8, 15, 30))},
        {"2024-02-29 08:15", QDateTime(leapDay, QTime(8, 15))},
        {"2024-02-29 24:00:00", {}},
        {"2024-02-29 12:60:00", {}},
        {"2024-02-29 12:00:60", {}},
        {"2024-02-29 8:15:30", {}},
        {"2024-02-30 08:15:30", {}},
        {"2024-2-29", {}},
        {"20240229", {}},
        {"2024-02-29x", {}},
        {"abcd-ef-gh", {}},
        {"", {}},
    };
    for (const auto &[text, expected] : times)
        check(text, expected);
}

// Numbers and dates come back as the very values written, on the fast
// readings of short numbers and of dates as on the long ones.
TEST_F(EngineTest, NumbersAndDatesReadBackExactly)
{
    db.AddPatient(1, "ALI");
    // The amounts run from short decimals to numbers without a short form, such as 1.0 / 3.0, and
    // on to the edges of a double: -5e-324 is the nearest value below zero. Several dates stand
    // right beside the end of February or of a year, where a slip of one day in the arithmetic
    // would show.
    const QList<std::pair<double, QVariant>> written = {
        {0.1, QDate(1900, 2, 28)},
        {-2.5e-7, QDate(1900, 3, 1)},
        {4.35, QDate(2000, 2, 29)},
        {3001234567.0, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))},
        {123456789012345.0, QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1))},
        {0.000001234, QDate(2025, 3, 1)},
        {99999.99999, QDateTime(QDate(2016, 2, 29), QTime(12, 30))},
        {1.0 / 3.0, QDate(9999, 12, 31)},
        {1234567890123456.7, QDate(1970, 1, 1)},
        {1e300, QDate(2038, 1, 19)},
        {-5e-324, QDate(2100, 3, 1)},
        {100.5, QDate(1999, 12, 31)},
    };
    for (const auto &[amount, dated] : written)
        cnn.Execute("INSERT INTO [LogBook] (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                    {1, dated, "X", true, amount});
    // There is no ORDER BY: a plain read lists the rows by id, which here is the order of the
    // inserts, so row n belongs to written[n].
    auto rs = cnn.OpenRecordset("SELECT Amount, Dated FROM [LogBook]");
    ASSERT_EQ(rs->RecordCount(), written.size());
    for (int row = 0; row < written.size(); ++row) {
        EXPECT_TRUE(SameValue(rs->Value(row, 0), written[row].first))
            << row << ": " << Shown(rs->Value(row, 0)).toStdString();
        EXPECT_TRUE(SameValue(rs->Value(row, 1), written[row].second))
            << row << ": " << Shown(rs->Value(row, 1)).toStdString();
    }
}

// A statement's text is translated once a connection: each run of the same
// text still takes its own values, converts them to their columns' kinds and
// refuses what does not fit, every time.
TEST_F(EngineTest, AStatementRunAgainTakesItsOwnValues)
{
    AddVisits();
    const QString count = "SELECT COUNT(*) FROM LogBook WHERE PatientID = ? AND Advices LIKE ?";
    // Patient 1 has REST and WATER, both with an E in them. Of patient 2's SLEEP and WALK only the
    // first begins with S, and a Null pattern matches no row.
    EXPECT_EQ(Scalar(count, {1, "%E%"}).toLongLong(), 2);
    EXPECT_EQ(Scalar(count, {2, "S%"}).toLongLong(), 1);
    EXPECT_EQ(Scalar(count, {2, QVariant()}).toLongLong(), 0);
    const QString amount = "UPDATE LogBook SET Amount = ? WHERE Advices = ?";
    for (const char *advice : {"REST", "WALK"})
        EXPECT_EQ(cnn.Execute(amount, {"12.5", advice}), 1);
    EXPECT_EQ(Scalar("SELECT SUM(Amount) FROM LogBook WHERE Amount = 12.5").toDouble(), 25.0);
    // The second round meets a text that has been run before: a refusal must not spoil the kept
    // translation, nor may the check be passed over the second time.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(FailureOf([&] { Scalar(count, {1}); }), "The statement has 2 parameter(s), but 1 value(s) were given.");
        EXPECT_TRUE(FailureOf([&] { cnn.Execute(amount, {"much", "REST"}); }).startsWith("Data type mismatch"));
    }
    // REST and WALK now hold 12.5 each, WATER and SLEEP are as they were: 12.5 + 100 + 100.5 +
    // 12.5 = 225.5. The refused updates have changed nothing.
    EXPECT_EQ(Scalar("SELECT SUM(Amount) FROM LogBook").toDouble(), 225.5);
}

TEST_F(EngineTest, GroupsByDayOverABoundRange)
{
    AddVisits();
    // The upper bound is a date and time at midnight, while the rows hold plain dates. Unless it
    // is brought to the same form, the comparison could lose the row of 20 March.
    auto rs = cnn.OpenRecordset("SELECT Dated, sum(amount) as SUMAMOUNT FROM [LogBook] WHERE Dated BETWEEN ? AND ? "
                                "GROUP BY Dated",
                                {QDate(2014, 3, 15), QDateTime(QDate(2014, 3, 20), QTime(0, 0))});
    ASSERT_EQ(rs->RecordCount(), 2);
    // A map, because without ORDER BY the statement promises no order for its groups.
    QMap<QDate, double> sums;
    for (rs->MoveFirst(); !rs->AtEnd(); rs->MoveNext())
        sums.insert(rs->Fields("DATED").toDate(), rs->Fields("sumamount").toDouble());
    EXPECT_EQ(sums, (QMap<QDate, double>{{QDate(2014, 3, 15), 200.5}, {QDate(2014, 3, 20), 99.5}}));
}

TEST_F(EngineTest, RecordsetKeepsTheRowsOfItsOpening)
{
    AddVisits();
    db.AddPatient(3, "ZED");
    auto rs = cnn.OpenRecordset("SELECT ID, PatientName FROM PatientProfile ORDER BY ID");
    EXPECT_EQ(rs->RecordCount(), 3);
    // Deletes a row that the open recordset has not reached yet. Its name must still come up in
    // the loop below, as the rows were taken at the opening.
    cnn.Execute("DELETE FROM PatientProfile WHERE ID=2");
    QStringList names;
    for (; !rs->AtEnd(); rs->MoveNext())
        names << rs->Fields("patientname").toString();
    EXPECT_EQ(names, QStringList({"ALI", "ÅSA", "ZED"}));
    // The loop has moved past the last row, so reading a field fails until MoveFirst() returns to
    // a row.
    EXPECT_EQ(FailureOf([&] { rs->Fields(0); }), "No current record.");
    rs->MoveFirst();
    EXPECT_EQ(rs->Fields("id").toInt(), 1);
    EXPECT_TRUE(FailureOf([&] { rs->Fields("Nope"); }).contains("'Nope'"));
    // Columns count from 0, so 2 is the first number beyond the two selected.
    EXPECT_TRUE(FailureOf([&] { rs->Fields(2); }).contains("no column"));

    auto none = cnn.OpenRecordset("SELECT * FROM PatientProfile WHERE ID = ?", {99});
    EXPECT_EQ(none->RecordCount(), 0);
    EXPECT_TRUE(none->AtEnd());
    EXPECT_EQ(FailureOf([&] { none->Fields("ID"); }), "No current record.");
}

TEST_F(EngineTest, LikeUsesJetWildcardsOnBoundPatterns)
{
    db.AddPatient(1, "ÅSA KHAN");
    db.AddPatient(2, "ASAD ALI");
    db.AddPatient(3, "IMRAN");
    db.AddPatient(4, "100% PURE");
    db.Exec("INSERT INTO PatientProfile (ID) VALUES (5)"); // no name: never matches
    // Case is ignored, also for Å, but Å and A stay different letters: "%as%" finds ASAD and not
    // ÅSA. An underscore stands for one character, [!a] for one that is not an a, and [%] for the
    // percent sign itself. Trailing spaces count, so "IMRAN " finds nothing.
    const QVector<QPair<QString, QList<int>>> cases = {
        {"%åsa%", {1}},      {"%as%", {2}},   {"%a_a%", {2}},  {"[!a]%", {1, 3, 4}}, {"%[%]%", {4}},
        {"%", {1, 2, 3, 4}}, {"%AN", {1, 3}}, {"[a-c]%", {2}}, {"IMRAN ", {}},
    };
    for (const auto &[pattern, expected] : cases) {
        auto rs = cnn.OpenRecordset("SELECT ID FROM PatientProfile WHERE PatientName LIKE ? ORDER BY ID", {pattern});
        QList<int> ids;
        for (; !rs->AtEnd(); rs->MoveNext())
            ids << rs->Fields(0).toInt();
        EXPECT_EQ(ids, expected) << pattern.toStdString();
    }
    // The same matching must hold for a pattern written in the statement itself.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PatientProfile WHERE PatientName LIKE '%khan'").toInt(), 1);
}

TEST_F(EngineTest, LogIdsNumberThemselvesAndAreNeverReused)
{
    db.AddPatient(1, "ALI");
    const int first = db.AddLog(1, QDate(2014, 3, 1), "A", false, 1);
    const int second = db.AddLog(1, QDate(2014, 3, 1), "B", false, 1);
    EXPECT_EQ(second, first + 1);
    // Execute() returns the number of rows it changed: 1 here, and 0 when the same row is deleted
    // again.
    EXPECT_EQ(cnn.Execute("DELETE FROM [LogBook] WHERE id=" + QString::number(second)), 1);
    EXPECT_EQ(cnn.Execute("DELETE FROM [LogBook] WHERE id=" + QString::number(second)), 0);
    // The deleted row had the highest id, so numbering from MAX(id) + 1 would hand out its number
    // a second time. The count goes on to second + 1.
    EXPECT_EQ(db.AddLog(1, QDate(2014, 3, 1), "C", false, 1), second + 1);
}

// A plain read lists a table's rows in the order of their ids, as the file
// keeps them, also after a change (a server moves a changed row to its end).
TEST_F(EngineTest, PlainReadsListRowsInTheOrderOfTheirIds)
{
    AddVisits();
    db.AddPatient(3, "ZED");
    cnn.Execute("UPDATE PatientProfile SET City='MOVED' WHERE ID=1");
    const int firstLog = Scalar("SELECT MIN(id) FROM LogBook").toInt();
    cnn.Execute("UPDATE LogBook SET Amount=1 WHERE id=?", {firstLog});
    // Each statement has the id as its first column, which is what the loop reads. One of them
    // ends in a semicolon, which must not disturb the order either.
    const QVector<QPair<QString, QVariantList>> reads = {
        {"SELECT * FROM [PatientProfile]", {}},
        {"SELECT ID, City FROM PatientProfile WHERE PatientName LIKE ?;", {"%"}},
        {"SELECT * FROM [LogBook] WHERE PatientID=?", {1}},
        {"SELECT id FROM LogBook", {}},
    };
    for (const auto &[sql, params] : reads) {
        auto rs = cnn.OpenRecordset(sql, params);
        QList<int> ids;
        for (; !rs->AtEnd(); rs->MoveNext())
            ids << rs->Fields(0).toInt();
        QList<int> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        // A list of one row or none is sorted by nature and would prove nothing.
        EXPECT_GE(ids.size(), 2) << sql.toStdString();
        EXPECT_EQ(ids, sorted) << sql.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Failed statements write nothing

struct FailCase
{
    const char *sql;
    QVariantList params;
    const char *mentions;
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.sql;
}

class FailTable : public EngineTest, public ::testing::WithParamInterface<FailCase>
{};

// Starts from one known patient and an empty LogBook, then checks the counts as well as that
// patient's name and age. A statement that failed halfway would show in one of them.
TEST_P(FailTable, FailsWithADescriptionAndWritesNothing)
{
    db.AddPatient(1, "ALI");
    const FailCase &c = GetParam();
    const QString description = FailureOf([&] { cnn.Execute(c.sql, c.params); });
    EXPECT_TRUE(description.contains(QString::fromUtf8(c.mentions), Qt::CaseInsensitive)) << description.toStdString();
    EXPECT_EQ(db.Count("PatientProfile"), 1);
    EXPECT_EQ(db.Count("LogBook"), 0);
    auto rs = cnn.OpenRecordset("SELECT PatientName, Age FROM PatientProfile");
    EXPECT_EQ(rs->Fields(0).toString(), "ALI");
    EXPECT_EQ(rs->Fields(1).toDouble(), 30.0);
}

// Some rows are sound in part: the two-row insert fails on its second row, the update on its
// second value, and the pair of statements on the text after the semicolon. The sound part must
// not be written either. The insert without a column list must find each value's kind by position:
// "someday" comes third and meets Dated.
INSTANTIATE_TEST_SUITE_P(
    Engine, FailTable,
    ::testing::Values(
        FailCase{"INSERT INTO PatientProfile (ID, PatientName) VALUES (?, ?)", {1, "DUP"}, "already has this key"},
        FailCase{"INSERT INTO PatientProfile (ID) VALUES (40000)", {}, "does not suit its column"},
        // Not 'yesterday': PostgreSQL reads a few such words as dates.
        FailCase{"INSERT INTO LogBook (Dated) VALUES ('someday')", {}, "does not suit its column"},
        FailCase{"INSERT INTO LogBook (PatientID, Amount) VALUES (?, ?), (?, ?)", {1, 5.0, 1, "abc"}, "Data type mismatch"},
        FailCase{"UPDATE PatientProfile SET PatientName = ?, Age = ? WHERE id = 1", {"NEW", "old"}, "Data type mismatch"},
        FailCase{"INSERT INTO LogBook VALUES (?, ?, ?, ?, ?, ?)", {QVariant(), 1, "someday", "X", true, 1.0}, "not a date"},
        FailCase{"DELETE FROM PatientProfile; DELETE FROM LogBook", {}, "after end of SQL statement"},
        FailCase{"INSERT INTO LogBook (PatientID) VALUES (?)", {}, "parameter"},
        FailCase{"INSERT INTO Nowhere (x) VALUES (1)", {}, "no such table: Nowhere"},
        FailCase{"INSERT INTO LogBook (Nothing) VALUES (?)", {1}, "no column named Nothing"},
        FailCase{"UPDATE PatientProfile SET Age = 1 WHERE PatientName LIKE 'A%' ESCAPE '!'", {}, "ESCAPE"}));

// ---------------------------------------------------------------------------
// Opening and creating files

constexpr const char *Password = "s3cret-Pass";

// A file made outside the program, with the plain SQLite interface.
void MakeSqliteFile(const QString &path, const char *key)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    // The key must be set before the first statement touches the file, because SQLCipher encrypts
    // from the first page on. Without a key the file is plain SQLite.
    if (key)
        sqlite3_key(db, key, int(strlen(key)));
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE Notes (x TEXT); INSERT INTO Notes VALUES ('hello');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// Opening for writing creates the file even when there are no bytes to put in it. The file is
// flushed and closed when the function returns, before the engine looks at it.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct FaultCase
{
    const char *name;
    // Puts the fault at the given path. The "missing" row does nothing, since the folder is new
    // and empty.
    std::function<void(const QString &path)> make;
    OpenFault fault;
    QString mentions;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class OpenFaults : public ::testing::TestWithParam<FaultCase>
{};

TEST_P(OpenFaults, SayWhichFaultItIs)
{
    const FaultCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Main.mdb");
    c.make(path);
    // A connection of its own, so the failed opening does not touch the global one that other
    // suites rely on.
    engine::Connection connection;
    try {
        connection.OpenFile(path, Password);
        FAIL() << "opened";
    } catch (const engine::OpenFailure &failure) {
        EXPECT_EQ(failure.fault(), c.fault);
        EXPECT_TRUE(failure.description().contains(c.mentions)) << failure.description().toStdString();
    }
    // Reached only when OpenFile() threw, as FAIL() leaves the test. A failed opening must not
    // leave the connection half open.
    EXPECT_FALSE(connection.IsOpen());
}

// The length 4 keeps the zero bytes, which would otherwise end the literal early. With "Standard
// Jet DB" the file has 4 + 15 + 2048 = 2067 bytes.
QByteArray JetHeader(const char *engineName)
{
    return QByteArray("\x00\x01\x00\x00", 4) + engineName + QByteArray(2048, '\0');
}

// A wrong key and plain noise share one fault, since an encrypted page cannot be told from noise
// without its key. The last row does decrypt with Password, but holds only a Notes table and was
// never given the program's application id.
INSTANTIATE_TEST_SUITE_P(
    Engine, OpenFaults,
    ::testing::Values(FaultCase{"missing", [](const QString &) {}, OpenFault::Missing, "does not exist"},
                      FaultCase{"folder", [](const QString &p) { QDir().mkpath(p); }, OpenFault::Folder, "is a folder"},
                      FaultCase{"empty", [](const QString &p) { WriteFile(p, {}); }, OpenFault::Empty, "is empty"},
                      FaultCase{"jet", [](const QString &p) { WriteFile(p, JetHeader("Standard Jet DB")); },
                                OpenFault::JetFile, base::ToolName() + " import "},
                      FaultCase{"ace", [](const QString &p) { WriteFile(p, JetHeader("Standard ACE DB")); },
                                OpenFault::JetFile, "Access (Jet) database"},
                      FaultCase{"plain sqlite", [](const QString &p) { MakeSqliteFile(p, nullptr); },
                                OpenFault::ForeignSqlite, "unencrypted SQLite database"},
                      FaultCase{"wrong password", [](const QString &p) { engine::CreateDatabaseFile(p, "another-pass"); },
                                OpenFault::WrongPassword, "password is wrong"},
                      FaultCase{"noise", [](const QString &p) { WriteFile(p, QByteArray(4096, '\x5a')); },
                                OpenFault::WrongPassword, "not a Kestrune Quorvane database"},
                      FaultCase{"other program's SQLCipher file", [](const QString &p) { MakeSqliteFile(p, Password); },
                                OpenFault::NotOurs, "another program"}),
    [](const auto &info) {
        // GoogleTest takes only letters, digits and underscores in a test's name, so "wrong
        // password" becomes "wrongpassword". The names must still differ once the other characters
        // are gone.
        QString name = QString::fromLatin1(info.param.name);
        name.remove(QRegularExpression("[^A-Za-z]"));
        return name.toStdString();
    });

TEST(EngineFiles, AwkwardPathsAndPasswordsOpenAsGiven)
{
    QTemporaryDir dir;
    // The quotes and semicolons in the folder's name and in the password would break an SQL
    // statement or a connection text into which they were pasted as they are. The spaces at both
    // ends of the password belong to it and must not be trimmed.
    ASSERT_TRUE(QDir(dir.path()).mkdir("a;b\"c 'd'"));
    const QString path = dir.filePath("a;b\"c 'd'/Main.mdb");
    const QString password = " pa;ss\"word ";
    engine::CreateDatabaseFile(path, password);
    engine::Connection connection;
    connection.OpenFile(path, password);
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(connection.Path(), path);
    connection.Close();

    // A plain path and password, and a wrong password after a right one.
    const QString plain = dir.filePath("Plain.mdb");
    engine::CreateDatabaseFile(plain, "abc12345");
    connection.OpenFile(plain, "abc12345");
    EXPECT_TRUE(connection.IsOpen());
    // Tried on a connection that has the same file open. The failure must also end the earlier
    // opening, or the caller would go on working with the file after a wrong password.
    EXPECT_THROW(connection.OpenFile(plain, "wrong"), engine::OpenFailure);
    EXPECT_FALSE(connection.IsOpen());
}

TEST(EngineFiles, CreateWritesTheSchemaWholeAndNeverOverwrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Main.mdb");
    engine::CreateDatabaseFile(path, Password);
    // Hidden files are listed too, so a journal or a temporary file left beside the database would
    // show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Main.mdb"});

    engine::Connection connection;
    connection.OpenFile(path, Password);
    EXPECT_EQ(connection.OpenRecordset("PRAGMA application_id")->Fields(0).toInt(), engine::ApplicationId);
    EXPECT_EQ(connection.OpenRecordset("PRAGMA user_version")->Fields(0).toInt(), engine::SchemaVersion);
    QStringList schema;
    // SQLite makes sqlite_sequence by itself for self-numbering ids, so it is no part of the
    // program's schema. The order of rowid is the order of creation, which must match the list of
    // statements.
    auto rs = connection.OpenRecordset("SELECT sql FROM sqlite_master WHERE name <> 'sqlite_sequence' ORDER BY rowid");
    for (; !rs->AtEnd(); rs->MoveNext())
        schema << rs->Fields(0).toString();
    EXPECT_EQ(schema, engine::SchemaStatements());
    // Both forms of the schema must agree: statements A and B become "A;", a line end, "B;" and a
    // line end.
    EXPECT_EQ(schema.join(";\n") + ";\n", engine::SchemaSql());
    connection.Close();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // An unencrypted SQLite file holds the text of its CREATE statements as it is, so finding none
    // shows that the pages are encrypted.
    EXPECT_FALSE(before.contains("CREATE TABLE")) << "the file is not encrypted";
    EXPECT_TRUE(FailureOf([&] { engine::CreateDatabaseFile(path, "other"); }).contains("already exists"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Byte for byte the same: the refusal has to come before anything is written to the file that
    // is there.
    EXPECT_EQ(file.readAll(), before);

    EXPECT_THROW(engine::CreateDatabaseFile(dir.filePath("NoKey.mdb"), ""), Failure);
    // The refused creation leaves neither NoKey.mdb nor a temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Main.mdb"});
}

} // namespace
