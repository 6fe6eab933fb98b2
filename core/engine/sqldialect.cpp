/*
 * Turns a statement in the program's dialect into text that SQLite or PostgreSQL accepts. Lex cuts
 * it into tokens that hold places in the text, not copies, so the other functions must be given
 * the same string that was lexed. Rewrite serves the file engine and ToServer the server; both
 * walk the tokens in order and copy the untouched text between replacements. FindWriteTargets
 * reads the same tokens to tell which '?' is the value of which column. A date that cannot be read
 * ends in a Failure.
 */
#include "sqldialect.h"
#include "engine.h"
#include "core/base/failure.h"
#include "like.h"
#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace engine {

namespace dialect {

namespace {

// Digits count even at the start, so 123 becomes a Word token too; the rewriting leaves it alone
// because it matches no known word. Lex tests for spaces before it asks this.
bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

// Returns 1 to 12, or 0 for an unknown name, which makes the QDate built from it invalid. Three
// letters are the fewest that tell June from July: "Sept" gives 9, "Ju" gives 0.
int MonthOfName(const QString &name)
{
    static const char *const months[] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
    const QString lower = name.toLower();
    for (int m = 0; m < 12; ++m) {
        const QString full = QLatin1String(months[m]);
        if (lower == full || (lower.size() >= 3 && full.startsWith(lower)))
            return m + 1;
    }
    return 0;
}

} // namespace

// Comments are tested before '-' and '/' can become Punct, and quoted text is consumed whole, so a
// '?' or '#' inside either yields no token. Spaces and comments leave no token behind, which lets
// readers take i + 1 as the next meaningful thing.
QVector<SqlToken> Lex(const QString &sql)
{
    QVector<SqlToken> tokens;
    const qsizetype n = sql.size();
    int params = 0;
    qsizetype i = 0;
    // Starts behind the opening quote at i and returns the place just past the closing one. With
    // doubled set, two closing characters in a row stand for one inside the text: 'it''s' is a
    // single token of seven characters.
    auto closeQuoted = [&](QChar close, bool doubled) {
        qsizetype k = i + 1;
        while (k < n) {
            if (sql[k] == close) {
                if (doubled && k + 1 < n && sql[k + 1] == close) {
                    k += 2;
                    continue;
                }
                return k + 1;
            }
            ++k;
        }
        return n; // unterminated: SQLite reports it
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype eol = sql.indexOf(u'\n', i);
            i = eol < 0 ? n : eol + 1;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype close = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = close < 0 ? n : close + 2;
        } else if (c == u'\'') {
            const qsizetype e = closeQuoted(u'\'', true);
            tokens.append({SqlToken::String, i, e});
            i = e;
        } else if (c == u'"' || c == u'`') {
            const qsizetype e = closeQuoted(c, true);
            tokens.append({SqlToken::Name, i, e});
            i = e;
        } else if (c == u'[') {
            const qsizetype e = closeQuoted(u']', false);
            tokens.append({SqlToken::Name, i, e});
            i = e;
        } else if (c == u'#') {
            // The token includes both '#' marks, which is why its readers drop one character at
            // either end.
            const qsizetype close = sql.indexOf(u'#', i + 1);
            if (close < 0)
                throw Failure(QStringLiteral("Syntax error in date in query expression '%1'.").arg(sql.mid(i)));
            tokens.append({SqlToken::DateLiteral, i, close + 1});
            i = close + 1;
        } else if (c == u'?') {
            // A bare '?' takes the next place, counted from 0. A numbered ?12 becomes a NamedParam
            // and does not advance the count.
            qsizetype e = i + 1;
            while (e < n && sql[e].isDigit())
                ++e;
            if (e == i + 1)
                tokens.append({SqlToken::Param, i, e, params++});
            else
                tokens.append({SqlToken::NamedParam, i, e});
            i = e;
        } else if ((c == u':' || c == u'@' || c == u'$') && i + 1 < n && IsWordChar(sql[i + 1])) {
            qsizetype e = i + 1;
            while (e < n && IsWordChar(sql[e]))
                ++e;
            tokens.append({SqlToken::NamedParam, i, e});
            i = e;
        } else if (IsWordChar(c)) {
            qsizetype e = i + 1;
            while (e < n && IsWordChar(sql[e]))
                ++e;
            tokens.append({SqlToken::Word, i, e});
            i = e;
        } else {
            tokens.append({SqlToken::Punct, i, i + 1});
            ++i;
        }
    }
    return tokens;
}

