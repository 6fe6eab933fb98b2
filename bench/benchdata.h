#pragma once
#include <QDate>
#include <QString>

// The benchmark data set: a full register and ten years of visits, the same
// on every machine (fixed seed, no dependence on today's date).
namespace benchdata {

constexpr int Patients = 32767;
constexpr int Visits = 100000;
// The patient with a long history, and how many visits it has.
constexpr int BusyPatient = 1;
constexpr int BusyPatientVisits = 2000;
// The only patient whose name holds RareName.
constexpr int RarePatient = 23456;
inline const QString RareName = QStringLiteral("VELLACOTT");
inline const QString Password = QStringLiteral("bench-Pass-1");

// The ten years end on this day; benchmarks take it as today.
inline QDate LastDay()
{
    return QDate(2025, 6, 30);
}
inline QDate FirstDay()
{
    return LastDay().addYears(-10).addDays(1);
}

// The size of a data set; the default is the ten-year set. The busy patient
// has one visit in fifty, the rare name one patient.
struct Size
{
    int patients = Patients;
    int visits = Visits;
    int BusyVisits() const { return visits / 50; }
    int Rare() const { return qMin(RarePatient, patients - 1); }
};

// Writes a new file at path (which must not exist) through the database
// tool's create command and the engine. Returns an empty text on success.
QString Generate(const QString &path, const QString &password = Password, Size size = {});

} // namespace benchdata
