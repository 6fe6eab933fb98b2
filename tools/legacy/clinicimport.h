#pragma once
#include "legacysource.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Brings a practice's PatientProfile and LogBook across from an old Access
// file into a new encrypted Main.mdb: every value as it was, or a refusal
// that names the table, the row and the column.
namespace legacy {

struct ImportOptions
{
    QString output;                                // the new file
    QString password;                              // its password
    bool force = false;                            // replace an existing file (it is copied aside first)
    bool skipBadRows = false;                      // import the other rows and list the bad ones
    std::function<void(const QString &)> progress; // one line at a time, for a terminal
};

struct SkippedRow
{
    QString table;
    QString row; // "ID 17", or "row 5" when the key itself is unusable
    QString column;
    QString reason;
    // "LogBook, id 17, column Amount: a text ("abc") where a number belongs"
    QString Describe() const;
};

// A value the new file keeps less exactly than the Access file did: a time
// of day with milliseconds keeps whole seconds. Listed, never silent.
struct RoundedValue
{
    QString table;
    QString row; // "ID 17"
    QString column;
    QString from; // as the Access file holds it
    QString to;   // as the new file keeps it
    // "LogBook, id 17, column Dated: 2014-03-16 10:30:07.250 kept as 2014-03-16 10:30:07"
    QString Describe() const;
};

struct ImportResult
{
    QString output;
    QString copiedAside;    // where the replaced file was copied, when there was one
    qsizetype patients = 0; // rows written
    qsizetype logs = 0;
    std::vector<SkippedRow> skipped;
    std::vector<RoundedValue> rounded;
    QStringList ignoredColumns; // legacy columns the new file has no place for ("PatientProfile.Photo")
    qint64 lastLogNumber = 0;   // new LogBook entries are numbered after it
    QString lastLogNumberFrom;  // where it was read: "Access's own AutoNumber counter", ...
    double seconds = 0;
};

// The name the new file is written under until it has been verified. A file
// left there by an interrupted import is removed by the next one.
QString TemporaryImportPath(const QString &output);

// Refuses, before anything is read or asked, an output that is a folder,
// lies in a missing folder, or exists while `force` is not set.
void CheckImportOutput(const ImportOptions &options);

// Reads both tables row by row, mapping each row and writing it into a new
// file under the temporary name as it comes, in one transaction; checks the
// rows read against a second walk of the file's pages when the source has
// one (else the file is read a second time for the verification); verifies
// the new file row by row against what was read, and only then puts it in
// place. New LogBook entries are numbered after Access's own AutoNumber
// counter or the largest id on the file's pages (deleted and skipped rows
// included), whichever is larger. Throws Failure with a
// clear description; nothing is left at `output` (or changed there) then.
ImportResult ImportClinic(LegacySource &source, const ImportOptions &options);

} // namespace legacy
