#pragma once
#include "tools/legacy/legacysource.h"
#include <QString>
#include <functional>
#include <vector>

// Writes an Access 2000 (Jet 4) or Access 97 (Jet 3) file with the clinic's PatientProfile and
// LogBook tables, laid out as the published format description says, so that
// the reader can be tried on a real file of any size. The first two pages come
// from a real Access file (they carry the format's constants and, for a
// protected sample, its database password); the rest is written here.
// mdb-export reads these files to the same values.
namespace jetwriter {

// Where rows that moved went: Access moves a row that grew after its page
// filled up, and leaves a pointer to it in its old place.
enum class MoveTo { NextPage, EarlierPage, LastPage };

// How a table's rows lie on its pages. The live rows keep their order: a
// moved row is read where its pointer is. Each page holds its rows, then the
// rows moved into it, then its deleted rows.
struct Layout
{
    int rowsPerPage = 0;    // 0: as many as fit
    std::vector<int> moved; // keys of the rows that moved
    MoveTo movedTo = MoveTo::NextPage;
    int deletedPerPage = 0; // each with the key of a live row on the next page
    // Each page's first slot was freed and given to a row written later: its
    // row lies below the others, where the free room was.
    bool reusedFirstSlot = false;
    // Each moved row moved again: its pointer names its latest place, and the
    // place it first moved to keeps an older copy, flagged as a moved row's.
    bool movedAgain = false;
};

struct ClinicFile
{
    QString firstPagesFrom; // a real file of the Jet version written
    int jetVersion = 4;     // or 3 (Access 97)
    int patients = 300;
    int logs = 1200;
    int oneRowMemoEvery = 50;   // advices kept in one long-value row
    int chainedMemoEvery = 500; // advices long enough for a chain of long-value rows
    Layout patientLayout;
    Layout logLayout;
    // Changes to a LogBook row (by id, in the order id, PatientID, Dated,
    // Advices, Status, Amount) before it is written and compared.
    std::function<void(int id, std::vector<legacy::Value> &row)> editLog;
    // LogBook grown after rows were written, as Access leaves it: entries
    // with an id up to this were written before Advices (its first
    // variable-length column) was added, and up to twice this before Amount
    // (a fixed-size one) was; the old rows lack them (Null). 0: none.
    int logsBeforeAddedColumns = 0;
    // LogBook once had a text column, Referred, that was dropped: the rows
    // still hold it, and the column numbers have a gap.
    bool logDroppedColumn = false;
    // The AutoNumber counter LogBook's definition keeps (the last id given);
    // -1: the moved entry's id and one more.
    int logCounter = -1;
    // Entries deleted last: rows with the ids after the moved entry's, on
    // the last page, flagged deleted.
    int deletedLastLogs = 0;
    // Every LogBook row deleted (the pages keep their bytes).
    bool allLogsDeleted = false;
};

// The rows written, in the reader's terms. LogBook also holds a deleted row
// (never to be read) and a row that moved to another page (to be read once,
// with the id MovedLogId).
std::vector<legacy::Value> PatientRow(const ClinicFile &file, int serial);
std::vector<legacy::Value> LogRow(const ClinicFile &file, int id);
int DeletedLogId(const ClinicFile &file);
int MovedLogId(const ClinicFile &file);
std::vector<legacy::Value> MovedLogRow(const ClinicFile &file);
// A deleted row that carries the key of a live row, with other values.
std::vector<legacy::Value> DeletedPatientRow(const ClinicFile &file, int serial);
std::vector<legacy::Value> DeletedLogRow(const ClinicFile &file, int id);

void Write(const QString &path, const ClinicFile &file);

// What of the file written reads otherwise than written, in both tables and
// in the reader's order (the order written); empty when every value is right.
QString FirstDifference(legacy::LegacySource &source, const ClinicFile &file);

// Where LogBook's table definition lies; its data pages name it.
constexpr int LogBookDefinitionPage = 6;

} // namespace jetwriter
