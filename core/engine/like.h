#pragma once
#include <QPair>
#include <QString>
#include <QStringView>
#include <QVector>

// Jet's LIKE as the OLE DB provider speaks it: '%' any run of characters,
// '_' any one character, '[abc]' / '[a-z]' one character of a set, '[!abc]'
// one character not of it. Letter case is ignored for every letter, not only
// ASCII. There is no escape character; an unclosed '[' is a literal '['.
// A pattern is compiled once and matched against many texts.
class LikePattern
{
public:
    explicit LikePattern(const QString &pattern);
    bool Matches(QStringView text) const;
    // The same on UTF-8 bytes, as the database hands them over (no copy).
    bool MatchesUtf8(const char *text, qsizetype length) const;
    // The same matches as a POSIX advanced regular expression, case-sensitive
    // and anchored at both ends (for a server that has no such LIKE): every
    // letter stands for the set of its case variants.
    QString AsRegex() const;

    // Each token stands for exactly one character of the text, except AnyRun.
    struct Token
    {
        enum Type { Literal, AnyOne, AnyRun, Set } type = Literal;
        char32_t ch = 0;                           // Literal: case-folded code point
        QVector<QPair<char32_t, char32_t>> ranges; // Set: ranges as written
        bool negated = false;                      // Set: [!...]

        bool Accepts(char32_t c, char32_t folded) const;
    };

private:
    template <class Text>
    bool Match(const Text &text) const;
    QVector<Token> m_tokens;
};
