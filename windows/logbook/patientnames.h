#pragma once
#include <QString>
#include <optional>

// What the log book and the log entry editor both need from a serial text.
namespace logbook {

// The serial number a text names: its numeric value, or none when that value
// lies outside the 16-bit range and so names no patient.
std::optional<qint16> SerialValue(const QString &text);

struct PatientNames
{
    bool found = false; // a PatientProfile row has the serial
    QString name;
    QString father;
};

// The serial a text names when it can name a patient at all: above 0 and
// within 16 bits.
std::optional<qint16> ValidSerial(const QString &text);

// Warns that a text names no serial a patient can have.
void WarnInvalidSerial();

// The registered patient a serial text names; otherwise a warning tells why
// (no serial at all, or no patient has it) and the result is empty.
std::optional<PatientNames> PatientOrWarning(const QString &serialText);

// The patient's name and father's name. A serial that no patient has gives
// found == false and empty names; an empty (Null) name shows as an empty text.
// Other read failures travel to the caller.
PatientNames LookupPatientNames(qint16 serial);

} // namespace logbook
