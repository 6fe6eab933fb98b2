/*
 * Runs one matcher, LikePattern, over tables of pattern, text and expected answer. Each row
 * becomes a test of its own, and a single body sends it through both the UTF-16 and the UTF-8
 * entry point, so the two must give the same answer. The tables share that body and differ only in
 * what they probe: wildcards, bracket sets and letter case.
 */
#include "core/engine/like.h"
#include <gtest/gtest.h>

namespace {

// Rows fill this by position. Pattern and text have the same type, so swapping them still compiles
// and tests something else.
struct LikeCase
{
    const char *pattern; // UTF-8
    const char *text;    // UTF-8
    bool matches;
};

class LikeTable : public ::testing::TestWithParam<LikeCase>
{};

TEST_P(LikeTable, MatchesAsJetDoes)
{
    const LikeCase &c = GetParam();
    const LikePattern pattern(QString::fromUtf8(c.pattern));
    EXPECT_EQ(pattern.Matches(QString::fromUtf8(c.text)), c.matches) << "UTF-16 text";
    // The length is in bytes, not characters: "åsa" passes 4. strlen stops at the first NUL, so a
    // row cannot test text with a NUL inside.
    EXPECT_EQ(pattern.MatchesUtf8(c.text, qsizetype(strlen(c.text))), c.matches) << "UTF-8 text";
}

// A pattern must cover the whole text: "%a%b%c" takes "xaXbYc" but fails on "xaXbYcd", where the d
// is left over. Tests are numbered by position, so a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, LikeTable,
    ::testing::Values(LikeCase{"", "", true}, LikeCase{"", "a", false}, LikeCase{"%", "", true},
                      LikeCase{"%", "anything", true}, LikeCase{"%%", "", true}, LikeCase{"%%a%%", "xay", true},
                      LikeCase{"abc", "abc", true}, LikeCase{"abc", "abcd", false}, LikeCase{"a%", "ABC", true},
                      LikeCase{"%bc", "abc", true}, LikeCase{"%b%", "abc", true}, LikeCase{"%x%", "abc", false},
                      LikeCase{"%KHAN%", "IMRAN KHAN ", true}, LikeCase{"_", "a", true}, LikeCase{"_", "", false},
                      LikeCase{"_", "ab", false}, LikeCase{"a_c", "abc", true}, LikeCase{"a_c", "ac", false},
                      LikeCase{"%a%b%c", "xaXbYc", true}, LikeCase{"%a%b%c", "xaXbYcd", false},
                      // Backtracking on the last '%' only: no blow-up on a long miss.
                      LikeCase{"%a%a%a%a%a%a%a%b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                      // '*' and '?' have no meaning in this dialect.
                      LikeCase{"a*", "abc", false}, LikeCase{"a*", "a*", true}, LikeCase{"a?", "a?", true},
                      LikeCase{"a?", "ab", false}));

// A closed, non-empty set takes exactly one character, even when negated, so "[!abc]" fails on
// empty text. Inside brackets '%' and '_' are literal, as is a '-' at either end.
INSTANTIATE_TEST_SUITE_P(
    Sets, LikeTable,
    ::testing::Values(LikeCase{"[abc]", "b", true}, LikeCase{"[abc]", "B", true}, LikeCase{"[abc]", "d", false},
                      LikeCase{"[abc]", "ab", false}, LikeCase{"[a-c]x", "Bx", true}, LikeCase{"[a-c]x", "dx", false},
                      LikeCase{"[A-C]", "b", true}, LikeCase{"[0-9][0-9]", "42", true}, LikeCase{"[0-9]", "x", false},
                      LikeCase{"[!abc]", "d", true}, LikeCase{"[!abc]", "A", false}, LikeCase{"[!0-9]%", "x1", true},
                      LikeCase{"[!0-9]%", "1x", false}, LikeCase{"[!abc]", "", false}, LikeCase{"[a-]", "-", true},
                      LikeCase{"[-a]", "-", true}, LikeCase{"[%_]", "%", true}, LikeCase{"[%_]", "x", false},
                      LikeCase{"[[]", "[", true},
                      // An unclosed '[' is a literal.
                      LikeCase{"[ab", "[ab", true}, LikeCase{"[ab", "a", false}, LikeCase{"%[", "x[", true},
                      // "[]" stands for no character.
                      LikeCase{"a[]b", "ab", true}));

// Case is compared one character to one, so "ß" meets "ẞ" but not "ss". Ranges ignore case too:
// "é" is in "[À-Ý]" because É (U+00C9) lies between U+00C0 and U+00DD. Negation comes after that,
// so "[!é]" refuses "É".
INSTANTIATE_TEST_SUITE_P(LetterCase, LikeTable,
                         ::testing::Values(LikeCase{"ÅSA", "åsa", true}, LikeCase{"%åsa%", "LASSE ÅSA", true},
                                           LikeCase{"ÉCOLE", "école", true}, LikeCase{"straße", "STRAßE", true},
                                           LikeCase{"ß", "ẞ", true}, LikeCase{"ß", "ss", false}, LikeCase{"σ", "Σ", true},
                                           LikeCase{"ДОМ", "дом", true}, LikeCase{"[À-Ý]", "é", true},
                                           LikeCase{"[à-ý]", "É", true}, LikeCase{"[!é]", "É", false},
                                           // Characters beyond the 16-bit range are one character, with case.
                                           LikeCase{"_", "𝒜", true}, LikeCase{"__", "𝒜", false},
                                           LikeCase{"a_b", "a😀b", true}, LikeCase{"𐐀", "𐐨", true},
                                           LikeCase{"[𐐀-𐐏]", "𐐨", true}));

} // namespace
