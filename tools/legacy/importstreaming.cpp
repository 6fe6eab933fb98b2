#include "importstreaming.h"
#include "core/failure.h"
#include <QFileInfo>

namespace legacy::detail {

// The names the file gives the practice's two tables.
std::pair<QString, QString> ClinicTables(LegacySource &source)
{
    const QStringList names = source.TableNames();
    const QString patients = FindTable(names, Patients().name);
    const QString logs = FindTable(names, Logs().name);
    const QString file = QFileInfo(source.Describe()).fileName();
    if (patients.isEmpty() && logs.isEmpty())
        throw Failure(QStringLiteral("%1 has neither a PatientProfile nor a LogBook table; it is not the practice's "
                                     "database.").arg(file));
    if (patients.isEmpty() || logs.isEmpty())
        throw Failure(QStringLiteral("%1 has no %2 table; it is not the practice's database.")
                          .arg(file, patients.isEmpty() ? Patients().name : Logs().name));
    return {patients, logs};
}

} // namespace legacy::detail
