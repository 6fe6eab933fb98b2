// text::ReadNumber under several locales: a text reads as a finite number or
// as nothing; what reads as a number, shown again, reads the same.
#include "core/text/conversions.h"
#include "fuzzinput.h"
#include <cmath>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::PickLocale(data[0]);
    const QString text = fuzz::Text(data + 1, size - 1);
    const auto value = text::ReadNumber(text);
    FUZZ_CHECK(value.has_value() == text::ReadsAsNumber(text));
    if (!value)
        return 0;
    FUZZ_CHECK(std::isfinite(*value));
    const auto again = text::ReadNumber(text::NumberText(*value));
    FUZZ_CHECK(again.has_value());
    // NumberText keeps 15 significant digits.
    FUZZ_CHECK(std::fabs(*again - *value) <= std::fabs(*value) * 1e-14);
    return 0;
}
