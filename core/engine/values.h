#pragma once
#include "engine.h"
#include <QVariant>

// The value kinds a column declares and the conversions of a value to the
// kind of the column it is written to, shared by every backend. Internal to
// the engine layer.
namespace engine {

// The kind a declared column type stands for ("BOOLEAN", "DATETIME", ...);
// Null when the declaration names none.
Kind KindOfDeclaredType(const char *declared);

// A date as stored: 'yyyy-mm-dd', with ' hh:mm:ss' when it holds a time of day.
QString DateStorageText(const QVariant &value);
bool IsValidDate(const QVariant &value);

// 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm[:ss]' as stored, read as its day (Julian
// day number) and time of day in ms (0 for a day alone, as at midnight),
// without making a QDate; false when it is not one. Lists read thousands.
bool ReadStoredDay(const unsigned char *s, int length, qint64 &julianDay, int &msecs);

// A value converted to the kind of the column it is written to, as Jet
// converts it; throws "Data type mismatch" when it does not convert.
QVariant ToColumnKind(const QVariant &value, Kind kind, const QString &column);

// An engine's own message as a sentence: capital first letter, full stop.
QString Sentence(QString text);

} // namespace engine
