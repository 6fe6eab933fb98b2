#pragma once
#include <QString>

// How quickly a password would fall to a thief who has a copy of the file and
// tries guesses in the order crackers do (words, names, dates, keyboard runs,
// substitutions), as zxcvbn estimates it.
namespace passwordquality {

// The least a new password must reach: 40 bits, about a million million
// guesses. Against the file's key derivation (0.7 s of one core and 128 MiB
// a guess) that is thousands of years of one core and, at a guess,
// months for a hundred graphics cards; below it the time falls by half with
// each bit. KeePassXC calls anything below 40 bits poor. Higher would refuse
// the four-word passwords a practice can remember.
constexpr double LeastBits = 40.0;

struct Rating
{
    double bits = 0;   // log2 of the guesses zxcvbn expects
    QString weakParts; // e.g. "a common word, a date", empty when none stands out
    bool Enough() const { return bits >= LeastBits; }
};

Rating Rate(const QString &password);

// Empty when the password will do; else why not and what would, in one
// sentence or two.
QString Refusal(const QString &password);

} // namespace passwordquality
