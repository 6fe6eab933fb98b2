// Start-up on a damaged Main.mdb: the real program, copied beside the file
// (it opens the Main.mdb beside itself), on the offscreen platform, told to
// exit once its main window is shown and the whole file has been checked.
// A damaged file gives a clear message, a non-zero exit, and the file stays
// as it was, byte for byte. Damage that only a read of every page finds is
// told after the main window has come up (the check runs beside it).
#include "core/engine/engine.h"
#include "faultsupport.h"
#include "support/testsupport.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QFileInfo>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

namespace {

constexpr qint64 PageSize = 1024; // SQLCipher 3's page

QByteArray Digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A sound file of a few hundred pages, with visits dated today so that the
// main window's figure reads the index and rows of today.
void WriteClinic(const QString &path)
{
    engine::CreateDatabaseFile(path, testsupport::Password);
    engine::Connection connection;
    connection.OpenFile(path, testsupport::Password);
    connection.Execute("BEGIN");
    for (int id = 1; id <= 300; ++id)
        connection.Execute("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, "
                           "CellNo, City) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {qint64(id), QStringLiteral("PATIENT %1").arg(id), "FATHER", 30.0, true, false, 3001234567.0,
                            "LAHORE"});
    for (int n = 0; n < 3000; ++n)
        connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                           {qint64(1 + n % 300), QDate::currentDate().addDays(-(n % 400)),
                            QStringLiteral("ADVICE %1").arg(n), n % 2 == 0, 500.0});
    connection.Execute("COMMIT");
}

struct ProgramRun
{
    int exitCode = -1;
    bool crashed = false;
    QString stderrText;
};

struct DamageCase
{
    const char *name;
    std::function<void(const QString &path)> damage; // from a sound file at path
    QStringList words;                               // one of them in the message
};

// Test names show the case's name, not its bytes.
void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartUp : public ::testing::TestWithParam<DamageCase>
{
protected:
    void SetUp() override
    {
        if (testsupport::OnServer())
            GTEST_SKIP() << "about the file's bytes and its page check; a server that cannot be reached at start "
                            "is in tst_serverstartup";
        ASSERT_TRUE(m_dir.isValid());
        m_program = m_dir.filePath("quorvane");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KQ_QUORVANE), m_program));
    }
    QString Path() const { return m_dir.filePath("Main.mdb"); }

    ProgramRun Start(const QString &workingFolder = QString())
    {
        QProcess process;
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(m_program, {"--password-stdin", "--messages-to-stderr", "--exit-when-checked"});
        process.write(QByteArray(testsupport::Password) + "\n");
        process.closeWriteChannel();
        ProgramRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            run.stderrText = "(did not end within a minute)";
            return run;
        }
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.exitCode = process.exitCode();
        run.stderrText = QString::fromLocal8Bit(process.readAllStandardError());
        const QString report = faults::SanitizerReport(run.stderrText);
        EXPECT_TRUE(report.isEmpty()) << "the program: " << qPrintable(report);
        return run;
    }

    QStringList FolderListing() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_program;
};

TEST_F(StartUp, SoundFileShowsTheMainWindow)
{
    WriteClinic(Path());
    const ProgramRun run = Start();
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.stderrText);
}

// Before it reads the password the program forbids core dumps and reading
// its memory from outside; seen from this process while the program waits
// for the password on its standard input.
TEST_F(StartUp, TheProgramCannotBeDumpedOnceItAsksForThePassword)
{
    WriteClinic(Path());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(m_program, {"--password-stdin", "--messages-to-stderr", "--exit-when-shown"});
    ASSERT_TRUE(process.waitForStarted());
    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    auto coreLimit = [&] {
        QFile limits(proc + "/limits");
        if (!limits.open(QIODevice::ReadOnly))
            return QString();
        for (const QString &line : QString::fromLatin1(limits.readAll()).split('\n'))
            if (line.startsWith("Max core file size"))
                return line.simplified();
        return QString();
    };
    // The program sets both at its first step; wait for it (not for a time).
    for (int i = 0; i < 3000 && coreLimit() != "Max core file size 0 0 bytes"; ++i)
        QThread::msleep(20);
    EXPECT_EQ(coreLimit(), "Max core file size 0 0 bytes");
    if (geteuid() != 0) {
        // Not dumpable: the kernel gives its /proc entries to root and refuses ptrace.
        EXPECT_EQ(QFileInfo(proc + "/mem").ownerId(), 0u);
        QFile memory(proc + "/mem");
        EXPECT_FALSE(memory.open(QIODevice::ReadOnly)) << "its memory must not be readable by its own user";
    } else {
        std::cerr << "[ note ] as root, the dumpable flag itself cannot be seen from outside; the core limit is\n";
    }
    process.write(QByteArray(testsupport::Password) + "\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
}

TEST_F(StartUp, StartedFromAnotherFolderItOpensTheFileBesideItself)
{
    WriteClinic(Path());
    QTemporaryDir elsewhere;
    const ProgramRun run = Start(elsewhere.path());
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.stderrText);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing is made in the working folder";
}