// Returns nothing for text that fits none of the three forms or names an impossible day or time.
// The patterns share groups 4 to 7 for the time, so the code after the branches works on whichever
// matched. 3/5/24 2:30 PM gives 2024-03-05 14:30:00.
std::optional<QString> DateLiteralValue(const QString &literal)
{
    static const QString time = QStringLiteral(R"((?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?)?)");
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2}))") + time + "$");
    static const QRegularExpression us(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4}|\d{2}))") + time + "$");
    static const QRegularExpression named(QStringLiteral(R"(^(\d{1,2})[- ]([A-Za-z]{3,})[- ](\d{4}|\d{2}))") + time + "$");
    const QString text = literal.trimmed();
    int y = 0, m = 0, d = 0;
    QRegularExpressionMatch match;
    if ((match = iso.match(text)).hasMatch()) {
        y = match.captured(1).toInt();
        m = match.captured(2).toInt();
        d = match.captured(3).toInt();
    } else if ((match = us.match(text)).hasMatch()) {
        m = match.captured(1).toInt();
        d = match.captured(2).toInt();
        y = match.captured(3).toInt();
        // Two-digit years turn at 30: 29 is 2029 and 30 is 1930. The length of the text decides,
        // so a year written with four digits is left as it is.
        if (match.captured(3).size() == 2)
            y += y < 30 ? 2000 : 1900;
    } else if ((match = named.match(text)).hasMatch()) {
        d = match.captured(1).toInt();
        m = MonthOfName(match.captured(2));
        y = match.captured(3).toInt();
        if (match.captured(3).size() == 2)
            y += y < 30 ? 2000 : 1900;
    } else {
        return std::nullopt;
    }
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    QTime clock(0, 0);
    if (match.hasCaptured(4)) {
        int h = match.captured(4).toInt();
        const QString half = match.captured(7).toUpper();
        if (!half.isEmpty()) {
            if (h < 1 || h > 12)
                return std::nullopt;
            // The remainder brings 12 down to 0 before the half-day is added: 12 AM is 0, 12 PM is
            // 12, 1 PM is 13.
            h = (h % 12) + (half == u"PM" ? 12 : 0);
        }
        clock = QTime(h, match.captured(5).toInt(), match.captured(6).toInt());
        if (!clock.isValid())
            return std::nullopt;
    }
    const QString day = date.toString(u"yyyy-MM-dd");
    // Midnight is left out, so a day written with 12:00 AM gives the same text as the day alone;
    // two spellings of one moment would differ when compared as text.
    return clock == QTime(0, 0) ? day : day + u' ' + clock.toString(u"hh:mm:ss");
}

// copied marks how far the source has been written to out; the gap from there to the token goes in
// before a replacement. With nothing to replace, out stays null and sql is returned as it came. d
// = #3/5/2024# AND ok = TRUE becomes d = '2024-03-05' AND ok = 1.
QString Rewrite(const QString &sql, const QVector<SqlToken> &tokens)
{
    QString out;
    qsizetype copied = 0;
    for (const SqlToken &t : tokens) {
        QString replacement;
        if (t.type == SqlToken::DateLiteral) {
            const QString inner = sql.mid(t.begin + 1, t.end - t.begin - 2);
            const auto value = DateLiteralValue(inner);
            if (!value)
                throw Failure(QStringLiteral("Syntax error in date in query expression '#%1#'.").arg(inner));
            replacement = u'\'' + *value + u'\'';
        } else if (t.type == SqlToken::Word && t.end - t.begin <= 5) {
            const QStringView word = QStringView(sql).mid(t.begin, t.end - t.begin);
            if (word.compare(u"TRUE", Qt::CaseInsensitive) == 0)
                replacement = QStringLiteral("1");
            else if (word.compare(u"FALSE", Qt::CaseInsensitive) == 0)
                replacement = QStringLiteral("0");
        }
        if (replacement.isNull())
            continue;
        if (out.isNull())
            out.reserve(sql.size() + 16);
        out += QStringView(sql).mid(copied, t.begin - copied);
        out += replacement;
        copied = t.end;
    }
    if (out.isNull())
        return sql;
    out += QStringView(sql).mid(copied);
    return out;
}

// Brackets have no inner escape, but a doubled quote inside a quoted name collapses to one,
// matching how Lex found its end: "a""b" gives a"b.
QString NameOf(const QString &sql, const SqlToken &t)
{
    const QString text = sql.mid(t.begin, t.end - t.begin);
    if (t.type != SqlToken::Name || text.size() < 2)
        return text;
    const QChar open = text.front();
    QString inner = text.mid(1, text.size() - 2);
    if (open != u'[')
        inner.replace(QString(2, open), QString(open));
    return inner;
}

