// The keyset result as the lists read it: every row's value comes back in
// its own kind, whatever the result's size, however often a text repeats.
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include <QDateTime>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

namespace {

// Checks that cells come back from a result with both value and QVariant type intact. Two tests
// query through cnn while their fixture holds a TempDatabase; the third builds an
// engine::Recordset straight from names and rows and needs no database. Expected values are worked
// out in C++, apart from the SQL, then compared by Same, with Shown wording the failures.
engine::Connection &cnn = modMain::cnnMain;

bool Same(const QVariant &a, const QVariant &b)
{
    // The types are compared first because QVariant's == converts between numbers: qint64(1)
    // equals 1.0 by == alone. Two invalid values, the form a NULL cell takes, count as the same.
    return a.isValid() == b.isValid() && (!a.isValid() || (a.metaType() == b.metaType() && a == b));
}

std::string Shown(const QVariant &v)
{
    // The type name is printed too, since a qint64 2 and a double 2 have the same text.
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(v.typeName()), v.toString()).toStdString();
}

class Recordset : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so rows added by one test are not
    // there in the next.
    testsupport::TempDatabase db;
};

// More distinct texts than a result remembers, each repeated at a distance,
// so that texts kept once and texts that lost their place are both read back.
TEST_F(Recordset, ReadsBackEveryCellOfALargeResult)
{
    // With i % 7001 over 20000 rows, each text occurs two or three times, 7001 rows apart: T1
    // comes at i = 1, 7002 and 14003.
    constexpr int Rows = 20000;
    // The different moduli mix the kinds of cell within a row: i = 15 gives T15, NULL, an empty
    // text and three zero bytes. Empty text and NULL must stay distinct.
    auto rs = cnn.OpenRecordset(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "SELECT i, 'T' || (i % 7001), CASE WHEN i % 3 = 0 THEN NULL ELSE i * 0.5 END, "
                       "CASE WHEN i % 5 = 0 THEN '' ELSE 'ÅSA ' || (i % 11) END, zeroblob(i % 4) FROM n")
            .arg(Rows));
    ASSERT_EQ(rs->RecordCount(), Rows);
    // Looked at only between rows, so a broken reader reports at most nine cells (four, then a
    // whole row of five) instead of 100000.
    int wrong = 0;
    for (int row = 0; row < Rows && wrong < 5; ++row) {
        const int i = row + 1;
        // Halves are exact in binary, so == is fair here. Whole results stay doubles: i = 2
        // expects 1.0, not an integer 1.
        const QVariant expected[] = {qint64(i), QStringLiteral("T%1").arg(i % 7001),
                                     i % 3 == 0 ? QVariant() : QVariant(i * 0.5),
                                     i % 5 == 0 ? QString("") : QStringLiteral("ÅSA %1").arg(i % 11),
                                     QByteArray(i % 4, '\0')};
        for (int column = 0; column < 5; ++column) {
            const QVariant value = rs->Value(row, column);
            if (!Same(value, expected[column])) {
                ADD_FAILURE() << "row " << row << " column " << column << ": " << Shown(value) << " instead of "
                              << Shown(expected[column]);
                ++wrong;
            }
        }
    }
    // The current row reads the same cells.
    for (int skip = 0; skip < 7001; ++skip)
        rs->MoveNext();
    // 7001 steps from row 0 lead to i = 7002, and 7002 % 7001 = 1. The Value calls above must not
    // have moved the current row.
    EXPECT_TRUE(Same(rs->Fields(1), QString("T1")));

    // One step outside each end: rows run from 0 to Rows - 1, columns from 0 to 4.
    for (const auto &[row, column] : {std::pair{-1, 0}, {Rows, 0}, {0, -1}, {0, 5}})
        EXPECT_FALSE(rs->Value(row, column).isValid()) << row << ", " << column;
}

