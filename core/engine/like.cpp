/*
 * Compiles LIKE patterns into tokens, matches text against them and writes them out as regular
 * expressions. The constructor builds the token list once; Matches and MatchesUtf8 wrap their text
 * in a view with the same size() and at(), so one Match template walks UTF-16 and UTF-8 alike
 * without converting either. AsRegex walks the same tokens to build a string for a server. Accepts
 * and AsRegex each spell out the case rules, so a change to one must be made in the other or the
 * two routes will give different matches.
 */
#include "like.h"
#include <QChar>
#include <algorithm>
#include <vector>

namespace {

// length counts units of the text the code point came from (UTF-16 units or bytes), so adding it
// to an index lands on the next code point.
struct CodePoint
{
    char32_t c;
    qsizetype length;
};

struct Utf16Text
{
    QStringView s;
    qsizetype size() const { return s.size(); }
    CodePoint at(qsizetype i) const
    {
        const char16_t u = s[i].unicode();
        // A surrogate without its partner comes back as it stands with length 1, so a scan over
        // broken text still moves forward and never looks past the end.
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            return {QChar::surrogateToUcs4(u, s[i + 1].unicode()), 2};
        return {u, 1};
    }
};

struct Utf8Text
{
    const unsigned char *s;
    qsizetype n;
    qsizetype size() const { return n; }
    CodePoint at(qsizetype i) const
    {
        const unsigned char b = s[i];
        if (b < 0x80)
            return {b, 1};
        // The number of bytes that follow the lead byte: 0xC3 gives 1, 0xE2 gives 2. Bytes 0x80 to
        // 0xBF cannot begin a character and give -1.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        // A stray or cut-off sequence counts as one replacement character of one byte, so the scan
        // picks up again at the very next byte.
        if (extra < 0 || i + extra >= n)
            return {0xFFFD, 1};
        // The mask keeps the lead byte's payload bits. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) |
        // 0x29 gives 0xE9.
        char32_t c = b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char x = s[i + k];
            if ((x & 0xC0) != 0x80)
                return {0xFFFD, 1};
            c = (c << 6) | (x & 0x3F);
        }
        return {c, extra + 1};
    }
};

// Maps one code point to one code point, so folding never changes how many characters a text has.
// ASCII is handled by hand to spare the Unicode lookup.
char32_t Fold(char32_t c)
{
    return c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : QChar::toCaseFolded(c);
}

// A code point whose folded, lower or upper case differs from itself.
struct CaseVariant
{
    char32_t c, folded, lower, upper;
};

// The first call goes through all of Unicode and later calls reuse the list. It is in ascending
// order, which fixes the order of the members AsRegex writes.
const std::vector<CaseVariant> &CaseVariants()
{
    static const std::vector<CaseVariant> variants = [] {
        std::vector<CaseVariant> all;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            const CaseVariant v{c, Fold(c), QChar::toLower(c), QChar::toUpper(c)};
            if (v.folded != c || v.lower != c || v.upper != c)
                all.push_back(v);
        }
        return all;
    }();
    return variants;
}

// One code point as a regular expression escape, or itself when plainly safe.
QString RegexChar(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return QString(QChar(char16_t(c)));
    // Eight hex digits after \U, so '.' becomes \U0000002e and no pattern character can act as
    // regular expression syntax, inside brackets or out.
    return QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
}

} // namespace

QString LikePattern::AsRegex() const
{
    QString out = QStringLiteral("^");
    for (const Token &token : m_tokens) {
        switch (token.type) {
        case Token::AnyRun: out += QStringLiteral(".*"); break;
        case Token::AnyOne: out += u'.'; break;
        case Token::Literal: {
            // Every code point that folds to the pattern's.
            std::vector<char32_t> set;
            // For a pattern 'K' the token holds 'k'; the set becomes k, then K and the Kelvin sign
            // U+212A, which also folds to k.
            if (Fold(token.ch) == token.ch)
                set.push_back(token.ch);
            for (const CaseVariant &v : CaseVariants())
                if (v.folded == token.ch && v.c != token.ch)
                    set.push_back(v.c);
            if (set.size() == 1) {
                out += RegexChar(set.front());
            } else if (set.empty()) {
                out += QStringLiteral("(?!)"); // nothing folds to it: no text matches
            } else {
                out += u'[';
                for (char32_t c : set)
                    out += RegexChar(c);
                out += u']';
            }
            break;
        }
        case Token::Set: {
            // The ranges as written, and every code point that a range takes
            // in through its folded, lower or upper case.
            QString members;
            // A reversed range such as [z-a] is left out: Accepts never hits on one, and the
            // server would reject the whole expression.
            for (const auto &[lo, hi] : token.ranges)
                if (lo <= hi)
                    members += lo == hi ? RegexChar(lo) : RegexChar(lo) + u'-' + RegexChar(hi);
            for (const CaseVariant &v : CaseVariants())
                for (const auto &[lo, hi] : token.ranges) {
                    auto in = [lo = lo, hi = hi](char32_t x) { return x >= lo && x <= hi; };
                    // For [a-c] this adds A, B and C, whose folded forms lie in the range.
                    // Characters already inside are covered by the range itself, and the break
                    // keeps one from being added twice.
                    if (!in(v.c) && (in(v.folded) || in(v.lower) || in(v.upper))) {
                        members += RegexChar(v.c);
                        break;
                    }
                }
            // Empty brackets are not valid in a regular expression. "[!]" excludes nothing and
            // becomes any one character; "[z-a]" holds nothing and can never match.
            if (members.isEmpty())
                out += token.negated ? QStringLiteral(".") : QStringLiteral("(?!)");
            else
                out += (token.negated ? QStringLiteral("[^") : QStringLiteral("[")) + members + u']';
            break;
        }
        }
    }
    return out + u'$';
}

