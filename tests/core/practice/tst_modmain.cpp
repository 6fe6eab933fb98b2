// The data-access routines against a real encrypted file.
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include "core/base/paths.h"
#include "core/practice/settings.h"
#include "support/testsupport.h"
#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Gives each test a fixed locale, a new database and a recorder for the messages shown. Members
// are built in the order declared, so the US English formats are in force before the database is
// made.
class Routines : public ::testing::Test
{
protected:
    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    TempDatabase db;
    MessageRecorder messages;

    // The day set for testing is global and outlives a test, so it is cleared here for whichever
    // runs next.
    void TearDown() override { base::SetTodayForTesting(std::nullopt); }

    // Reads a cell without the lookup routines, so a Null comes back as an empty text and not as a
    // Failure. Column and table are joined into the statement and must be plain names; the row has
    // to exist, as the end is not checked.
    QString StoredText(const QString &column, const QString &table, qint64 id)
    {
        auto rs = modMain::cnnMain.OpenRecordset("SELECT " + column + " FROM [" + table + "] WHERE id=?", {id});
        return rs->Fields(0).toString();
    }
};

// MAX over an empty table still returns one row, holding Null, so this is the case of a missing
// value and not of a missing row.
TEST_F(Routines, LookupValueOfMaxIdFailsOnEmptyTableAndReadsTheLargest)
{
    try {
        modMain::LookupValue("MAX(id)", "PatientProfile");
        FAIL() << "a Null must not become a text";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.description(), text::NullDescription());
    }
    // Twelve rows tell numeric order from text order: compared as texts, "9" would be the largest.
    for (int id = 1; id <= 12; ++id)
        db.AddPatient(id, "P" + QString::number(id));
    EXPECT_EQ(modMain::LookupValue("MAX(id)", "PatientProfile"), "12");
}

// Lookups return texts: yes/no columns as "True" or "False", and the phone number in full digits
// with no exponent or decimals. A missing row, a Null and an unknown column all end in a Failure.
TEST_F(Routines, LookupValueByIdReadsTextFormsAndFailsWithoutRowOrValue)
{
    db.AddPatient(3, "AMINA", "RASHID", 34.5, true, false, 3001234567.0, "LAHORE");
    EXPECT_EQ(modMain::LookupValueById("Gender", "PatientProfile", 3), "True");
    EXPECT_EQ(modMain::LookupValueById("Married", "PatientProfile", 3), "False");
    EXPECT_EQ(modMain::LookupValueById("Age", "PatientProfile", 3), "34.5");
    EXPECT_EQ(modMain::LookupValueById("CellNo", "PatientProfile", 3), "3001234567");
    EXPECT_EQ(modMain::LookupValueById("ID", "PatientProfile", 3), "3");

    EXPECT_THROW(modMain::LookupValueById("PatientName", "PatientProfile", 4), Failure);
    db.Exec("UPDATE PatientProfile SET City = NULL WHERE ID = 3");
    EXPECT_THROW(modMain::LookupValueById("City", "PatientProfile", 3), Failure);
    EXPECT_THROW(modMain::LookupValueById("NoSuchColumn", "PatientProfile", 3), Failure);
}

TEST_F(Routines, LookupValueOfMinAndMaxDatedGivesTheShortDate)
{
    // The dates are chosen so that ordering their texts would go wrong: "1/9/2014" sorts before
    // "12/1/2013", yet the earliest day is in 2013.
    db.AddLog(1, QDate(2014, 3, 15), "A", false, 100);
    db.AddLog(1, QDate(2013, 12, 1), "B", false, 100);
    db.AddLog(1, QDate(2014, 1, 9), "C", false, 100);
    EXPECT_EQ(modMain::LookupValue("MIN(Dated)", "LogBook"), "12/1/2013");
    EXPECT_EQ(modMain::LookupValue("MAX(Dated)", "LogBook"), "3/15/2014");
    // Replaces the fixture's locale until the end of the test; the same stored date must then read
    // in the German form.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(modMain::LookupValue("MIN(Dated)", "LogBook"), "01.12.2013");
}

TEST_F(Routines, LookupLogValueNeedsIdAndDateToMatch)
{
    const int id = db.AddLog(7, QDate(2014, 3, 23), "TAKE REST", true, 250);
    EXPECT_EQ(modMain::LookupLogValue("Advices", QString::number(id), QDate(2014, 3, 23)), "TAKE REST");
    EXPECT_EQ(modMain::LookupLogValue("Status", QString::number(id), QDate(2014, 3, 23)), "True");
    EXPECT_EQ(modMain::LookupLogValue("PatientID", QString::number(id), QDate(2014, 3, 23)), "7");
    // The id exists but the day is one off, so no row matches and the lookup fails.
    EXPECT_THROW(modMain::LookupLogValue("Advices", QString::number(id), QDate(2014, 3, 24)), Failure);
    // The id is program-made digits; anything else never reaches the statement.
    EXPECT_THROW(modMain::LookupLogValue("Advices", "1 OR 1=1", QDate(2014, 3, 23)), Failure);
}

