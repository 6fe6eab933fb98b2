/*
 * Gives today's date, or the day a test has set, held in one static.
 */
#include "clock.h"

namespace base {

namespace {
std::optional<QDate> &fixedDay()
{
    static std::optional<QDate> d;
    return d;
}
} // namespace

QDate Today()
{
    return fixedDay() ? *fixedDay() : QDate::currentDate();
}

void SetTodayForTesting(std::optional<QDate> day)
{
    fixedDay() = day;
}

} // namespace base
