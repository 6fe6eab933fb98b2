/*
 * Turns serial text from the log book windows into a 16-bit number and then into a registered
 * patient's names. The steps build on each other: SerialValue converts, ValidSerial narrows the
 * range, and PatientOrWarning adds the lookup and a message box for whichever step failed. No
 * state is kept here between calls.
 */
#include "patientnames.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"

namespace logbook {

namespace {

const QString Profiles = QStringLiteral("PatientProfile");

} // namespace

std::optional<qint16> SerialValue(const QString &text)
{
    try {
        return text::NumericValue16(text);
    } catch (const Failure &) {
        return std::nullopt; // beyond 16 bits: no serial number can be that
    }
}

std::optional<qint16> ValidSerial(const QString &text)
{
    // Text such as "0" or "-5" converts but is refused below; "40000" has already come back empty,
    // being above 32767.
    const auto serial = SerialValue(text);
    if (serial && *serial > 0)
        return serial;
    return std::nullopt;
}

void WarnInvalidSerial()
{
    base::MsgBox("Please enter a valid patient serial number.", "Invalid Input", base::MessageKind::Warning);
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
        base::MsgBox("No patient has this serial number.", "No patient found", base::MessageKind::Warning);
        return std::nullopt;
    }
    return names;
}

PatientNames LookupPatientNames(qint16 serial)
{
    PatientNames names;
    // The row's id says whether the patient exists; a Null name does not.
    names.found = modMain::FindValueById("ID", Profiles, serial).has_value();
    if (!names.found)
        return names;
    // The patient is known to exist by now, so a name without a value becomes an empty text and
    // leaves found true.
    names.name = modMain::FindValueById("PatientName", Profiles, serial).value_or(QString());
    names.father = modMain::FindValueById("PatientFatherName", Profiles, serial).value_or(QString());
    return names;
}

} // namespace logbook