TEST_F(Routines, CreateAndUpdateStoreAwkwardTextsUnchanged)
{
    // Quotes, wildcards, brackets, a line break and "--" would break or change a statement if the
    // text were joined into it; stored as a value, it must come back character for character.
    const QString name = "O'BRIEN \"JR\" 100% [A]_\r\nLINE TWO; --";
    ASSERT_TRUE(
        modMain::CreateRecord("PatientProfile",
                              {"ID", "PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"},
                              {qint64(1), name, "F", 30.0, true, false, 3001234567.0, "C"}));
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 1), name);

    const QString city = "D'ERA \"X\" 50%\nÅSA";
    // Age is given as a text with a leading space and reads back as "41", so it was stored as a
    // number.
    ASSERT_TRUE(modMain::UpdateRecord("PatientProfile", {{"City", city}, {"Age", QString(" 41")}}, 1));
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 1), city);
    EXPECT_EQ(modMain::LookupValueById("Age", "PatientProfile", 1), "41");
    EXPECT_TRUE(messages.messages.isEmpty());
}

// No loaded version is passed here, so an update that matches no row counts as success and shows
// no message.
TEST_F(Routines, UpdateOfAnUnknownIdSucceedsAndChangesNothing)
{
    db.AddPatient(1, "A");
    EXPECT_TRUE(modMain::UpdateRecord("PatientProfile", {{"PatientName", QString("B")}}, 99));
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 1), "A");
    EXPECT_TRUE(messages.messages.isEmpty());
}

TEST_F(Routines, FailedWritesShowOneWarningAndWriteNothing)
{
    EXPECT_FALSE(modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"},
                                       {QString("1"), QString("not a date"), QString("A"), true, QString("10")}));
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.startsWith("Error while creating new record.\r\n"));
    // The text must be longer than its heading, meaning that a cause follows the first line.
    EXPECT_GT(messages.Last().text.size(), QString("Error while creating new record.\r\n").size());
    EXPECT_EQ(messages.Last().title, "Error");
    EXPECT_EQ(messages.Last().kind, base::MessageKind::Warning);
    EXPECT_EQ(db.Count("LogBook"), 0);

    const int id = db.AddLog(1, QDate(2014, 3, 23), "A", false, 10);
    // Cleared so that the count below covers the failed update alone.
    messages.Clear();
    // Advices is valid and Amount is not; the whole update must fail, leaving Advices at "A".
    EXPECT_FALSE(modMain::UpdateRecord("LogBook", {{"Advices", QString("B")}, {"Amount", QString("12a")}}, id));
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.startsWith("Error while updating record.\r\n"));
    EXPECT_EQ(messages.Last().kind, base::MessageKind::Warning);
    EXPECT_EQ(StoredText("Advices", "LogBook", id), "A");
}

// One set of visits and the caption expected for them, in a given locale.
struct TakingsCase
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    QLocale locale;
    // With today set to 23 March 2014, {1, 700} is a visit of 700 on 22 March.
    QVector<QPair<int, double>> entries; // days before today, amount
    const char *caption;
};

class TodaysTakings : public ::testing::TestWithParam<TakingsCase>
{};

TEST_P(TodaysTakings, SumsTheAmountsDatedToday)
{
    const TakingsCase &c = GetParam();
    LocaleScope locale(c.locale);
    TempDatabase db;
    // Fixes today, so that the result does not depend on the clock or on midnight passing during
    // the run.
    base::SetTodayForTesting(QDate(2014, 3, 23));
    for (const auto &[ago, amount] : c.entries)
        db.AddLog(1, QDate(2014, 3, 23).addDays(-ago), "X", false, amount);
    EXPECT_EQ(modMain::TodayReportCaption(), c.caption);
    // Reached even when the caption is wrong, because EXPECT_EQ lets the test go on.
    base::SetTodayForTesting(std::nullopt);
}

// "0000/=" stands for no visit today, while visits that cancel out, 500 and -500, give "0/=". In
// the second case 500 + 1000 makes 1500, and yesterday's 700 is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, TodaysTakings,
    ::testing::Values(
        TakingsCase{"NoneToday", QLocale(QLocale::English, QLocale::UnitedStates), {{1, 700}}, "0000/="},
        TakingsCase{"TwoTodayOneYesterday",
                    QLocale(QLocale::English, QLocale::UnitedStates),
                    {{0, 500}, {0, 1000}, {1, 700}},
                    "1500/="},
        TakingsCase{"FractionDecimalComma", QLocale(QLocale::German, QLocale::Germany), {{0, 12.5}}, "12,5/="},
        TakingsCase{"SumOfZero", QLocale(QLocale::English, QLocale::UnitedStates), {{0, 500}, {0, -500}}, "0/="}),
    [](const auto &info) { return std::string(info.param.name); });

// Moves to another folder first, so that a path taken from the working folder would differ from
// the one expected.
TEST(StartUp, TheDatabaseIsBesideTheProgramWhateverTheWorkingFolder)
{
    const QString before = QDir::currentPath();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    EXPECT_EQ(base::DatabasePath(), QDir(QCoreApplication::applicationDirPath()).filePath("Main.mdb"));
    // The working folder belongs to the whole process, so it is put back for later tests, and
    // before the temporary folder is removed.
    QDir::setCurrent(before);
}

TEST(StartUp, OnlyHttpAndHttpsAddressesAreOpened)
{
    EXPECT_TRUE(settings::IsOpenableWebAddress("https://example.org/"));
    EXPECT_TRUE(settings::IsOpenableWebAddress("http://example.org"));
    for (const char *address :
         {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org", "example.org", "https://", "calc.exe"})
        EXPECT_FALSE(settings::IsOpenableWebAddress(address)) << address;
}

} // namespace
