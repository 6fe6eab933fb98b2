#pragma once
#include "tools/legacy/legacysource.h"
#include <QString>
#include <vector>

// Writes an Access 2000 (Jet 4) file with the clinic's PatientProfile and
// LogBook tables, laid out as the published format description says, so that
// the reader can be tried on a real file of any size. The first two pages come
// from a real Access file (they carry the format's constants and, for a
// protected sample, its database password); the rest is written here.
// mdb-export reads these files to the same values.
namespace jetwriter {

struct ClinicFile
{
    QString firstPagesFrom; // a real Jet 4 file
    int patients = 300;
    int logs = 1200;
    int oneRowMemoEvery = 50;  // advices kept in one long-value row
    int chainedMemoEvery = 500; // advices long enough for a chain of long-value rows
};

// The rows written, in the reader's terms. LogBook also holds a deleted row
// (never to be read) and a row that moved to another page (to be read once,
// with the id MovedLogId).
std::vector<legacy::Value> PatientRow(const ClinicFile &file, int serial);
std::vector<legacy::Value> LogRow(const ClinicFile &file, int id);
int DeletedLogId(const ClinicFile &file);
int MovedLogId(const ClinicFile &file);
std::vector<legacy::Value> MovedLogRow(const ClinicFile &file);

void Write(const QString &path, const ClinicFile &file);

// Where LogBook's table definition lies; its data pages name it.
constexpr int LogBookDefinitionPage = 6;

} // namespace jetwriter