TEST_P(StartUp, DamagedFileIsRefusedAndLeftAlone)
{
    const DamageCase &c = GetParam();
    c.damage(Path());
    const QFileInfo info(Path());
    const QByteArray before = info.isDir() ? QByteArray("(folder)") : Digest(Path());
    const QStringList listing = FolderListing();

    const ProgramRun run = Start();

    EXPECT_FALSE(run.crashed) << qPrintable(run.stderrText);
    EXPECT_NE(run.exitCode, 0) << "started on a damaged file; stderr: " << qPrintable(run.stderrText);
    bool said = false;
    for (const QString &word : c.words)
        said = said || run.stderrText.contains(word, Qt::CaseInsensitive);
    EXPECT_TRUE(said) << "unclear message: " << qPrintable(run.stderrText);
    EXPECT_TRUE(run.stderrText.contains("Main.mdb"))
        << "the message does not name the file: " << qPrintable(run.stderrText);
    EXPECT_EQ(info.isDir() ? QByteArray("(folder)") : Digest(Path()), before) << "the file was changed";
    // A file whose damage only the whole-file check finds is open while the
    // windows come up: the program's locks and its backup folder may be
    // there, but never a copy that looks good.
    QStringList after = FolderListing();
    after.removeAll(QStringLiteral("Main.mdb.lock"));
    after.removeAll(QStringLiteral("Main.mdb.running"));
    if (after.removeAll(QStringLiteral("Backups")) > 0)
        EXPECT_TRUE(QDir(QFileInfo(Path()).dir().filePath(QStringLiteral("Backups")))
                        .entryList({QStringLiteral("Main-*.mdb")}, QDir::Files)
                        .isEmpty())
            << "a damaged file was kept as a good backup";
    EXPECT_EQ(after, listing) << "files were left beside it";
    std::cout << "  " << c.name << ": " << qPrintable(run.stderrText.trimmed()) << std::endl;
}

void Truncate(const QString &path, qint64 size)
{
    WriteClinic(path);
    QFile file(path);
    ASSERT_TRUE(file.resize(size));
}

qint64 SizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

void FlipByte(const QString &path, std::function<qint64(qint64 size)> offset)
{
    WriteClinic(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 at = offset(file.size());
    ASSERT_TRUE(file.seek(at));
    char byte = 0;
    ASSERT_TRUE(file.getChar(&byte));
    ASSERT_TRUE(file.seek(at));
    ASSERT_TRUE(file.putChar(char(byte ^ 0x10)));
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The first bytes of an Access 2000 file, padded to one page.
QByteArray JetHeader()
{
    QByteArray page(4096, '\0');
    page.replace(0, 20, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20));
    page[0x14] = 1; // Jet 4
    return page;
}

const QStringList Damaged = {"damaged", "password is wrong"};

INSTANTIATE_TEST_SUITE_P(
    Table, StartUp,
    ::testing::Values(
        DamageCase{"missing", [](const QString &) {}, {"not found", "no file", "missing", "does not exist"}},
        DamageCase{"another password",
                   [](const QString &p) { engine::CreateDatabaseFile(p, "not the one given"); },
                   {"password is wrong"}},
        DamageCase{"an Access file", [](const QString &p) { WriteBytes(p, JetHeader()); }, {"Access", "import"}},
        DamageCase{"an unencrypted SQLite file",
                   [](const QString &p) { WriteBytes(p, QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0')); },
                   {"SQLite"}},
        DamageCase{"empty",
                   [](const QString &p) {
                       QFile f(p);
                       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                   },
                   {"empty"}},
        DamageCase{"folder", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); }, {"folder"}},
        DamageCase{"cut to 100 bytes", [](const QString &p) { Truncate(p, 100); }, Damaged},
        DamageCase{"cut part-way into page 2", [](const QString &p) { Truncate(p, PageSize + 300); }, Damaged},
        DamageCase{"cut to half its pages",
                   [](const QString &p) {
                       WriteClinic(p);
                       ASSERT_TRUE(QFile(p).resize(SizeOf(p) / PageSize / 2 * PageSize));
                   },
                   Damaged},
        DamageCase{"last page cut off",
                   [](const QString &p) {
                       WriteClinic(p);
                       ASSERT_TRUE(QFile(p).resize(SizeOf(p) - PageSize));
                   },
                   Damaged},
        DamageCase{"flip in the salt", [](const QString &p) { FlipByte(p, [](qint64) { return 5; }); }, Damaged},
        DamageCase{"flip in the first page", [](const QString &p) { FlipByte(p, [](qint64) { return 200; }); }, Damaged},
        DamageCase{"flip in the first page's check",
                   [](const QString &p) {
                       FlipByte(p, [](qint64) { return PageSize - 30; }); // in the HMAC, not the padding after it
                   },
                   Damaged},
        DamageCase{"flip in a middle page",
                   [](const QString &p) {
                       FlipByte(p, [](qint64 size) { return size / PageSize / 2 * PageSize + 500; });
                   },
                   Damaged},
        DamageCase{"flip in the last page",
                   [](const QString &p) { FlipByte(p, [](qint64 size) { return size - PageSize + 100; }); }, Damaged}),
    [](const ::testing::TestParamInfo<DamageCase> &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
        return name.toStdString();
    });

} // namespace