// Gives up at the first thing outside the simple shapes, so an unusual statement yields few or no
// targets. INSERT INTO t (a, b) VALUES (?, ABS(?)) maps place 0 to a and leaves place 1 out.
WriteTargets FindWriteTargets(const QString &sql, const QVector<SqlToken> &tokens)
{
    WriteTargets targets;
    const qsizetype n = tokens.size();
    for (const SqlToken &t : tokens)
        if (t.type == SqlToken::NamedParam)
            return targets; // numbered or named parameters: places are not simple
    const TokenAt at{sql, tokens};
    // Reads one expression up to a ',' or ')' at its own depth (or WHERE for
    // an UPDATE); returns the parameter place when it is a lone '?'.
    auto expression = [&](qsizetype &i, bool stopAtWhere) {
        const qsizetype start = i;
        // Parentheses are counted so that the comma in MAX(?, 2) does not end the value. i is left
        // on the token that did end it, for the caller to examine.
        int depth = 0;
        for (; i < n; ++i) {
            if (at.Punct(i, u'('))
                ++depth;
            else if (at.Punct(i, u')')) {
                if (depth == 0)
                    break;
                --depth;
            } else if (depth == 0 && (at.Punct(i, u',') || at.Punct(i, u';') || (stopAtWhere && at.Word(i, "WHERE"))))
                break;
        }
        return (i == start + 1 && tokens[start].type == SqlToken::Param) ? tokens[start].param : -1;
    };
    qsizetype i = 1;
    const bool insert = at.Word(0, "INSERT");
    if (!insert && !at.Word(0, "UPDATE"))
        return targets;
    if (at.Word(i, "OR"))
        i += 2;
    if (insert && !at.Word(i++, "INTO"))
        return targets;
    if (!at.Name(i))
        return targets;
    targets.table = NameOf(sql, tokens[i++]);
    // In main.t the first name was the schema, so the name behind the dot replaces it.
    if (at.Punct(i, u'.') && at.Name(i + 1)) {
        targets.table = NameOf(sql, tokens[i + 1]);
        i += 2;
    }
    if (insert) {
        if (at.Punct(i, u'(')) {
            for (++i; at.Name(i); i += 2) {
                targets.columns.append(NameOf(sql, tokens[i]));
                if (!at.Punct(i + 1, u','))
                    break;
            }
            if (!at.Punct(++i, u')'))
                return {};
            ++i;
        } else {
            targets.allColumns = true;
        }
        if (!at.Word(i++, "VALUES"))
            return {};
        while (at.Punct(i, u'(')) {
            ++i;
            for (int column = 0;; ++column) {
                const int param = expression(i, false);
                if (param >= 0) {
                    if (targets.allColumns) {
                        // New places are filled with -1, so a '?' inside a larger expression has
                        // no column: VALUES (?, ABS(?), ?) gives 0, -1, 2. When such a '?' comes
                        // last the list stays shorter, so readers check its size.
                        targets.positional.resize(param + 1, -1);
                        targets.positional[param] = column;
                    } else if (column < targets.columns.size()) {
                        targets.byParam.insert(param, targets.columns[column]);
                    }
                }
                if (!at.Punct(i, u','))
                    break;
                ++i;
            }
            if (!at.Punct(i++, u')'))
                return {};
            if (!at.Punct(i, u','))
                break;
            ++i;
        }
        return targets;
    }
    if (!at.Word(i++, "SET"))
        return targets;
    while (at.Name(i) && at.Punct(i + 1, u'=')) {
        const QString column = NameOf(sql, tokens[i]);
        i += 2;
        // WHERE has to end the last value; otherwise the condition would count as part of it and
        // the '?' would no longer stand alone.
        const int param = expression(i, true);
        if (param >= 0)
            targets.byParam.insert(param, column);
        if (!at.Punct(i, u','))
            break;
        ++i;
    }
    return targets;
}

