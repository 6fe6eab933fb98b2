// The legacy reader against real Access files, and the pieces of the Jet
// format it decodes itself.
#include "core/base/failure.h"
#include "legacytestsupport.h"
#include "tools/legacy/clinicimport.h"
#include "tools/legacy/jetheader.h"
#include "tools/legacy/jettext.h"
#include "tools/legacy/mdbreader.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>

using namespace legacy;

namespace {

// A table's rows by the text of their first column.
std::map<QString, std::vector<Value>> RowsByFirstColumn(const Table &table)
{
    // Keyed by text so that a test can find a row whatever order the table returns it in. Two rows
    // with the same first column would leave just the later one here.
    std::map<QString, std::vector<Value>> rows;
    for (const auto &row : table.rows)
        rows[row.front().ToText()] = row;
    return rows;
}

// The parameter is a sample file's name and the Jet version its header must report, so one set of
// expected values is held against both formats.
class EveryColumnKind : public testing::TestWithParam<std::pair<const char *, int>>
{};

TEST_P(EveryColumnKind, Table1ReadsToTheRightValues)
{
    REQUIRE_SAMPLES();
    MdbSource source(Sample(GetParam().first));
    EXPECT_EQ(source.JetVersion(), GetParam().second);
    EXPECT_TRUE(source.TableNames().contains("Table1"));
    EXPECT_TRUE(source.TableNames().contains("Table3"));

    const Table table = source.ReadTable("Table1");
    EXPECT_EQ(table.columns, QStringList({"A", "B", "C", "D", "E", "F", "G", "H", "I"}));
    // ASSERT stops the test here, because the lookups below index into rows that must exist.
    ASSERT_EQ(table.rows.size(), 2u);
    auto rows = RowsByFirstColumn(table);
    const std::vector<Value> first{Value::Text("abcdefg"),     Value::Text("hijklmnop"),  Value::Integer(2),
                                   Value::Integer(222),        Value::Integer(333333333), Value::Double(444.555),
                                   Value::Date({1974, 9, 21}), Value::Currency(35000),    Value::YesNo(true)};
    // Zeros and false are expected as values of their column's kind, not as the empty Value().
    const std::vector<Value> second{
        Value::Text("a"),   Value::Text("b"), Value::Integer(0),           Value::Integer(0),
        Value::Integer(0),  Value::Double(0), Value::Date({1981, 12, 12}), Value::Currency(0),
        Value::YesNo(false)};
    EXPECT_EQ(rows["abcdefg"], first);
    EXPECT_EQ(rows["a"], second);
    // Currency is held as a whole number of ten-thousandths: 35000 / 10000 = 3.5, printed with all
    // four decimals.
    EXPECT_EQ(CurrencyText(rows["abcdefg"][7].ToInteger()), "3.5000");

    // A table without rows must still give its column names.
    const Table empty = source.ReadTable("Table3");
    EXPECT_EQ(empty.columns, QStringList({"a", "b"}));
    EXPECT_TRUE(empty.rows.empty());
}

INSTANTIATE_TEST_SUITE_P(JetVersions, EveryColumnKind,
                         testing::Values(std::pair{"jackcess_testV2000.mdb", 4}, std::pair{"jackcess_testV1997.mdb", 3}));

TEST(MdbSource, ReadsRc4EncodedPages)
{
    REQUIRE_SAMPLES();
    // Opened without a password although the pages are encoded: the encoding alone does not call
    // for one.
    MdbSource source(Sample("jackcessencrypt_db-enc.mdb"));
    const Table table = source.ReadTable("Table1");
    EXPECT_EQ(table.columns, QStringList({"ID", "col1", "col2"}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0], (std::vector<Value>{Value::Integer(1), Value::Text("hello"), Value::Integer(0)}));
    EXPECT_EQ(table.rows[1], (std::vector<Value>{Value::Integer(2), Value::Text("world"), Value::Integer(42)}));

    // The second walk reads and decodes the pages itself, to the same bytes.
    const std::optional<StoredRows> stored = source.WalkStoredRows("Table1", "ID");
    // The walk returns an optional, so it has to be checked before it is dereferenced below.
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->rows.size(), 2u);
    EXPECT_EQ(stored->declaredCount, 2);
    // The key comes from the column named in the call to WalkStoredRows, here ID.
    EXPECT_EQ(stored->rows[0].key, 1);
    EXPECT_EQ(stored->rows[1].key, 2);
    // table.fingerprints runs parallel to table.rows. Equal fingerprints show that both ways of
    // reading agree on the row's content, not just on its key.
    EXPECT_EQ(stored->rows[0].fingerprint, table.fingerprints[0]);
    EXPECT_EQ(stored->rows[1].fingerprint, table.fingerprints[1]);
}

