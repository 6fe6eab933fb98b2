#include "clinicimport.h"
#include "importmapping.h"
#include "importstreaming.h"
#include "importverification.h"
#include "importwriting.h"
#include "core/base/failure.h"
#include "core/practice/history.h"
#include "core/engine/historychain.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <exception>
#include <optional>
#include <thread>

namespace legacy {

using namespace detail;

QString SkippedRow::Describe() const
{
    return QStringLiteral("%1, %2, column %3: %4").arg(table, row, column, reason);
}

QString RoundedValue::Describe() const
{
    return QStringLiteral("%1, %2, column %3: %4 kept as %5").arg(table, row, column, from, to);
}

void CheckImportOutput(const ImportOptions &options)
{
    if (options.output.isEmpty())
        throw Failure(QStringLiteral("No file to write the import to was given."));
    const QFileInfo target(QFileInfo(options.output).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(target.filePath());
    if (target.isDir())
        throw Failure(QStringLiteral("%1 is a folder.").arg(shown));
    if (!target.absoluteDir().exists())
        throw Failure(
            QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(target.absolutePath())));
    if (target.exists() && !options.force)
        throw Failure(QStringLiteral("%1 already exists. It is never overwritten unless forced (--force), and then it "
                                     "is first copied aside.")
                          .arg(shown));
}

QString TemporaryImportPath(const QString &output)
{
    return output + QStringLiteral(".importing");
}

ImportResult ImportClinic(LegacySource &source, const ImportOptions &options)
{
    QElapsedTimer timer;
    timer.start();
    const std::function<void(const QString &)> progress = [&](const QString &line) {
        if (options.progress)
            options.progress(line);
    };

    CheckImportOutput(options);
    ImportResult result;
    result.output = QFileInfo(options.output).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(result.output);
    const QFileInfo target(result.output);
    // Plain names rather than a structured binding: the reading thread's
    // lambda captures them, which clang 14 does not allow for bindings.
    const std::pair<QString, QString> tables = ClinicTables(source);
    const QString &patientsName = tables.first;
    const QString &logsName = tables.second;

    const QString temporary = TemporaryImportPath(result.output);
    if (QFileInfo::exists(temporary)) {
        progress(QStringLiteral("Removing the unfinished file of an earlier import"));
        RemoveTemporary(temporary);
    }
    try {
        // The file is read and mapped on a thread of its own, from before the
        // new file's key is derived, while the rows read so far are written
        // here.
        BlockQueue blocks;
        const auto handOn = [&](std::unique_ptr<RowChunk> chunk) { blocks.Put(std::move(chunk)); };
        TableReading patients(source, 0, Patients(), handOn);
        TableReading logs(source, 1, Logs(), handOn);
        std::thread reading([&] {
            std::exception_ptr failure;
            try {
                source.ReadRows(patientsName, patients);
                patients.Finish();
                source.ReadRows(logsName, logs);
                logs.Finish();
            } catch (...) {
                failure = std::current_exception();
            }
            blocks.Close(failure);
        });
        auto stopReading = qScopeGuard([&] {
            blocks.Stop();
            reading.join();
        });
        std::optional<NewFile> file(std::in_place, temporary, options.password);
        sqlite3 *db = file->Handle();
        // A cache of a fixed size, whatever the file's: the pages filled
        // are written out as the rows come, and memory stays bounded.
        Sql(db, QStringLiteral("PRAGMA cache_size = -8192")).Run();
        Sql(db, QStringLiteral("PRAGMA synchronous = FULL")).Run();
        // No journal on disk: a file left by an interrupted import is never
        // used but removed by the next one, so there is nothing to roll back
        // after a crash; the commit then syncs the file alone.
        Sql(db, QStringLiteral("PRAGMA journal_mode = MEMORY")).ForEachRow([](const QVariantList &) {});
        Sql(db, QStringLiteral("BEGIN")).Run();
        file->WriteSchema();
        // Each imported row leaves its history row, signed as the import's.
        if (historychain::ConnectFile(db) != SQLITE_OK)
            throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        historychain::SetFileCommand(db, QStringLiteral("import"));
        // An index is built faster from the whole table at once than kept up
        // row by row: dropped for the inserts and made again, as it was. The
        // history's stay: its seal finds the rows to seal through them.
        QStringList indexes;
        Sql(db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                               "AND tbl_name <> 'History'"))
            .ForEachRow([&](const QVariantList &row) { indexes << row[0].toString() << row[1].toString(); });
        for (qsizetype i = 0; i < indexes.size(); i += 2)
            Sql(db, QStringLiteral("DROP INDEX \"%1\"").arg(indexes[i])).Run();

        std::optional<TableWriter> writer(std::in_place, db, progress);
        progress(QStringLiteral("Reading %1").arg(Patients().name));
        bool logsShown = false;
        while (const std::unique_ptr<RowChunk> chunk = blocks.Take()) {
            if (chunk->table == 1 && !logsShown) {
                progress(QStringLiteral("Reading %1").arg(Logs().name));
                logsShown = true;
            }
            writer->Write(*chunk);
        }
        stopReading.dismiss();
        reading.join();
        if (const std::exception_ptr failure = blocks.Failure())
            std::rethrow_exception(failure);

        result.ignoredColumns = patients.ignored + logs.ignored;
        result.skipped = patients.bad;
        result.skipped.insert(result.skipped.end(), logs.bad.begin(), logs.bad.end());
        result.rounded = patients.rounded;
        result.rounded.insert(result.rounded.end(), logs.rounded.begin(), logs.rounded.end());
        if (!result.skipped.empty() && !options.skipBadRows) {
            QString text = QStringLiteral("Nothing was imported: %1.").arg(result.skipped.front().Describe());
            if (result.skipped.size() > 1)
                text += QStringLiteral(" %1 rows in all have problems.").arg(result.skipped.size());
            text += QStringLiteral(" With --skip-bad-rows the other rows are imported and every skipped row is listed.");
            throw Failure(text);
        }
        writer->TakeOut(db, 0, patients.duplicateKeys);
        writer->TakeOut(db, 1, logs.duplicateKeys);
        writer.reset();
        progress(QStringLiteral("Building the indexes"));
        for (qsizetype i = 1; i < indexes.size(); i += 2)
            Sql(db, indexes[i]).Run();
        const std::pair<qint64, QString> lastNumber = LastNumberGiven(logs, logs.largestKey);
        const qint64 largestLog = lastNumber.first;
        ContinueNumbering(db, largestLog);
        result.lastLogNumber = largestLog;
        result.lastLogNumberFrom = lastNumber.second;
        Sql(db, QStringLiteral("COMMIT")).Run();

        progress(QStringLiteral("Verifying against the Access file read again"));
        if (patients.checked && logs.checked) {
            // The rows read were checked against the pages walked apart from
            // the reader as they were read (every row there, unchanged, live
            // and read once); the new file must hold what was read. A row
            // that differs is read again to name the column.
            const auto readAgain = [&](int index, const QString &name) -> ReadAgain {
                return [&source, index, name](const std::vector<qint64> &wanted) {
                    std::vector<std::pair<qint64, QByteArray>> found;
                    TableReading again(source, index, index == 0 ? Patients() : Logs(),
                                       [&](std::unique_ptr<RowChunk> chunk) { KeepWanted(*chunk, wanted, found); });
                    source.ReadRows(name, again);
                    again.Finish();
                    return found;
                };
            };
            Verify(db, Patients(), patients.carried, readAgain(0, patientsName));
            Verify(db, Logs(), logs.carried, readAgain(1, logsName));
            VerifyAutonumber(db, largestLog);
        } else {
            // No pages to walk: the whole file is read again and kept.
            std::vector<std::unique_ptr<RowChunk>> kept[2];
            TableReading patientsAgain(source, 0, Patients(),
                                       [&](std::unique_ptr<RowChunk> chunk) { kept[0].push_back(std::move(chunk)); });
            TableReading logsAgain(source, 1, Logs(),
                                   [&](std::unique_ptr<RowChunk> chunk) { kept[1].push_back(std::move(chunk)); });
            source.ReadRows(patientsName, patientsAgain);
            patientsAgain.Finish();
            source.ReadRows(logsName, logsAgain);
            logsAgain.Finish();
            const auto fromKept = [&](int index) -> ReadAgain {
                return [&kept, index](const std::vector<qint64> &wanted) {
                    std::vector<std::pair<qint64, QByteArray>> found;
                    for (const auto &chunk : kept[index])
                        KeepWanted(*chunk, wanted, found);
                    return found;
                };
            };
            Verify(db, Patients(), patientsAgain.carried, fromKept(0));
            Verify(db, Logs(), logsAgain.carried, fromKept(1));
            VerifyAutonumber(db, LastNumberGiven(logs, logsAgain.largestKey).first);
        }
        file->Close();

        if (target.exists()) {
            result.copiedAside = CopyAsidePath(result.output);
            if (!QFile::copy(result.output, result.copiedAside))
                throw Failure(QStringLiteral("%1 could not be copied aside to %2; it is left as it is.")
                                  .arg(shown, QDir::toNativeSeparators(result.copiedAside)));
        }
        PutInPlace(temporary, result.output, options.force);
        result.patients = qsizetype(patients.carried.size());
        result.logs = qsizetype(logs.carried.size());
    } catch (...) {
        RemoveTemporary(temporary);
        throw;
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace legacy
