// The import reads on a thread of its own while it writes: a failure on
// either side, after rows have been written, stops both and leaves nothing.
#include "core/engine/engine.h"
#include "legacytestsupport.h"
#include "tools/legacy/clinicimport.h"
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace legacy;

namespace {

// A practice with many entries, handed over row by row; the reading can be
// made to fail after a given number of LogBook rows.
class ManyRowsSource : public LegacySource
{
public:
    int logs = 30000;
    std::optional<int> failAfter; // LogBook rows

    QString Describe() const override { return QStringLiteral("/old/busy.mdb"); }
    QStringList TableNames() override { return {"PatientProfile", "LogBook"}; }
    Table ReadTable(const QString &) override { throw Failure("read row by row"); }
    void ReadRows(const QString &name, RowSink &sink) override
    {
        std::vector<Value> row;
        if (name == "PatientProfile") {
            sink.Columns(name, {"ID", "PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"});
            for (int id = 1; id <= 300; ++id) {
                row = {Value::Integer(id),
                       Value::Text(QStringLiteral("PATIENT %1").arg(id)),
                       Value(),
                       Value::Integer(30),
                       Value::YesNo(true),
                       Value::YesNo(false),
                       Value(),
                       Value::Text("LAHORE")};
                sink.Row(row, std::nullopt);
            }
            return;
        }
        sink.Columns(name, {"id", "PatientID", "Dated", "Advices", "Status", "Amount"});
        for (int id = 1; id <= logs; ++id) {
            if (failAfter && id > *failAfter)
                throw Failure("The table LogBook has a damaged row (the row after id 20000).");
            row = {Value::Integer(id),
                   Value::Integer(1 + id % 300),
                   Value::Date({2015, 1, 1 + id % 28}),
                   Value::Text(QStringLiteral("ADVICE %1").arg(id)),
                   Value::YesNo(id % 2 == 0),
                   Value::Currency(id)};
            sink.Row(row, std::nullopt);
        }
    }
};

class ImportStreaming : public testing::Test
{
protected:
    QTemporaryDir dir;
    ManyRowsSource source;

    ImportOptions Options()
    {
        ImportOptions options;
        options.output = dir.filePath("Main.mdb");
        options.password = "n3w-Pass";
        return options;
    }
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(ImportStreaming, AllRowsArriveInTheNewFile)
{
    const ImportResult result = ImportClinic(source, Options());
    EXPECT_EQ(result.patients, 300);
    EXPECT_EQ(result.logs, 30000);
    engine::Connection connection;
    connection.OpenFile(dir.filePath("Main.mdb"), "n3w-Pass");
    auto rs = connection.OpenRecordset("SELECT COUNT(*), SUM(id), MAX(Advices) FROM LogBook");
    EXPECT_EQ(rs->Fields(0).toLongLong(), 30000);
    EXPECT_EQ(rs->Fields(1).toLongLong(), 30000LL * 30001 / 2);
    EXPECT_EQ(rs->Fields(2).toString(), "ADVICE 9999");
}

// The writing gives up while the reading is blocks ahead (or waiting for room).
TEST_F(ImportStreaming, AWriteFailureStopsTheReading)
{
    ImportOptions options = Options();
    options.progress = [](const QString &line) {
        if (line.startsWith("Writing LogBook: 2000 "))
            throw Failure("disk full");
    };
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, options); }), "disk full");
    EXPECT_TRUE(Files().isEmpty());
}

// The reading fails after thousands of rows have been written.
TEST_F(ImportStreaming, AReadFailureAfterRowsWereWrittenLeavesNothing)
{
    source.failAfter = 20000;
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, Options()); }),
              "The table LogBook has a damaged row (the row after id 20000).");
    EXPECT_TRUE(Files().isEmpty());
}

} // namespace