// A writable copy of a sample, for tests that change stored bytes.
QString CopyOfSample(const QTemporaryDir &dir, const char *name)
{
    // The copy lives in the caller's temporary directory and disappears with it, so the directory
    // must outlive every use of the returned path.
    const QString copy = dir.filePath(name);
    QFile::copy(Sample(name), copy);
    // QFile::copy carries the sample's permissions over. From a read-only sample the copy would be
    // read-only too, and ReplaceStored could not open it for writing.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

// Overwrites the first place in the file that holds the stored form of `from`.
template <typename T>
void ReplaceStored(const QString &path, T from, T to)
{
    // Numbers are stored little-endian: the qint32 333333333 (0x13DE4355) is searched for as the
    // bytes 55 43 DE 13. T therefore has to match the stored width, and the value should be
    // distinctive enough for its first occurrence to be the intended one.
    unsigned char stored[sizeof(T)];
    qToLittleEndian(from, stored);
    QFile file(path);
    // An ASSERT in a helper returns from the helper alone; the calling test records the failure
    // and carries on.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qsizetype at = file.readAll().indexOf(QByteArray(reinterpret_cast<const char *>(stored), sizeof(T)));
    // indexOf gives -1 when the value is not in the file, which is no position to seek to.
    ASSERT_GE(at, 0);
    qToLittleEndian(to, stored);
    // readAll left the position at the end of the file, so without this seek the new bytes would
    // be appended. The replacement has the same size, so nothing after it shifts.
    file.seek(at);
    file.write(reinterpret_cast<const char *>(stored), sizeof(T));
}

TEST(MdbSource, ReadsTheFileAgainForEachTableRead)
{
    REQUIRE_SAMPLES();
    QTemporaryDir dir;
    const QString copy = CopyOfSample(dir, "jackcess_testV2000.mdb");
    MdbSource source(copy);
    // This read comes before the change, so content kept from it would show up as the old number
    // in the second read.
    EXPECT_EQ(source.ReadTable("Table1").rows.size(), 2u);
    // Changed behind the reader's back: the second read sees it.
    ReplaceStored<qint32>(copy, 333333333, 444444444);
    EXPECT_EQ(RowsByFirstColumn(source.ReadTable("Table1"))["abcdefg"][4], Value::Integer(444444444));
}

// Dates are decoded from the stored day count, so days before 1899-12-30
// (which mdbtools prints as "1900-01-00") come out right, and a day count
// beyond what Access keeps is marked, never stored as some date.
TEST(MdbSource, DatesOutsideWhatMdbtoolsPrints)
{
    REQUIRE_SAMPLES();
    QTemporaryDir dir;
    const QString copy = CopyOfSample(dir, "jackcess_testV2000.mdb");
    // Day 0 is 1899-12-30, and 1000 days before it is 1897-04-04. The fraction counts forward from
    // midnight even when the number is negative, so .25 means 06:00 on that day; plain subtraction
    // would give 1897-04-03 18:00.
    ReplaceStored(copy, 27293.0, -1000.25); // 1974-09-21 -> 1897-04-04 06:00
    // The last day in range, 9999-12-31, is day 2958465, so 3000000 lies beyond it.
    ReplaceStored(copy, 29932.0, 3e6);      // 1981-12-12 -> after the year 9999

    auto rows = RowsByFirstColumn(MdbSource(copy).ReadTable("Table1"));
    EXPECT_EQ(rows["abcdefg"][6], Value::Date({1897, 4, 4}, {6, 0}));
    // One date out of range does not make the whole table fail: the row is still returned, and the
    // value's text carries the reason.
    EXPECT_EQ(rows["a"][6].Kind(), ValueKind::Unrepresentable);
    EXPECT_TRUE(rows["a"][6].ToText().contains("outside the years 100 to 9999"));
}

class PasswordProtected : public testing::TestWithParam<const char *>
{};

TEST_P(PasswordProtected, OnlyTheRightPasswordOpensIt)
{
    REQUIRE_SAMPLES();
    const QString path = Sample(GetParam());
    // The password is recovered from the file itself, with nothing supplied by the caller.
    EXPECT_EQ(StoredPassword(path), QString("password"));
    EXPECT_TRUE(CheckPassword(path, "password"));
    // Each entry is a near miss: empty, different case, one character short, one too many, a
    // leading space. The comparison has to be exact.
    for (const char *wrong : {"", "Password", "passwor", "password1", " password"})
        EXPECT_FALSE(CheckPassword(path, wrong)) << wrong;

    // The braces matter: MdbSource(path); as a statement would declare a new variable named path
    // instead of opening the file. A missing password and a wrong one give different messages.
    EXPECT_TRUE(FailureOf([&] { MdbSource{path}; }).contains("protected by a database password"));
    EXPECT_TRUE(FailureOf([&] { MdbSource(path, "Password"); }).contains("is not the one given"));
    MdbSource source(path, "password");
    const Table table = source.ReadTable("Table1");
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[2], (std::vector<Value>{Value::Integer(3), Value::Text("Three")}));
}

