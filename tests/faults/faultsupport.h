#pragma once
#include <QSet>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Shared by the fault tests: the writer process and the checks on the
// database after a fault, on the file or on the test server.
namespace faults {

// What the database holds after a fault, read with a fresh connection
// (which, as the program's would, rolls back a journal left behind).
struct DatabaseState
{
    QString openFailure;            // empty when the database opened
    QStringList integrity;          // the file's PRAGMA integrity_check: {"ok"} when sound (the server checks its own)
    QStringList cipherIntegrity;    // PRAGMA cipher_integrity_check: empty when sound or not known
    QMap<qint64, qint64> entries;   // LogBook id -> the entry number it holds (its Amount)
    QStringList wrongEntries;       // rows whose advices do not belong to their number
    QMap<qint64, QString> patients; // PatientProfile serial -> name
    bool historyKept = false;       // the database keeps a history
    QSet<qint64> entriesAdded, patientsAdded; // ids with an insert row in the history
    qint64 chainBroken = 0;                   // the first history row that does not fit its chain; 0: none
};
// The file at path; on the test server (testsupport::OnServer()) its tables.
DatabaseState ReadDatabase(const QString &path);

// The fault writer (fault_writer.cpp) as a child process, on the file at
// path, or on the test server as the program's user.
class Writer
{
public:
    Writer(const QString &path, const QString &mode, bool asNobody = false);
    ~Writer();
    qint64 Pid() const { return m_process.processId(); }
    // The next line it prints; empty when it printed nothing in time.
    QString ReadLine(int msecs = 30000);
    // Sends a command and returns the answer ("ok ..." or "fail ...").
    QString Command(const QString &command);
    // Lines printed so far that end in a line break.
    QStringList CompleteLines();
    void KillHard();

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// The report a sanitizer printed on a child's standard error (a leak, a bad
// access, undefined behaviour); empty when there is none. A child's exit code
// alone cannot tell: the program exits non-zero on a damaged file anyway.
QString SanitizerReport(const QString &stderrText);

// The program's message text as the writer prints it, with CR LF back.
QString MessageOf(const QString &failReply);

// Gives the folder (and what is in it) to "nobody" when running as root, so
// that a writer --as-nobody may use it.
void GiveToNobody(const QString &folder);

} // namespace faults
