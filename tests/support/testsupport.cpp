#include "testsupport.h"
#include "core/backup.h"
#include "core/engine.h"
#include "core/modmain.h"
#include <QFile>
#include <stdexcept>

namespace testsupport {

TempDatabase::TempDatabase()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    engine::CreateDatabaseFile(Path(), Password);
    modMain::cnnMain.OpenFile(Path(), Password);
}

TempDatabase::~TempDatabase()
{
    modMain::cnnMain.Close();
}

void TempDatabase::Exec(const QString &sql, const QVariantList &params)
{
    modMain::cnnMain.Execute(sql, params);
}

int TempDatabase::AddPatient(int id, const QString &name, const QString &father, double age, bool male,
                             bool married, double cell, const QString &city)
{
    Exec("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, CellNo, City) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {qint64(id), name, father, age, male, married, cell, city});
    return id;
}

int TempDatabase::AddLog(int patientId, const QDate &dated, const QString &advices, bool advised, double amount)
{
    Exec("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
         {qint64(patientId), dated, advices, advised, amount});
    auto rs = modMain::cnnMain.OpenRecordset("SELECT MAX(id) FROM LogBook");
    return rs->Fields(0).toInt();
}

int TempDatabase::Count(const QString &table)
{
    auto rs = modMain::cnnMain.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
    return rs->Fields(0).toInt();
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FlipByte(const QString &path, qint64 fromEnd)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() - fromEnd))
        throw std::runtime_error("cannot damage " + path.toStdString());
    char byte = 0;
    file.getChar(&byte);
    file.seek(file.size() - fromEnd);
    file.putChar(char(byte ^ 0x55));
}

QString FingerprintOf(const QString &path, const QString &password)
{
    engine::Connection connection;
    connection.OpenFile(path, password);
    return backup::Fingerprint(connection);
}

MessageRecorder::MessageRecorder()
{
    m_previous = SetMessageHandler([this](const QString &text, const QString &title, MessageKind kind) {
        messages.append({text, title, kind});
        if (onMessage)
            onMessage(messages.constLast());
    });
}

MessageRecorder::~MessageRecorder()
{
    SetMessageHandler(std::move(m_previous));
}

LocaleScope::LocaleScope(const QLocale &locale)
    : m_previous(QLocale())
{
    QLocale::setDefault(locale);
}

LocaleScope::~LocaleScope()
{
    QLocale::setDefault(m_previous);
}

} // namespace testsupport
