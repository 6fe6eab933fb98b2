// text::LeadingNumber and the 16/32-bit numeric value of a text: any text
// gives a number or the "Overflow" failure, never anything else.
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "fuzzinput.h"
#include <cmath>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::PickLocale(data[0]);
    const QString text = fuzz::Text(data + 1, size - 1);
    const double value = text::LeadingNumber(text);
    FUZZ_CHECK(!std::isnan(value));
    try {
        const qint16 small = text::NumericValue16(text);
        FUZZ_CHECK(std::fabs(value - small) <= 0.5);
    } catch (const Failure &failure) {
        FUZZ_CHECK(failure.description().startsWith(QLatin1String("Overflow")));
    }
    try {
        const qint32 large = text::NumericValue32(text);
        FUZZ_CHECK(std::fabs(value - large) <= 0.5);
    } catch (const Failure &failure) {
        FUZZ_CHECK(failure.description().startsWith(QLatin1String("Overflow")));
    }
    return 0;
}
