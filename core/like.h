#pragma once
#include <QString>
#include <QVector>

// Jet's LIKE as the OLE DB provider speaks it: '%' any run of characters,
// '_' any one character, '[abc]' / '[a-z]' one character of a set, '[!abc]'
// one character not of it. Letter case is ignored for every letter, not only
// ASCII. A pattern is compiled once and matched against many texts.
class LikePattern
{
public:
    explicit LikePattern(const QString &pattern);
    bool Matches(const QString &text) const;

    struct Token
    {
        enum Type { Literal, AnyOne, AnyRun, Set } type = Literal;
        QString text;                         // Literal: case-folded characters
        QVector<QPair<char32_t, char32_t>> ranges; // Set: case-folded ranges
        bool negated = false;                 // Set: [!...]
    };

private:
    QVector<Token> m_tokens;
};
