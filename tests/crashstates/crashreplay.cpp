/*
 * Turns a snapshot of a folder and a log of calls into a list of steps, then rebuilds the folder
 * as it would stand with only some of those steps on disk. Order matters: construct on the folder
 * before the program runs, call Read once, then Candidates, and pass its results to Build or
 * Describe with the same Recording. Read groups steps into units and ranks each within its unit; a
 * Candidate holds only counts per unit, which Build compares with the ranks. The resulting State
 * can be hashed to spot equal results or written out as real files.
 */
#include "crashreplay.h"
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <fcntl.h>

namespace crashstates {

namespace {

// The log separates its fields with spaces, so names and printed text arrive percent-encoded and
// are decoded only after the split.
QString Unescaped(const QByteArray &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// An entry directly in the recorded folder gives an empty string, which is also the name of that
// folder itself: "a/b" gives "a", "a" gives "".
QString ParentOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return slash < 0 ? QString() : name.left(slash);
}

} // namespace

// The crash point is no part of the hash, so two candidates that rebuild the same files hash
// alike. Folders are hashed in list order; Build fills the list from a sorted map, which keeps
// that order stable.
QByteArray State::Hash() const
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &folder : folders)
        hash.addData(("d " + folder + '\n').toUtf8());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The size goes in before the content, so the end of one file's bytes cannot be taken for
        // the start of the next entry.
        hash.addData(("f " + it.key() + ' ' + QString::number(it.value().size()) + '\n').toUtf8());
        hash.addData(it.value());
    }
    return hash.result();
}