LikePattern::LikePattern(const QString &pattern)
{
    // Working in code points lets a character outside the basic plane count as one, both as a
    // literal and as the end of a range.
    const QList<uint> cps = pattern.toUcs4();
    const qsizetype n = cps.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = cps[i];
        Token token;
        if (c == '%') {
            if (!m_tokens.isEmpty() && m_tokens.constLast().type == Token::AnyRun)
                continue;
            token.type = Token::AnyRun;
        } else if (c == '_') {
            token.type = Token::AnyOne;
        } else if (c == '[' && cps.indexOf(uint(']'), i + 1) > i) {
            // The first ']' closes the set, so it cannot be a member: "[]a]" reads as an empty set
            // followed by the literals 'a' and ']'.
            const qsizetype close = cps.indexOf(uint(']'), i + 1);
            qsizetype k = i + 1;
            token.type = Token::Set;
            if (k < close && cps[k] == '!') {
                token.negated = true;
                ++k;
            }
            while (k < close) {
                // A dash makes a range only with a character on both sides before the ']': "[a-z]"
                // is one range, "[a-]" is the two members 'a' and '-'.
                if (k + 2 < close && cps[k + 1] == '-') {
                    token.ranges.append({cps[k], cps[k + 2]});
                    k += 3;
                } else {
                    token.ranges.append({cps[k], cps[k]});
                    ++k;
                }
            }
            // The loop's own ++i then steps past the ']'.
            i = close;
            // "[]" stands for no character at all.
            if (token.ranges.isEmpty() && !token.negated)
                continue;
        } else {
            token.ch = Fold(c);
        }
        m_tokens.append(std::move(token));
    }
}

// folded must be Fold(c). A set is tried with all four forms of the character, so "[A-Z]" takes
// 'q' through its upper case; negation is applied after that, so "[!a]" refuses 'A' too. Match
// deals with AnyRun itself and never brings one here.
bool LikePattern::Token::Accepts(char32_t c, char32_t folded) const
{
    if (type == Literal)
        return folded == ch;
    if (type == AnyOne)
        return true;
    const char32_t lower = QChar::toLower(c);
    const char32_t upper = QChar::toUpper(c);
    bool hit = false;
    for (const auto &[lo, hi] : ranges) {
        auto in = [lo = lo, hi = hi](char32_t x) { return x >= lo && x <= hi; };
        if (in(c) || in(folded) || in(lower) || in(upper)) {
            hit = true;
            break;
        }
    }
    return hit != negated;
}

// Greedy matching that, on a mismatch, retries from the last '%' one
// character further on: quadratic at worst, never exponential.
template <class Text>
bool LikePattern::Match(const Text &text) const
{
    // For "aab" against "%ab", 'a' matches, the second 'a' fails against 'b', and the retry from
    // starT = 1 then matches "ab".
    const qsizetype n = text.size();
    const qsizetype m = m_tokens.size();
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < n) {
        if (p < m) {
            const Token &token = m_tokens[p];
            if (token.type == Token::AnyRun) {
                starP = p++;
                starT = t;
                continue;
            }
            const CodePoint cp = text.at(t);
            if (token.Accepts(cp.c, Fold(cp.c))) {
                ++p;
                t += cp.length;
                continue;
            }
        }
        // Without an earlier '%' there is no other way to lay the pattern on the text.
        if (starP < 0)
            return false;
        p = starP + 1;
        // The '%' takes in one more whole code point, so a retry never begins in the middle of
        // one.
        starT += text.at(starT).length;
        t = starT;
    }
    // The text is used up; a '%' still waiting can stand for nothing, so "%" matches an empty
    // text.
    while (p < m && m_tokens[p].type == Token::AnyRun)
        ++p;
    return p == m;
}

bool LikePattern::Matches(QStringView text) const
{
    return Match(Utf16Text{text});
}

bool LikePattern::MatchesUtf8(const char *text, qsizetype length) const
{
    return Match(Utf8Text{reinterpret_cast<const unsigned char *>(text), length});
}