INSTANTIATE_TEST_SUITE_P(Samples, PasswordProtected,
                         testing::Values("mdbreader_V2000_with-password.mdb", "mdbreader_V2003_with-password.mdb"));

TEST(JetHeader, FilesWithoutAPassword)
{
    REQUIRE_SAMPLES();
    for (const char *name : {"jackcess_testV2000.mdb", "jackcess_testV1997.mdb", "jackcessencrypt_db-enc.mdb"}) {
        // No password is reported as nullopt, not as an empty string, while CheckPassword accepts
        // the empty string for such a file and refuses any other tried here.
        EXPECT_EQ(StoredPassword(Sample(name)), std::nullopt) << name;
        EXPECT_TRUE(CheckPassword(Sample(name), "")) << name;
        EXPECT_FALSE(CheckPassword(Sample(name), "password")) << name;
    }
    EXPECT_EQ(ReadJetHeader(Sample("jackcess_testV1997.mdb")).jetVersion, 3);
}

TEST(JetHeader, RefusesWhatIsNotAJetFile)
{
    QTemporaryDir dir;
    // The local QFile is closed when the lambda returns, so the bytes are on disk before
    // ReadJetHeader opens the returned path.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    // A zeroed page with the 15-character signature at offset 4. This format is recognised just to
    // be refused with a message of its own.
    QByteArray ace(4096, '\0');
    ace.replace(4, 15, "Standard ACE DB");
    EXPECT_TRUE(FailureOf([&] { ReadJetHeader(write("new.accdb", ace)); }).contains("Access 2007 or later"));
    EXPECT_TRUE(FailureOf([&] {
                    ReadJetHeader(write("notes.mdb", QByteArray(4096, 'x')));
                }).contains("notes.mdb is not an Access database file"));
    // Here the signature text starts at offset 0 and is the whole file, so nothing of it stands
    // where a header would have it.
    EXPECT_TRUE(FailureOf([&] {
                    ReadJetHeader(write("short.mdb", "Standard Jet DB"));
                }).contains("is not an Access database file"));
    EXPECT_TRUE(FailureOf([&] { ReadJetHeader(dir.filePath("missing.mdb")); }).contains("does not exist"));
}

TEST(ClinicImport, RefusesAnAccessFileWithoutTheClinicTables)
{
    REQUIRE_SAMPLES();
    QTemporaryDir dir;
    MdbSource source(Sample("jackcess_testV2000.mdb"));
    ImportOptions options;
    options.output = dir.filePath("Main.mdb");
    options.password = "new-secret";
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, options); }),
              "jackcess_testV2000.mdb has neither a PatientProfile nor a LogBook table; it is not the practice's "
              "database.");
    // The refusal must leave neither a finished nor a temporary file in the output directory.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// Jet 4 text: plain UCS-2, or the compressed form that starts with FF FE and
// switches between one-byte and two-byte characters at each zero byte.
TEST(JetText, DecodesJet4Text)
{
    const auto decode = [](std::initializer_list<unsigned char> bytes) {
        const std::vector<unsigned char> data(bytes);
        return DecodeJet4Text(data.data(), qsizetype(data.size()));
    };
    EXPECT_EQ(decode({'O', 0, '\'', 0, 0x1F, 0x04}), QString::fromUtf16(u"O'\u041F"));
    EXPECT_EQ(decode({0xFF, 0xFE, 'a', '\n', 'b'}), QString("a\nb"));
    // Traced: x is one byte, the zero switches to two-byte mode, 1F 04 gives U+041F, the next zero
    // switches back, and y is one byte again.
    EXPECT_EQ(decode({0xFF, 0xFE, 'x', 0, 0x1F, 0x04, 0, 'y'}), QString::fromUtf16(u"x\u041Fy"));
    // Empty input is valid empty text; nullopt is kept for bytes that cannot be decoded.
    EXPECT_EQ(decode({}), QString(""));
    EXPECT_EQ(decode({'a', 0, 'b'}), std::nullopt);        // half a character
    EXPECT_EQ(decode({0x00, 0xD8, 'a', 0}), std::nullopt); // a lone surrogate
    EXPECT_EQ(decode({0xFF, 0xFE, 0, 'a'}), std::nullopt); // ends inside a two-byte character
}

