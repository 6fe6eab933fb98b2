#pragma once
#include <QDate>
#include <optional>

// The one source of today's date, so that tests can name a day.
namespace base {

QDate Today();
void SetTodayForTesting(std::optional<QDate> day);

} // namespace base
