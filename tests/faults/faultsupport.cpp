/*
 * Drives a separate writer process for the fault tests and reads back what the database holds
 * afterwards. A Writer starts the child, sends the password as its first input line and then
 * exchanges single lines with it over pipes. ReadLine and CompleteLines take from one shared
 * buffer, so each line is handed out once. ReadDatabase uses a connection of its own and gathers
 * its findings in a DatabaseState, leaving the verdict to the caller.
 */
#include "core/practice/history.h"
#include "faultsupport.h"
#include "core/engine/engine.h"
#include "support/serverargs.h"
#include "support/testsupport.h"
#include "core/engine/historychain.h"
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace faults {

namespace {

QStringList Column(engine::Connection &connection, const QString &sql)
{
    QStringList values;
    auto rs = connection.OpenRecordset(sql);
    for (; !rs->AtEnd(); rs->MoveNext())
        values << rs->Fields(0).toString();
    return values;
}

} // namespace

// A Failure at any step ends the reading: openFailure is then set even if the open itself worked,
// and what was read before it stays in the state.
DatabaseState ReadDatabase(const QString &path)
{
    DatabaseState state;
    engine::Connection connection;
    try {
        if (testsupport::OnServer()) {
            connection.OpenServer(testsupport::server::Program(), testsupport::server::ProgramPassword());
        } else {
            connection.OpenFile(path, testsupport::Password);
            state.integrity = Column(connection, "PRAGMA integrity_check");
            // SQLCipher 4 checks every page's HMAC here; 3.4 does not know the
            // pragma and returns nothing (there every page read above was checked).
            state.cipherIntegrity = Column(connection, "PRAGMA cipher_integrity_check");
        }
        auto rs = connection.OpenRecordset("SELECT id, Amount, Advices FROM LogBook");
        for (; !rs->AtEnd(); rs->MoveNext()) {
            const qint64 id = rs->Fields(0).toLongLong();
            const qint64 n = qint64(rs->Fields(1).toDouble());
            state.entries.insert(id, n);
            // The space after the number keeps it whole: for 12, "entry 12 x" fits but "entry 123
            // x" does not.
            if (!rs->Fields(2).toString().startsWith(QStringLiteral("entry %1 ").arg(n)))
                state.wrongEntries << QString::number(id);
        }
        for (rs = connection.OpenRecordset("SELECT ID, PatientName FROM PatientProfile"); !rs->AtEnd(); rs->MoveNext())
            state.patients.insert(rs->Fields(0).toLongLong(), rs->Fields(1).toString());
        state.historyKept = historychain::Kept(connection);
        if (state.historyKept) {
            for (rs = connection.OpenRecordset("SELECT TableName, RowKey FROM History WHERE Action = 'insert'");
                 !rs->AtEnd(); rs->MoveNext())
                (rs->Fields(0).toString() == QLatin1String("LogBook") ? state.entriesAdded : state.patientsAdded)
                    .insert(rs->Fields(1).toLongLong());
            state.chainBroken = historychain::Verify(connection).firstBroken;
        }
    } catch (const Failure &failure) {
        state.openFailure = failure.description();
    }
    return state;
}

Writer::Writer(const QString &path, const QString &mode, bool asNobody)
{
    QStringList args{path, mode};
    QString password = testsupport::Password;
    if (testsupport::OnServer()) {
        args = QStringList{"--server"} + serverargs::ToArgs(testsupport::server::Program()) + QStringList{mode};
        password = testsupport::server::ProgramPassword();
    }
    if (asNobody)
        args << "--as-nobody";
    m_process.setProgram(QStringLiteral(KQ_FAULT_WRITER));
    m_process.setArguments(args);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    m_process.waitForStarted();
    // The password goes through standard input, which keeps it out of the argument list; the line
    // break ends it.
    m_process.write(password.toUtf8() + "\n");
}

Writer::~Writer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // End of input lets a waiting writer finish by itself; one still running after ten seconds
        // is killed and, not having exited normally, skips the report check below.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            KillHard();
    }
    // A writer that ended of itself has run its leak check on the way out.
    if (m_process.exitStatus() == QProcess::NormalExit) {
        const QString report = SanitizerReport(QString::fromLocal8Bit(m_process.readAllStandardError()));
        if (!report.isEmpty())
            ADD_FAILURE() << "the writer: " << qPrintable(report);
    }
}

QString Writer::ReadLine(int msecs)
{
    // One read may bring half a line or several, so the rest stays buffered for the next call. The
    // time limit applies to each wait, not to the whole line.
    while (!m_buffer.contains('\n')) {
        if (!m_process.waitForReadyRead(msecs))
            return {};
        m_buffer += m_process.readAllStandardOutput();
    }
    const qsizetype end = m_buffer.indexOf('\n');
    const QString line = QString::fromUtf8(m_buffer.left(end));
    m_buffer.remove(0, end + 1);
    return line;
}

QString Writer::Command(const QString &command)
{
    m_process.write((command + "\n").toUtf8());
    m_process.waitForBytesWritten();
    const QString reply = ReadLine();
    return reply.isEmpty() ? "fail no answer; stderr: " + QString::fromUtf8(m_process.readAllStandardError()) : reply;
}

// Does not wait for output. An unfinished tail stays in the buffer: "12 7\n13" yields "12 7" only,
// so a report cut off by a kill is not counted.
QStringList Writer::CompleteLines()
{
    m_buffer += m_process.readAllStandardOutput();
    QStringList lines;
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        lines << QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
    }
    return lines;
}

void Writer::KillHard()
{
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // Waits for the child to be gone, so that its last output can be collected and the database
    // read without it.
    m_process.waitForFinished(10000);
}

QString SanitizerReport(const QString &stderrText)
{
    // "LeakSanitizer" alone also catches a leak check that could not run.
    static const QStringList marks{"LeakSanitizer", "ERROR: AddressSanitizer", ": runtime error: "};
    // The report starts at the beginning of the line holding the mark; on the first line
    // lastIndexOf gives -1, hence position 0.
    for (const QString &mark : marks)
        if (const qsizetype at = stderrText.indexOf(mark); at >= 0)
            return stderrText.mid(stderrText.lastIndexOf(u'\n', at) + 1);
    return {};
}

QString MessageOf(const QString &failReply)
{
    // Skips "fail " and then restores CR LF pairs first, since replacing "\\n" alone first would
    // leave their "\\r" behind as text.
    return failReply.mid(5).replace("\\r\\n", "\r\n").replace("\\n", "\n");
}

void GiveToNobody(const QString &folder)
{
    if (geteuid() != 0)
        return;
    // The iterator below lists only the contents, so the folder itself is changed here.
    [[maybe_unused]] int rc = chown(QFile::encodeName(folder).constData(), 65534, 65534);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        rc = chown(QFile::encodeName(it.next()).constData(), 65534, 65534);
}

} // namespace faults
