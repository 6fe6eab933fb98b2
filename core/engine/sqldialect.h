#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// The program's statement dialect: bracketed names, #date# literals, Jet's
// LIKE wildcards and positional ? parameters, read into tokens and rewritten
// for the engine underneath. Internal to the engine layer.
namespace engine::dialect {

struct SqlToken
{
    enum Type { Word, Name, String, Param, NamedParam, DateLiteral, Punct } type;
    qsizetype begin;
    qsizetype end;
    int param = -1; // Param: its place among the statement's '?'
};

// Splits a statement into the tokens the dialect cares about. Text inside
// '...' literals, quoted or bracketed names and comments is never rewritten.
QVector<SqlToken> Lex(const QString &sql);

// The text a #...# literal stands for: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm:ss'.
std::optional<QString> DateLiteralValue(const QString &literal);

// #date# literals become quoted texts and TRUE/FALSE become 1/0.
QString Rewrite(const QString &sql, const QVector<SqlToken> &tokens);

// The name a Word or Name token stands for, without its brackets or quotes.
QString NameOf(const QString &sql, const SqlToken &t);

// Questions asked of a statement's tokens by their place; a place before the
// start or past the end is none of these.
struct TokenAt
{
    const QString &sql;
    const QVector<SqlToken> &tokens;
    // A bare word, case-blind.
    bool Word(qsizetype i, const char *word) const
    {
        return i >= 0 && i < tokens.size() && tokens[i].type == SqlToken::Word
               && QStringView(sql)
                          .mid(tokens[i].begin, tokens[i].end - tokens[i].begin)
                          .compare(QLatin1String(word), Qt::CaseInsensitive)
                      == 0;
    }
    bool Punct(qsizetype i, char16_t c) const
    {
        return i >= 0 && i < tokens.size() && tokens[i].type == SqlToken::Punct && sql[tokens[i].begin] == c;
    }
    // A word or a quoted or bracketed name.
    bool Name(qsizetype i) const
    {
        return i >= 0 && i < tokens.size() && (tokens[i].type == SqlToken::Word || tokens[i].type == SqlToken::Name);
    }
};

// Which parameters are the value written to a column: the '?' that stands
// alone as a value of "INSERT INTO t (c, ...) VALUES (?, ...)" or of
// "UPDATE t SET c = ?, ...". Anything else is bound by its own kind.
struct WriteTargets
{
    QString table;
    QStringList columns;         // column names in the order of the values (INSERT)
    QHash<int, QString> byParam; // parameter place -> column name
    bool allColumns = false;     // INSERT without a column list: every column in order
    QVector<int> positional;     // allColumns: parameter place -> value position
};

WriteTargets FindWriteTargets(const QString &sql, const QVector<SqlToken> &tokens);

// The exact spelling of the names a server database knows, by lower case.
struct ServerNames
{
    QHash<QString, QString> tables;                  // table
    QHash<QString, QHash<QString, QString>> columns; // table -> column
};

// A statement rewritten for PostgreSQL: names of tables and columns quoted
// in their exact case, #date# literals as TIMESTAMP '...', ? as $1, $2, ...
// and Jet's LIKE as a match against a regular expression.
struct ServerStatement
{
    QString sql;
    int params = 0;
    QVector<int> likePatterns; // places of the parameters that are LIKE patterns
};

// Throws Failure for what the server cannot be given: numbered or named
// parameters, a date literal that does not read as a date, a LIKE whose
// pattern is neither a text nor a parameter.
ServerStatement ToServer(const QString &sql, const QVector<SqlToken> &tokens, const ServerNames &names);

} // namespace engine::dialect