// Keeps the same running copied mark as Rewrite, but also needs the server's names, because
// PostgreSQL folds unquoted ones to lower case. A bare word that matches no table or column, such
// as a keyword, stays as typed.
ServerStatement ToServer(const QString &sql, const QVector<SqlToken> &tokens, const ServerNames &names)
{
    auto text = [&](const SqlToken &t) { return QStringView(sql).mid(t.begin, t.end - t.begin); };
    const TokenAt at{sql, tokens};
    auto quoted = [](QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; };

    // The tables the statement names decide which table's "id" an "id" is.
    QStringList named;
    for (const SqlToken &t : tokens)
        if (t.type == SqlToken::Word || t.type == SqlToken::Name) {
            const QString lower = NameOf(sql, t).toLower();
            if (names.tables.contains(lower) && !named.contains(lower))
                named.append(lower);
        }
    // Tries tables first, then the columns of the tables the statement names, then the columns of
    // the rest. The middle step decides when two tables spell a column differently, such as ID and
    // id. An empty result means an unknown name.
    auto exactName = [&](const QString &name) -> QString {
        const QString lower = name.toLower();
        if (const auto it = names.tables.constFind(lower); it != names.tables.constEnd())
            return *it;
        for (const QString &table : named)
            if (const auto it = names.columns[table].constFind(lower); it != names.columns[table].constEnd())
                return *it;
        for (auto table = names.columns.cbegin(); table != names.columns.cend(); ++table)
            if (const auto it = table->constFind(lower); it != table->constEnd())
                return *it;
        return {};
    };

    ServerStatement out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const SqlToken &t = tokens[i];
        QString replacement;
        qsizetype end = t.end;
        switch (t.type) {
        case SqlToken::NamedParam:
            throw Failure(
                QStringLiteral("Numbered and named parameters are not supported on the database server: %1").arg(text(t)));
        case SqlToken::Param: replacement = u'$' + QString::number(++out.params); break;
        case SqlToken::Punct:
            // One statement at a time, as on the file.
            if (sql[t.begin] == u';')
                for (qsizetype k = i + 1; k < tokens.size(); ++k)
                    if (tokens[k].type != SqlToken::Punct || sql[tokens[k].begin] != u';')
                        throw Failure(QStringLiteral("Characters found after end of SQL statement."));
            break;
        case SqlToken::DateLiteral: {
            const QString inner = sql.mid(t.begin + 1, t.end - t.begin - 2);
            const auto value = DateLiteralValue(inner);
            if (!value)
                throw Failure(QStringLiteral("Syntax error in date in query expression '#%1#'.").arg(inner));
            replacement = QStringLiteral("TIMESTAMP '") + *value + u'\'';
            break;
        }
        case SqlToken::Name: {
            const QString name = NameOf(sql, t);
            const QString exact = exactName(name);
            // A name written in brackets or quotes stays quoted even when unknown, since it may
            // hold spaces or be a keyword.
            replacement = quoted(exact.isEmpty() ? name : exact);
            break;
        }
        case SqlToken::Word: {
            if (at.Word(i, "LIKE")) {
                // The pattern must be known here: a text, or a parameter
                // whose value is rewritten when it is bound.
                const bool negated = at.Word(i - 1, "NOT");
                const SqlToken *pattern = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
                if (!pattern || (pattern->type != SqlToken::Param && pattern->type != SqlToken::String))
                    throw Failure(QStringLiteral("On the database server, LIKE needs its pattern as a text or a "
                                                 "parameter."));
                if (at.Word(i + 2, "ESCAPE"))
                    throw Failure(QStringLiteral("LIKE ... ESCAPE is not supported: the dialect has no escape "
                                                 "character."));
                // The operator !~ holds the negation itself: a NOT LIKE ? comes out as a !~ $1, so
                // the NOT in front has to go.
                replacement = negated ? QStringLiteral("!~ ") : QStringLiteral("~ ");
                if (negated) {
                    // "NOT" is already copied up to here: take it back.
                    const SqlToken &notToken = tokens[i - 1];
                    out.sql += QStringView(sql).mid(copied, notToken.begin - copied);
                    copied = notToken.end;
                }
                if (pattern->type == SqlToken::Param) {
                    // Stored before the count goes up: the first '?' is place 0 in likePatterns
                    // and $1 in the text.
                    out.likePatterns.append(out.params);
                    replacement += u'$' + QString::number(++out.params);
                } else {
                    QString literal = sql.mid(pattern->begin + 1, pattern->end - pattern->begin - 2);
                    // Doubled quotes are undone so that the pattern is read as meant, and doubled
                    // again in the finished regular expression.
                    literal.replace(QStringLiteral("''"), QStringLiteral("'"));
                    replacement += u'\'' + LikePattern(literal).AsRegex().replace(u'\'', QStringLiteral("''")) + u'\'';
                }
                end = pattern->end;
                // The pattern was written together with the operator; stepping over it keeps a '?'
                // from being numbered twice.
                ++i;
                break;
            }
            const QString exact = exactName(text(t).toString());
            if (!exact.isEmpty())
                replacement = quoted(exact);
            break;
        }
        default: break;
        }
        if (replacement.isNull())
            continue;
        out.sql += QStringView(sql).mid(copied, t.begin - copied);
        out.sql += replacement;
        copied = end;
    }
    out.sql += QStringView(sql).mid(copied);
    return out;
}

} // namespace dialect

// Runs the whole Rewrite, so TRUE and FALSE change here too, and an unreadable date throws.
QString TranslateDateLiterals(const QString &sql)
{
    return dialect::Rewrite(sql, dialect::Lex(sql));
}

} // namespace engine
