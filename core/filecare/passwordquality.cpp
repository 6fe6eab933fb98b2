/*
 * Estimates how many guesses a password would withstand and turns a weak result into a sentence
 * for the user. Rate hands the password to zxcvbn and gathers the guessable kinds of part it
 * found; Refusal calls Rate, compares the bits with LeastBits and builds its text from both.
 * Nothing is kept between calls.
 */
#include "passwordquality.h"
#include "core/engine/keyderivation.h"
#include <QStringList>
#include <zxcvbn.h>

namespace passwordquality {

Rating Rate(const QString &password)
{
    // The program's own names are the first words a thief tries.
    const char *ownWords[] = {"kestrune", "quorvane", "main", "mdb", "clinic", "doctor", "patient", nullptr};
    QByteArray utf8 = password.toUtf8();
    ZxcMatch_t *info = nullptr;
    Rating rating;
    rating.bits = ZxcvbnMatch(utf8.constData(), ownWords, &info);
    // The UTF-8 copy is wiped as soon as zxcvbn has read it; the caller's QString is left as it
    // is.
    keyderivation::Wipe(utf8);
    QStringList parts;
    for (const ZxcMatch_t *m = info; m; m = m->Next) {
        QString part;
        // zxcvbn sets MULTIPLE_MATCH as an extra flag on the type, so it is masked off before the
        // comparison.
        switch (int(m->Type) & ~int(MULTIPLE_MATCH)) {
        case DICTIONARY_MATCH:
        case DICT_LEET_MATCH: part = QStringLiteral("a common word or name"); break;
        case USER_MATCH:
        case USER_LEET_MATCH: part = QStringLiteral("the program's own name"); break;
        case REPEATS_MATCH: part = QStringLiteral("repeated characters"); break;
        case SEQUENCE_MATCH: part = QStringLiteral("a sequence such as abc or 123"); break;
        case SPATIAL_MATCH: part = QStringLiteral("a run of neighbouring keys"); break;
        case DATE_MATCH:
        case YEAR_MATCH: part = QStringLiteral("a date or a year"); break;
        default: break;
        }
        // A password of two common words names that weakness once.
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    }
    ZxcvbnFreeInfo(info);
    rating.weakParts = parts.join(QStringLiteral(", "));
    return rating;
}

QString Refusal(const QString &password)
{
    const Rating rating = Rate(password);
    if (rating.Enough())
        return {};
    // The estimate is cut down, not rounded: 39.9 bits reads as 2^39, so a refused password is not
    // shown as having reached 2^40.
    QString why = QStringLiteral("the password is too easy to guess (about 2^%1 guesses; at least 2^%2 are needed)")
                      .arg(int(rating.bits))
                      .arg(int(LeastBits));
    if (!rating.weakParts.isEmpty())
        why += QStringLiteral(": it is built from %1").arg(rating.weakParts);
    return why
           + QStringLiteral(". Use four or more unrelated words, or a dozen or more characters that are "
                            "not a name, a date or a word with letters swapped for digits");
}

} // namespace passwordquality
