// The rating of new passwords: refused when they would fall quickly to a
// thief's guesses, with the reason and what would do.
#include "core/filecare/passwordquality.h"
#include "support/testsupport.h"
#include <gtest/gtest.h>

namespace {

// Feeds sample passwords to passwordquality::Refusal, where an empty answer means accepted and any
// other text is the refusal shown. Each row carries its expected verdict, and a separate test
// checks the reasons given.
struct Rated
{
    const char *password;
    bool enough;
};

class PasswordQuality : public ::testing::TestWithParam<Rated>
{};

TEST_P(PasswordQuality, RefusesWhatFallsQuickly)
{
    const QString refusal = passwordquality::Refusal(QString::fromUtf8(GetParam().password));
    EXPECT_EQ(refusal.isEmpty(), GetParam().enough) << qPrintable(refusal);
    // Accepted passwords skip this, as their empty text holds no advice.
    if (!refusal.isEmpty())
        EXPECT_TRUE(refusal.contains("Use four or more unrelated words")) << qPrintable(refusal);
}

// Length alone must not pass: the 13 characters of Quorvane2026! are refused, the 12 of
// Kx7#qL9!vB2m accepted.
INSTANTIATE_TEST_SUITE_P(Passwords, PasswordQuality,
                         ::testing::Values(Rated{"password", false}, Rated{"s3cret-Pass", false},
                                           Rated{"Quorvane2026!", false}, Rated{"qwertyuiop123", false},
                                           Rated{"14/08/1987", false}, Rated{"aaaaaaaaaaaaaaaa", false},
                                           Rated{testsupport::Password, true},
                                           Rated{"violet tractor ninety shelves", true}, Rated{"Kx7#qL9!vB2m", true}));

// One password with two weak parts, a word and a year: a refusal naming just the first it finds
// fails here.
TEST(PasswordQualityReason, NamesTheWeakParts)
{
    EXPECT_TRUE(passwordquality::Refusal("summer2019").contains("a common word or name"));
    EXPECT_TRUE(passwordquality::Refusal("summer2019").contains("a date or a year"));
}

} // namespace
