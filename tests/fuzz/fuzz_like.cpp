// LikePattern: any pattern compiles, matching ends (quadratic at worst), and
// the UTF-16 and UTF-8 matchers agree. Input: pattern, a zero byte, text.
#include "core/engine/like.h"
#include "fuzzinput.h"
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    const void *zero = std::memchr(bytes, 0, size);
    const size_t split = zero ? size_t(static_cast<const char *>(zero) - bytes) : size;
    const QString pattern = QString::fromUtf8(bytes, qsizetype(split));
    const QByteArray textBytes(bytes + (zero ? split + 1 : size), qsizetype(zero ? size - split - 1 : 0));
    const QString text = QString::fromUtf8(textBytes);

    const LikePattern like(pattern);
    const bool utf16 = like.Matches(text);
    const bool utf8 = like.MatchesUtf8(textBytes.constData(), textBytes.size());
    // Only text that is valid UTF-8 reaches the matcher from the database.
    if (text.toUtf8() == textBytes)
        FUZZ_CHECK(utf16 == utf8);
    FUZZ_CHECK(LikePattern(QStringLiteral("%")).Matches(text));
    // Text never matches a pattern longer in characters unless it has a run.
    if (!pattern.contains(u'%') && !pattern.contains(u'['))
        FUZZ_CHECK(!utf16 || pattern.toUcs4().size() == text.toUcs4().size());
    return 0;
}
