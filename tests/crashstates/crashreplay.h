#pragma once
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// The replayer: from a folder's snapshot and the recorder's log of what a
// program did to it, every state a power cut could leave, under two models.
//
// Each recorded call becomes steps of "units": a file's data (writes and
// truncations, made durable by an fsync or fdatasync of the file) and a
// folder's names (creations, renames, links, unlinks, made durable by an
// fsync of the folder). A state is a crash point (the steps issued before
// it) and, for each unit, how many of its steps reached the disk.
//
//   ordered: every step issued before the crash point, in order (a prefix
//            of the whole; a killed process, or ext4's data=ordered).
//   strict:  each unit's steps up to its last sync before the crash point,
//            and for one unit at a time any prefix of the steps issued
//            since (each on its own: the others at their last sync); as
//            POSIX promises it, with no name lasting before its folder is
//            synced.
// States that are the same files and contents are checked once, against
// everything reported before the latest crash point that leaves them.
namespace crashstates {

enum class Model { Ordered, Strict };

struct Step
{
    enum Kind { Write, Truncate, AddName, RemoveName, Rename, Sync, Printed } kind;
    int unit = -1;     // -1: a line printed, which belongs to no unit
    int inode = -1;    // Write, Truncate, AddName, Rename
    qint64 offset = 0; // Write: where; Truncate: the length
    QByteArray bytes;  // Write
    QString name, to;  // names relative to the folder; Printed: the text
    QString what;      // the recorded call, for the report
};

// A crash state: the files and folders it holds (relative names).
struct State
{
    QMap<QString, QByteArray> files;
    QStringList folders;
    QByteArray Hash() const;
    // Writes it into an empty folder.
    void WriteTo(const QString &folder) const;
};

class Recording
{
public:
    // The folder as it is now (before the program runs).
    explicit Recording(const QString &folder);
    // Reads the recorder's log (and its data files); empty when sound, else
    // why not. printed: what the program wrote on its standard output, whose
    // lines the log lacks were printed when it ended.
    QString Read(const QString &logPath, const QStringList &printed = {});

    int Steps() const { return int(m_steps.size()); }
    const Step &StepAt(int i) const { return m_steps[i]; }
    // What the program printed before the crash point.
    QStringList PrintedBefore(int crashPoint) const;
    // Counts of the recorded calls, for the report: writes, syncs of files, of folders, name changes.
    QString Summary() const;

    struct Candidate
    {
        int crashPoint = 0;     // the latest that leaves this state
        QVector<int> persisted; // per unit, its steps that reached the disk
        QString Describe(const Recording &recording) const;
    };
    // Every state of the model, with duplicates of the same steps removed.
    QVector<Candidate> Candidates(Model model) const;
    State Build(const Candidate &candidate) const;

private:
    struct Unit
    {
        QString name; // "data of X" or "names in X"
        QVector<int> steps;
    };
    int UnitOfData(int inode);
    int UnitOfFolder(const QString &folder);
    void Add(Step step);

    QString m_root;
    QMap<QString, int> m_initialNames;    // name -> inode
    QVector<QByteArray> m_initialContent; // per inode (files made later start empty)
    QVector<bool> m_isFolder;             // per inode
    QHash<int, QString> m_inodeName;      // a file made while recording: its first name
    QVector<Step> m_steps;
    QVector<int> m_rank; // per step: its place among its unit's steps
    QVector<Unit> m_units;
    QHash<int, int> m_dataUnit;       // inode -> unit
    QHash<QString, int> m_folderUnit; // folder -> unit
    int m_writes = 0, m_fileSyncs = 0, m_folderSyncs = 0, m_nameChanges = 0;
};

} // namespace crashstates
