// text::ReadDateTime under several locales: a text reads as a valid date and
// time or as nothing, and the day, shown as the windows show it, reads back
// as the same day.
#include "core/text/conversions.h"
#include "fuzzinput.h"
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::PickLocale(data[0]);
    const QString text = fuzz::Text(data + 1, size - 1);
    const auto value = text::ReadDateTime(text);
    FUZZ_CHECK(value.has_value() == text::ReadsAsDate(text));
    if (!value)
        return 0;
    FUZZ_CHECK(value->isValid());
    const QDate day = value->date();
    FUZZ_CHECK(text::ReadDate(text) == day);
    FUZZ_CHECK(text::ReadDate(text::DisplayDate(day)) == day);
    FUZZ_CHECK(text::ReadDate(text::DateText(day)) == day);
    return 0;
}
