#pragma once
#include "core/base/failure.h"
#include "support/testsupport.h"
#include "tools/legacy/legacysource.h"
#include <QDir>
#include <QString>
#include <ostream>

// The real Access files the reader is tried on, read where they lie.
inline QString Sample(const QString &name)
{
    return QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).filePath(name);
}

#define REQUIRE_SAMPLES()                                                                                              \
    if (!QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).exists())                                                             \
    GTEST_SKIP() << "no Access sample files at " KQ_LEGACY_SAMPLES

// Readable values in the failure messages of the legacy tests (texts print
// as testsupport.h has them).
namespace legacy {
inline void PrintTo(const Value &value, std::ostream *os)
{
    *os << value.Describe().toStdString();
}
} // namespace legacy

using testsupport::FailureOf;
