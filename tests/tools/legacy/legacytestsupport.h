#pragma once
#include "core/failure.h"
#include "tools/legacy/legacysource.h"
#include <QString>
#include <ostream>

// Readable values in the failure messages of the legacy tests.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace legacy {
inline void PrintTo(const Value &value, std::ostream *os)
{
    *os << value.Describe().toStdString();
}
} // namespace legacy

// The description of the Failure that `call` throws.
template <typename F>
QString FailureOf(F &&call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure.description();
    }
    return QStringLiteral("(no failure)");
}
