#include "patientnames.h"
#include "core/conversions.h"
#include "core/failure.h"
#include "core/messages.h"
#include "core/modmain.h"

namespace logbook {

namespace {

const QString Profiles = QStringLiteral("PatientProfile");

bool PatientExists(qint16 serial)
{
    auto rs = modMain::OpenRecordset("SELECT ID FROM [PatientProfile] WHERE id=?", {qint64(serial)});
    return rs->RecordCount() > 0;
}

} // namespace

std::optional<qint16> SerialValue(const QString &text)
{
    try {
        return conv::NumericValue16(text);
    } catch (const Failure &) {
        return std::nullopt; // beyond 16 bits: no serial number can be that
    }
}

std::optional<qint16> ValidSerial(const QString &text)
{
    const auto serial = SerialValue(text);
    if (serial && *serial > 0)
        return serial;
    return std::nullopt;
}

void WarnInvalidSerial()
{
    MsgBox("Please enter a valid patient serial number.", "Invalid Input", MessageKind::Warning);
}

std::optional<PatientNames> PatientOrWarning(const QString &serialText)
{
    const auto serial = ValidSerial(serialText);
    if (!serial) {
        WarnInvalidSerial();
        return std::nullopt;
    }
    PatientNames names = LookupPatientNames(*serial);
    if (!names.found) {
        MsgBox("No patient has this serial number.", "No patient found", MessageKind::Warning);
        return std::nullopt;
    }
    return names;
}

PatientNames LookupPatientNames(qint16 serial)
{
    PatientNames names;
    try {
        names.name = modMain::LookupValueById("PatientName", Profiles, serial);
    } catch (const Failure &) {
        // Either no row has the serial or its name is empty; only the first
        // means there is no patient.
        if (!PatientExists(serial))
            return names;
    }
    names.found = true;
    try {
        names.father = modMain::LookupValueById("PatientFatherName", Profiles, serial);
    } catch (const Failure &) {
        // The row exists (read above): the father's name is empty.
    }
    return names;
}

} // namespace logbook
