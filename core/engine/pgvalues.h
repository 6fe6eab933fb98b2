#pragma once
#include "engine.h"
#include "recordset.h"
#include <QByteArray>
#include <QVariant>
#include <optional>

typedef struct pg_result PGresult;
typedef unsigned int Oid;

// Values to and from the server's text form, for the server's backend:
// parameters as the text the server reads for their kind, and the cells of a
// result read straight into a recordset. Internal to the engine layer.
namespace engine {

// PostgreSQL's type ids, as pg_type lists them.
constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, TextOid = 25, OidOid = 26, Float4Oid = 700,
              Float8Oid = 701, DateOid = 1082, TimestampOid = 1114, TimestampTzOid = 1184, NumericOid = 1700;

// The type id a parameter of this kind is sent as; 0 lets the server infer
// it from where the parameter stands.
Oid OidOfKind(Kind kind);

// A value as the text the server reads for its kind; nothing for Null.
std::optional<QByteArray> ParameterText(const QVariant &value);

// A double as the server writes it in text (with NaN and the infinities).
double ReadDouble(const char *text, int length);

// A whole number as the server writes it in text; false when it is not one.
bool ReadWhole(const char *text, int length, qint64 &value);

// One value of the result, straight into the recordset's next cell.
void AppendValue(Recordset &rs, const PGresult *result, int row, int column, Oid type);

} // namespace engine