TEST(JetText, DecodesJet3TextAsWindows1252)
{
    // 0x80 tells Windows-1252 from Latin-1: it is the euro sign in the former and a control
    // character in the latter.
    const unsigned char bytes[] = {'C', 'a', 'f', 0xE9, ' ', 0x80};
    EXPECT_EQ(Jet3TextDecoder().Decode(bytes, 6), QString::fromUtf16(u"Caf\u00E9 \u20AC"));
}

// Memo values: in the row, in one long-value row, or in a chain of them.
TEST(JetText, AssemblesMemoValues)
{
    // The field starts with 12 bytes: length and flags in the first four, the row pointer in the
    // next four, and four left zero here. Text kept in the row follows as the tail.
    const auto header = [](quint32 lengthAndFlags, quint32 pointer, const QByteArray &tail = {}) {
        QByteArray field(12, '\0');
        qToLittleEndian(lengthAndFlags, field.data());
        qToLittleEndian(pointer, field.data() + 4);
        return field + tail;
    };
    // A chained row begins with the four-byte pointer to the next row, and its data comes after
    // that. A next pointer of 0 ends the chain.
    const auto chained = [](quint32 next, const QByteArray &data) {
        QByteArray row(4, '\0');
        qToLittleEndian(next, row.data());
        return row + data;
    };
    std::map<quint32, QByteArray> rows{{0x101, "one row of text, and more"},
                                       {0x201, chained(0x302, "first, ")},
                                       {0x302, chained(0, "second")}};
    const auto fetch = [&](quint32 pointer) -> std::optional<QByteArray> {
        auto found = rows.find(pointer);
        return found == rows.end() ? std::nullopt : std::optional(found->second);
    };
    const auto memo = [&](const QByteArray &field) {
        return MemoBytes(reinterpret_cast<const unsigned char *>(field.constData()), field.size(), fetch);
    };
    // The top bit, 0x80000000, marks text kept in the field itself; the remaining bits give its
    // length, 5.
    EXPECT_EQ(memo(header(0x80000005, 0, "short")), QByteArray("short"));
    // 0x40000000 marks a single long-value row. The length decides how much of it counts: 12 of
    // the 25 bytes there.
    EXPECT_EQ(memo(header(0x40000000 | 12, 0x101)), QByteArray("one row of t"));
    // Without a flag the pointer starts a chain: 7 bytes from 0x201 and 6 from 0x302 make the 13
    // declared. The next case declares 20, and the same chain ends after 13.
    EXPECT_EQ(memo(header(13, 0x201)), QByteArray("first, second"));
    EXPECT_EQ(memo(header(20, 0x201)), std::nullopt);              // the chain ends early
    EXPECT_EQ(memo(header(13, 0x999)), std::nullopt);              // a pointer to nowhere
    EXPECT_EQ(memo(header(0x80000009, 0, "short")), std::nullopt); // longer than the field
    EXPECT_EQ(memo(header(0xC0000005, 0, "short")), std::nullopt); // both flags
    // Eight bytes are fewer than the 12-byte header, so the field is refused even though its
    // length reads as zero.
    EXPECT_EQ(memo(QByteArray(8, '\0')), std::nullopt);
}

} // namespace

namespace {

// Damaged files the fuzzer found: each is read to values or refused with a
// clear message, in bounded time and memory.
TEST(MdbSource, DamagedFilesFoundByFuzzingAreReadOrRefused)
{
    const QDir crashes(QStringLiteral(KQ_FUZZ_CRASHES));
    // When no file matches, the list is empty and the loop does not run.
    const QStringList found = crashes.entryList({"accessfile-*"}, QDir::Files);
    for (const QString &name : found) {
        const QString path = crashes.filePath(name);
        try {
            // StoredPassword is called inside the try because it reads the damaged file too. When
            // there is no stored password, an empty one is passed.
            MdbSource source(path, StoredPassword(path).value_or(QString()));
            for (const QString &table : source.TableNames()) {
                // Each table has its own try, so a table that is refused does not keep the
                // remaining ones from being read. The outer catch covers opening the file and
                // listing its tables. Just Failure counts as a refusal; another exception type
                // would fail the test.
                try {
                    source.ReadTable(table);
                } catch (const Failure &failure) {
                    EXPECT_FALSE(failure.description().isEmpty()) << name.toStdString();
                }
            }
        } catch (const Failure &failure) {
            EXPECT_FALSE(failure.description().isEmpty()) << name.toStdString();
        }
    }
}

} // namespace
