#pragma once
#include <QLocale>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The first byte of an input picks the locale the conversions run under; the
// rest is the text, read as UTF-8 the way a pasted text would arrive.
namespace fuzz {

inline void PickLocale(uint8_t byte)
{
    static const QLocale locales[] = {
        QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),        QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Hindi, QLocale::India),          QLocale(QLocale::Japanese, QLocale::Japan),
        QLocale(QLocale::Urdu, QLocale::Pakistan),        QLocale(QLocale::Persian, QLocale::Iran),
    };
    static int current = -1;
    const int pick = byte % int(std::size(locales));
    if (pick != current) {
        QLocale::setDefault(locales[pick]);
        current = pick;
    }
}

inline QString Text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken promise of the code under test: abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                             \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

} // namespace fuzz
