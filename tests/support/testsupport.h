#pragma once
#include "core/messages.h"
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVector>

// Shared fixtures for the tests: a real encrypted database file in a
// temporary folder, opened as the program's connection, and a recorder that
// answers every message box.
namespace testsupport {

constexpr const char *Password = "s3cret-Pass";

// Creates Main.mdb with the program's schema in a fresh temporary folder and
// opens modMain::cnnMain on it. Closes the connection when destroyed.
class TempDatabase
{
public:
    TempDatabase();
    ~TempDatabase();
    QString Folder() const { return m_dir.path(); }
    QString Path() const { return m_dir.filePath("Main.mdb"); }

    // Direct writes for setting up cases (not through the routines under test).
    void Exec(const QString &sql, const QVariantList &params = {});
    int AddPatient(int id, const QString &name, const QString &father = "FATHER", double age = 30,
                   bool male = true, bool married = false, double cell = 3001234567.0,
                   const QString &city = "CITY");
    int AddLog(int patientId, const QDate &dated, const QString &advices, bool advised, double amount);
    int Count(const QString &table);

private:
    QTemporaryDir m_dir;
};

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
    MessageKind kind;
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
    MessageHandler m_previous;
};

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