void State::WriteTo(const QString &folder) const
{
    QDir root(folder);
    root.mkpath(".");
    // Folders come first, because opening a file for writing does not create the folder above it.
    for (const QString &name : folders)
        root.mkpath(name);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(root.filePath(it.key()));
        if (file.open(QIODevice::WriteOnly))
            file.write(it.value());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// The canonical path is the form the log's paths are compared with, so links in the given path are
// resolved here. An "inode" in this class is not the file system's number but an index into
// m_initialContent and m_isFolder.
Recording::Recording(const QString &folder) : m_root(QFileInfo(folder).canonicalFilePath())
{
    QDirIterator it(m_root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(m_root.size() + 1);
        // The number is the size before the append below, so the first entry gets 0. Folders use
        // up a number too, with empty content, which keeps both vectors in step.
        m_initialNames.insert(name, int(m_initialContent.size()));
        m_isFolder.append(it.fileInfo().isDir());
        QFile file(path);
        m_initialContent.append(!it.fileInfo().isDir() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
}

// The unit is made on first use, even by a sync with no write before it. Its index never changes
// afterwards, since steps and the counts in a Candidate refer to it.
int Recording::UnitOfData(int inode)
{
    if (const auto it = m_dataUnit.constFind(inode); it != m_dataUnit.cend())
        return *it;
    // A name gained while recording wins; otherwise the snapshot is searched by number. A file
    // with neither has been opened but not yet linked anywhere.
    const QString name = m_inodeName.value(inode, m_initialNames.key(inode));
    m_units.append({name.isEmpty() ? QStringLiteral("data of an unnamed file") : "data of " + name, {}});
    m_dataUnit.insert(inode, int(m_units.size()) - 1);
    return int(m_units.size()) - 1;
}

int Recording::UnitOfFolder(const QString &folder)
{
    if (const auto it = m_folderUnit.constFind(folder); it != m_folderUnit.cend())
        return *it;
    m_units.append({"names in " + (folder.isEmpty() ? QStringLiteral("the folder") : folder), {}});
    m_folderUnit.insert(folder, int(m_units.size()) - 1);
    return int(m_units.size()) - 1;
}

// Each step has to enter through here, because m_rank and m_steps share their index. Writes to
// files A, B and A again get ranks 0, 0 and 1.
void Recording::Add(Step step)
{
    if (step.kind == Step::AddName && !m_inodeName.contains(step.inode)) {
        m_inodeName.insert(step.inode, step.name);
        // A file written before it had a name (O_TMPFILE) is known by the name it got.
        if (const auto unit = m_dataUnit.constFind(step.inode); unit != m_dataUnit.cend())
            m_units[*unit].name = "data of " + step.name;
    }
    if (step.kind != Step::Sync && step.unit >= 0) {
        m_rank.append(int(m_units[step.unit].steps.size()));
        m_units[step.unit].steps.append(int(m_steps.size()));
    } else {
        // Syncs and printed lines change no content and cannot be lost, so they take no place in a
        // unit. They still count as steps, and so as crash points.
        m_rank.append(-1);
    }
    m_steps.append(std::move(step));
}

// Names start from the snapshot, while steps and counters are appended to what is there, so one
// Recording takes one log. Reading stops at the first record that does not fit, and the steps
// added until then remain.
QString Recording::Read(const QString &logPath, const QStringList &printedAtExit)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return "no log at " + logPath;
    QHash<int, QByteArray> data; // pid -> the bytes it wrote
    // Each process's data file is loaded once. A file that cannot be opened counts as empty, and
    // the length check on writes then reports it.
    auto dataOf = [&](int pid) -> const QByteArray & {
        if (!data.contains(pid)) {
            QFile file(logPath + ".data." + QString::number(pid));
            data.insert(pid, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return data[pid];
    };
    struct Open
    {
        int inode = -1; // a file
        QString folder; // a folder: its name
    };
    QHash<qint64, Open> fds;                   // pid << 32 | fd
    QMap<QString, int> names = m_initialNames; // as issued
    // The slash in the prefix test keeps a sibling out: with the root "/tmp/a", the path
    // "/tmp/ab/x" is outside. The root itself is inside, with an empty name.
    auto nameOf = [&](const QString &path, QString &name) {
        if (path == m_root) {
            name.clear();
            return true;
        }
        if (!path.startsWith(m_root + '/'))
            return false;
        name = path.mid(m_root.size() + 1);
        return true;
    };
    auto newInode = [&](bool folder) {
        m_initialContent.append(QByteArray());
        m_isFolder.append(folder);
        return int(m_initialContent.size()) - 1;
    };

    int lineNumber = 0;
    while (!log.atEnd()) {
        ++lineNumber;
        const QList<QByteArray> f = log.readLine().trimmed().split(' ');
        if (f.size() < 3)
            continue;
        const char op = f[0].at(0);
        const int pid = f[1].toInt();
        // Two processes can use the same descriptor number for different files, so the pid fills
        // the upper half: pid 7 with descriptor 3 gives 7 * 2^32 + 3. Records with a path in this
        // field do not use the key.
        const qint64 key = (qint64(pid) << 32) | f[2].toUInt();
        const QString at = QStringLiteral(" (log line %1)").arg(lineNumber);
        QString name, to;
        switch (op) {
        case 'O': {
            const int flags = f[3].toInt();
            const bool existed = f[4] == "1";
            if (!nameOf(Unescaped(f[5]), name))
                break;
            // With glibc this constant includes the O_DIRECTORY bit, so testing for a nonzero
            // result would also match a folder opened with O_DIRECTORY. The path here is that of a
            // folder; the file stays nameless until a link record.
            if ((flags & __O_TMPFILE) == __O_TMPFILE) {
                fds.insert(key, {newInode(false), {}});
                break;
            }
            if (!existed && !names.contains(name)) {
                const int inode = newInode(false);
                names.insert(name, inode);
                Add({Step::AddName, UnitOfFolder(ParentOf(name)), inode, 0, {}, name, {}, "create " + name});
                ++m_nameChanges;
            }
            const auto found = names.constFind(name);
            // Descriptors of folders are kept as well, since a sync through one makes that
            // folder's names durable.
            if (name.isEmpty() || (found != names.cend() && m_isFolder[*found])) {
                fds.insert(key, {-1, name});
                break;
            }
            if (found == names.cend())
                return "opened " + name + ", which the folder's snapshot does not hold" + at;
            fds.insert(key, {*found, {}});
            // A file this call has just created is empty already, so only one that existed needs a
            // truncation step.
            if ((flags & O_TRUNC) && existed)
                Add({Step::Truncate, UnitOfData(*found), *found, 0, {}, name, {}, "truncate " + name + " to 0"});
            break;
        }
        case 'W':
        case 'T':
        case 'S': {
            const auto it = fds.constFind(key);
            if (it == fds.cend())
                return "a descriptor not opened" + at;
            // Dropping 8 characters removes "data of " and leaves the file's name for the report.
            const QString shown = it->inode >= 0 ? m_units.value(UnitOfData(it->inode)).name.mid(8) : it->folder;
            if (op == 'S') {
                const int unit = it->inode >= 0 ? UnitOfData(it->inode) : UnitOfFolder(it->folder);
                Add({Step::Sync, unit, it->inode, 0, {}, {}, {}, "sync " + m_units[unit].name});
                ++(it->inode >= 0 ? m_fileSyncs : m_folderSyncs);
            } else if (op == 'T') {
                Add({Step::Truncate,
                     UnitOfData(it->inode),
                     it->inode,
                     f[3].toLongLong(),
                     {},
                     {},
                     {},
                     "truncate " + shown + " to " + f[3]});
            } else {
                // Field 3 is the offset in the target file, field 4 the length and field 5 the
                // position in the process's data file. "W 7 3 4096 100 200" takes 100 bytes from
                // position 200 and writes them at 4096. A request past the end comes back short,
                // which the next check catches.
                const QByteArray bytes = dataOf(pid).mid(f[5].toLongLong(), f[4].toLongLong());
                if (bytes.size() != f[4].toLongLong())
                    return "the bytes of a write are missing" + at;
                Add({Step::Write,
                     UnitOfData(it->inode),
                     it->inode,
                     f[3].toLongLong(),
                     bytes,
                     {},
                     {},
                     QStringLiteral("write %1 bytes at %2 of %3").arg(bytes.size()).arg(f[3]).arg(shown)});
                ++m_writes;
            }
            break;
        }
        case 'C': fds.remove(key); break;
        case 'R':
        case 'L': {
            const QByteArray from = f[2];
            if (!nameOf(Unescaped(f[3]), to))
                return "a name moved out of the folder" + at;
            int inode = -1;
            // A leading '@' marks a descriptor instead of a path, which is how a file without a
            // name can be linked.
            if (from.startsWith('@')) {
                inode = fds.value((qint64(pid) << 32) | from.mid(1).toUInt()).inode;
            } else if (nameOf(Unescaped(from), name)) {
                inode = names.value(name, -1);
            }
            if (inode < 0)
                return "a name from outside the folder, or of no file" + at;
            ++m_nameChanges;
            if (op == 'L') {
                names.insert(to, inode);
                Add({Step::AddName, UnitOfFolder(ParentOf(to)), inode, 0, {}, to, {}, "link " + to});
            } else if (ParentOf(name) == ParentOf(to)) {
                // Within one folder a rename is a single step, so a state holds either the old
                // name or the new one.
                names.remove(name);
                names.insert(to, inode);
                Add({Step::Rename, UnitOfFolder(ParentOf(to)), inode, 0, {}, name, to, "rename " + name + " to " + to});
            } else {
                names.remove(name);
                names.insert(to, inode);
                // Across folders the names belong to two units, which the strict model can lose
                // separately: the file may show up under both names or under neither.
                Add({Step::RemoveName, UnitOfFolder(ParentOf(name)), inode, 0, {}, name, {}, "rename " + name + " away"});
                Add({Step::AddName, UnitOfFolder(ParentOf(to)), inode, 0, {}, to, {}, "rename into " + to});
            }
            break;
        }
        case 'U':
        case 'D':
        case 'M':
            if (!nameOf(Unescaped(f[2]), name))
                break;
            ++m_nameChanges;
            if (op == 'M') {
                const int inode = newInode(true);
                names.insert(name, inode);
                Add({Step::AddName, UnitOfFolder(ParentOf(name)), inode, 0, {}, name, {}, "mkdir " + name});
            } else {
                // Only the name goes. The inode's content keeps its place, so other links and open
                // descriptors still refer to it.
                names.remove(name);
                Add({Step::RemoveName,
                     UnitOfFolder(ParentOf(name)),
                     -1,
                     0,
                     {},
                     name,
                     {},
                     (op == 'U' ? "unlink " : "rmdir ") + name});
            }
            break;
        case 'P': Add({Step::Printed, -1, -1, 0, {}, Unescaped(f[2]), {}, "printed " + Unescaped(f[2])}); break;
        default: return "an unknown record" + at;
        }
    }
    // Lines stdio kept in its buffer until the program ended (glibc writes
    // them from inside itself, unseen): reported once everything was done.
    QStringList seen = PrintedBefore(int(m_steps.size()));
    // Each logged line is matched once: if "closed" was printed twice and logged once, one step is
    // added. These steps come last, so only crash points after all the logged work include them.
    for (const QString &line : printedAtExit) {
        if (seen.removeOne(line))
            continue;
        Add({Step::Printed, -1, -1, 0, {}, line, {}, "printed " + line});
    }
    return {};
}

QStringList Recording::PrintedBefore(int crashPoint) const
{
    QStringList lines;
    for (int i = 0; i < crashPoint && i < m_steps.size(); ++i)
        if (m_steps[i].kind == Step::Printed)
            lines.append(m_steps[i].name);
    return lines;
}

// A rename across folders counts as one name change though it adds two steps; truncations and
// printed lines appear only in the total.
QString Recording::Summary() const
{
    return QStringLiteral("%1 steps: %2 writes, %3 syncs of files, %4 of folders, %5 name changes")
        .arg(m_steps.size())
        .arg(m_writes)
        .arg(m_fileSyncs)
        .arg(m_folderSyncs)
        .arg(m_nameChanges);
}

// Walks the crash points in order, tracking per unit the steps issued and those covered by a sync.
// For two writes to one file and then a sync, the strict model gives three candidates: 0 writes
// kept and 1 write kept, both with crash point 2, and 2 writes kept with crash point 3.
QVector<Recording::Candidate> Recording::Candidates(Model model) const
{
    const int units = int(m_units.size());
    QVector<int> issued(units, 0), durable(units, 0);
    QHash<QVector<int>, int> latest; // persisted -> the latest crash point leaving it
    QVector<QVector<int>> order;     // first seen first
    // Crash points only rise, so overwriting keeps the latest. A sync or printed line after a
    // write leaves the ordered counts unchanged and merely moves the crash point on.
    auto note = [&](const QVector<int> &persisted, int crashPoint) {
        auto it = latest.find(persisted);
        if (it == latest.end()) {
            latest.insert(persisted, crashPoint);
            order.append(persisted);
        } else {
            *it = crashPoint;
        }
    };
    for (int p = 0; p <= m_steps.size(); ++p) {
        if (p > 0) {
            const Step &last = m_steps[p - 1];
            if (last.kind == Step::Sync)
                durable[last.unit] = issued[last.unit];
            else if (last.unit >= 0)
                ++issued[last.unit];
        }
        // Noted under both models, so the strict list includes the ordered one.
        note(issued, p);
        if (model == Model::Strict) {
            note(durable, p);
            // Only partial prefixes: with 0 durable and 3 issued this gives 1 and 2, and the loop
            // after it gives the full 3. The other units stay at their durable counts.
            for (int u = 0; u < units; ++u)
                for (int k = durable[u] + 1; k < issued[u]; ++k) {
                    QVector<int> persisted = durable;
                    persisted[u] = k;
                    note(persisted, p);
                }
            for (int u = 0; u < units; ++u)
                if (issued[u] > durable[u]) {
                    QVector<int> persisted = durable;
                    persisted[u] = issued[u];
                    note(persisted, p);
                }
        }
    }
    QVector<Candidate> candidates;
    for (const QVector<int> &persisted : order)
        candidates.append({latest.value(persisted), persisted});
    return candidates;
}

// Needs the Recording that produced the candidate, as the counts are indexed by its units.
QString Recording::Candidate::Describe(const Recording &recording) const
{
    QString text = crashPoint == 0 ? QStringLiteral("a crash before the first step")
                                   : QStringLiteral("a crash after step %1 of %2 (%3)")
                                         .arg(crashPoint)
                                         .arg(recording.m_steps.size())
                                         .arg(recording.m_steps[crashPoint - 1].what);
    QVector<int> issued(recording.m_units.size(), 0);
    for (int i = 0; i < crashPoint; ++i)
        if (recording.m_steps[i].kind != Step::Sync && recording.m_steps[i].unit >= 0)
            ++issued[recording.m_steps[i].unit];
    QStringList lost;
    for (int u = 0; u < issued.size(); ++u)
        if (persisted[u] < issued[u]) {
            // What persists is a prefix, so the count is also the index of the first lost step:
            // with 2 of 5 kept, 3 are lost, starting from steps[2].
            const Step &first = recording.m_steps[recording.m_units[u].steps[persisted[u]]];
            lost.append(QStringLiteral("%1: %2 of %3 steps lost, from \"%4\"")
                            .arg(recording.m_units[u].name)
                            .arg(issued[u] - persisted[u])
                            .arg(issued[u])
                            .arg(first.what));
        }
    if (!lost.isEmpty())
        text += "; " + lost.join("; ");
    return text;
}

// Replays on copies of the snapshot, so one Recording can build many states.
State Recording::Build(const Candidate &candidate) const
{
    QMap<QString, int> names = m_initialNames;
    QVector<QByteArray> content = m_initialContent;
    for (int i = 0; i < candidate.crashPoint; ++i) {
        const Step &step = m_steps[i];
        // A step is applied when its rank is below its unit's count: a count of 2 lets ranks 0 and
        // 1 through. Steps of different units still run in the order they were issued.
        if (step.unit < 0 || step.kind == Step::Sync || m_rank[i] >= candidate.persisted[step.unit])
            continue;
        switch (step.kind) {
        case Step::Write: {
            QByteArray &bytes = content[step.inode];
            // A write beyond the end fills the gap with zeros: 4 bytes at offset 10 of a 2-byte
            // file make it 14 long, with bytes 2 to 9 zero.
            if (bytes.size() < step.offset + step.bytes.size())
                bytes.resize(step.offset + step.bytes.size(), '\0');
            std::copy(step.bytes.cbegin(), step.bytes.cend(), bytes.begin() + step.offset);
            break;
        }
        case Step::Truncate: content[step.inode].resize(step.offset, '\0'); break;
        case Step::AddName: names.insert(step.name, step.inode); break;
        case Step::RemoveName: names.remove(step.name); break;
        case Step::Rename:
            names.remove(step.name);
            names.insert(step.to, step.inode);
            break;
        default: break;
        }
    }
    State state;
    // A name counts only where every folder above it is there.
    auto reachable = [&](QString name) {
        // A file's name and its folder's own name are in different units, so one can persist
        // without the other. For "a/b/c" this checks "a/b" and then "a".
        for (name = ParentOf(name); !name.isEmpty(); name = ParentOf(name))
            if (!names.contains(name) || !m_isFolder[names.value(name)])
                return false;
        return true;
    };
    // Content is reached only through names: synced data whose name was lost is left out, and a
    // new file whose name survived without its data appears empty.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (!reachable(it.key()))
            continue;
        if (m_isFolder[*it])
            state.folders.append(it.key());
        else
            state.files.insert(it.key(), content[*it]);
    }
    return state;
}

} // namespace crashstates