TEST_F(Recordset, DatesComeBackWithTheirTimeOfDayAndOthersStayText)
{
    db.Exec("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES "
            "(1, '2014-03-15', 'A', 1, 50), (1, '2014-03-15 09:05:07', 'A', 0, NULL), "
            "(1, '2014-02-30', NULL, NULL, 2), (1, '9999-12-31 23:59:59', 'B', 1, 3)");
    auto rs = cnn.OpenRecordset("SELECT Dated, Advices, Status, Amount FROM LogBook ORDER BY id");
    ASSERT_EQ(rs->RecordCount(), 4);
    // The kind is settled cell by cell: Dated gives a date, a date with time, or text for 30
    // February, which no calendar has. Amount is a double though whole numbers were inserted, and
    // a NULL Status is invalid, not false.
    const QVariant expected[4][4] = {
        {QDate(2014, 3, 15), QString("A"), true, 50.0},
        {QDateTime(QDate(2014, 3, 15), QTime(9, 5, 7)), QString("A"), false, {}},
        {QString("2014-02-30"), {}, {}, 2.0},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)), QString("B"), true, 3.0},
    };
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_TRUE(Same(rs->Value(row, column), expected[row][column]))
                << "row " << row << " column " << column << ": " << Shown(rs->Value(row, column));
}

// Cells keep four bytes and put what needs eight apart: each value on both
// sides of that line comes back the same, in its own kind and sign, also
// past the blocks' ends.
TEST(RecordsetCells, ValuesOnBothSidesOfTheShortFormComeBackTheSame)
{
    // QDate() is a valid QVariant holding an invalid date, and must not come back as the empty
    // QVariant() at the end. The byte array states its length because a C string would stop at the
    // leading zero byte.
    const QVariant edges[] = {qint64(0),
                              qint64(INT32_MIN),
                              qint64(INT32_MAX),
                              qint64(INT32_MAX) + 1,
                              qint64(INT32_MIN) - 1,
                              std::numeric_limits<qint64>::min(),
                              std::numeric_limits<qint64>::max(),
                              0.0,
                              -0.0,
                              2.5,
                              -2147483648.0,
                              2147483647.0,
                              2147483648.0,
                              -2147483649.0,
                              3001234567.0,
                              1e300,
                              std::numeric_limits<double>::infinity(),
                              true,
                              false,
                              QDate(1, 1, 1),
                              QDate(9999, 12, 31),
                              QDate(-5000, 1, 1),
                              QDate(),
                              QDateTime(QDate(2014, 3, 15), QTime(9, 5, 7, 250)),
                              QString(""),
                              QStringLiteral("ÅSA"),
                              QByteArray("\0\1", 2),
                              QVariant()};
    constexpr int Rows = 400; // 400 x 28 cells: several blocks of each kind
    QVector<QVariantList> rows;
    for (int row = 0; row < Rows; ++row)
        rows.append(QVariantList(std::begin(edges), std::end(edges)));
    QStringList names;
    for (int c = 0; c < int(std::size(edges)); ++c)
        names << QStringLiteral("c%1").arg(c);
    const engine::Recordset rs(names, rows);
    for (int row : {0, Rows / 2, Rows - 1})
        for (int c = 0; c < int(std::size(edges)); ++c) {
            const QVariant value = rs.Value(row, c);
            // -0.0 == 0.0 is true, so Same alone would miss a lost sign.
            const bool sameSign = value.typeId() != QMetaType::Double
                                  || std::signbit(value.toDouble()) == std::signbit(edges[c].toDouble());
            EXPECT_TRUE(Same(value, edges[c]) && sameSign)
                << "row " << row << " column " << c << ": " << Shown(value) << " instead of " << Shown(edges[c]);
        }
    // NaN is unequal even to itself, so it cannot stand among the edges that Same compares.
    const QVariant nan = engine::Recordset({"n"}, {{std::numeric_limits<double>::quiet_NaN()}}).Value(0, 0);
    EXPECT_TRUE(nan.typeId() == QMetaType::Double && std::isnan(nan.toDouble())) << Shown(nan);
}

} // namespace
