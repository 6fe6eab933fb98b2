#pragma once
#include "core/base/messages.h"
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <functional>

// What every benchmark stands on: a private copy of the data set, opened as
// the program's connection, with the locale and today's date pinned.
namespace bench {

class Workspace
{
public:
    // Copies dataSet into a temporary folder as Main.mdb and opens
    // modMain::cnnMain on the copy. Throws Failure when it cannot.
    explicit Workspace(const QString &dataSet);
    ~Workspace();
    QString Folder() const { return m_dir.path(); }
    QString Path() const { return m_dir.filePath("Main.mdb"); }

private:
    QTemporaryDir m_dir;
};

// The statements an action ran on cnnMain, as SQLite received them.
QStringList StatementsOf(const std::function<void()> &action);

// Takes every message box: records it and lets the action decide what it
// means. Restores the previous handler when destroyed.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    QStringList texts;
    // Called while the "box" is open.
    std::function<void(const QString &text)> onMessage;

private:
    base::MessageHandler m_previous;
};

// VmHWM / VmRSS of this process, in KiB.
long PeakResidentKiB();
long ResidentKiB();
// Starts VmHWM again from the present resident size.
void ResetPeakResident();

} // namespace bench
