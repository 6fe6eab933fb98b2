#pragma once
#include "core/base/failure.h"
#include "core/base/messages.h"
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVector>
#include <optional>

namespace engine {
struct ServerSettings;
}

// Shared fixtures for the tests: a real encrypted database file in a
// temporary folder, opened as the program's connection, and a recorder that
// answers every message box.
namespace testsupport {

// Strong enough for the tool's rule on new passwords.
constexpr const char *Password = "amber-Kettle-orchard-42";

// The engine the tests run on: the encrypted file, or with
// KQ_TEST_ENGINE=PostgreSQL the server that KQ_TEST_PG_HOST, _PORT,
// _ROOTCERT, _DATABASE, _OWNER and _OWNER_PASSWORD name.
bool OnServer();

// For a test program's main: when its tests are to run on a server that is
// not named, says so on standard error and gives the status to end with:
// 77 (skipped), or 1 with KQ_TEST_PG_REQUIRED=1. Nothing otherwise, and
// nothing while the tests are only being listed.
std::optional<int> ServerMissing(int argc, char **argv);

// The test server: every test program makes its own schema and login role
// (dropped when the program ends), so that programs run side by side.
namespace server {
// The owner's settings and password (schema: this program's).
const engine::ServerSettings &Owner();
QString OwnerPassword();
// The program's own role, which may only read and write rows.
const engine::ServerSettings &Program();
QString ProgramPassword();
// Empties both tables and restarts the log book's numbering.
void Clear();
// Runs statements as the owner (outside the program's dialect).
void RunAsOwner(const QString &sql);
} // namespace server

// Creates Main.mdb with the program's schema in a fresh temporary folder and
// opens modMain::cnnMain on it; on the server, empties the tables and
// connects cnnMain as the program's role. Closes the connection when
// destroyed.
class TempDatabase
{
public:
    TempDatabase();
    ~TempDatabase();
    QString Folder() const { return m_dir.path(); }
    QString Path() const { return m_dir.filePath("Main.mdb"); }

    // Direct writes for setting up cases (not through the routines under test).
    void Exec(const QString &sql, const QVariantList &params = {});
    int AddPatient(int id, const QString &name, const QString &father = "FATHER", double age = 30, bool male = true,
                   bool married = false, double cell = 3001234567.0, const QString &city = "CITY");
    int AddLog(int patientId, const QDate &dated, const QString &advices, bool advised, double amount);
    int Count(const QString &table);
    // Faults, on either engine: every insert or update (event) of the table
    // fails with this reason, as a full disk would; or the table is gone.
    void RefuseWrites(const QString &table, const QString &event, const QString &reason);
    void DropTable(const QString &table);

private:
    QTemporaryDir m_dir;
};

// A file as the program made them before its key derivation changed:
// SQLCipher 3's own, PBKDF2-HMAC-SHA1 of the password with 64,000 rounds,
// over a random salt or (computed here, as SQLCipher would) the salt given.
// The program's schema of then (no history) and one patient, ID 1.
void MakeOldStyleFile(const QString &path, const QString &password, const QByteArray &salt = {});

// What a file holds, byte for byte (empty when it cannot be read).
QByteArray FileBytes(const QString &path);

// Damages a file: flips the byte this far before its end.
void FlipByte(const QString &path, qint64 fromEnd = 100);

// The rows of a database file as the backups compare them.
QString FingerprintOf(const QString &path, const QString &password = Password);

struct Message
{
    QString text;
    QString title;
    base::MessageKind kind;
};

// Records every message instead of showing a box. Restores the previous
// handler when destroyed. A callback may act while the "box" is open.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    QVector<Message> messages;
    std::function<void(const Message &)> onMessage;
    void Clear() { messages.clear(); }
    const Message &Last() const { return messages.constLast(); }

private:
    base::MessageHandler m_previous;
};

// The description of the Failure f throws, or "(no failure)".
template <class F>
QString FailureOf(F &&f)
{
    try {
        f();
    } catch (const Failure &failure) {
        return failure.description();
    }
    return QStringLiteral("(no failure)");
}

// Pins the locale for the lifetime of the object.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale &locale);
    ~LocaleScope();

private:
    QLocale m_previous;
};

} // namespace testsupport

#include <ostream>
// Lets GoogleTest print texts in its failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
