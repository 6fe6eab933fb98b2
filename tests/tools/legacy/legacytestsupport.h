#pragma once
#include "core/failure.h"
#include "tools/legacy/legacysource.h"
#include <QDir>
#include <QString>
#include <ostream>

// The real Access files the reader is tried on, read where they lie.
inline QString Sample(const QString &name)
{
    return QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).filePath(name);
}

#define REQUIRE_SAMPLES()                                                                         \
    if (!QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).exists())                                        \
    GTEST_SKIP() << "no Access sample files at " KQ_LEGACY_SAMPLES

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
