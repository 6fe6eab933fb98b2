/*
 * Runs statements written in Jet's dialect on an SQLCipher file. Connection::Prepare cuts the text
 * into tokens, rewrites date literals and TRUE/FALSE, lets SQLite compile the result, then
 * converts the values to the kinds of the columns they are written to and binds them; Execute and
 * OpenRecordset step the statement. A Recordset copies its rows into memory and so outlives the
 * statement it came from. Column kinds come from the declared types and are cached in the
 * Connection until Close. OpenFile must have succeeded before a statement can be prepared, and
 * errors leave as Failure or OpenFailure exceptions.
 */
#include "engine.h"
#include "conversions.h"
#include "like.h"
#include "startup.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <sqlite3.h>

namespace engine {

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// ---------------------------------------------------------------------------
// The statement dialect

struct SqlToken
{
    // Param is a bare '?'; NamedParam covers :name, @name, $name and also numbered ones such as
    // ?3. Blanks and comments yield no token.
    enum Type { Word, Name, String, Param, NamedParam, DateLiteral, Punct } type;
    // The token covers the positions from begin up to, but not including, end: in "a = ?" the '?'
    // has begin 4 and end 5.
    qsizetype begin;
    qsizetype end;
    int param = -1; // Param: its place among the statement's '?'
};

bool IsWordChar(QChar c)
{
    // Characters from U+0080 up count as part of a word, as they do for SQLite, so an accented
    // letter does not cut a name in two. Digits count as well, which makes a number such as 12 a
    // Word token.
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

// Splits a statement into the tokens the dialect cares about. Text inside
// '...' literals, quoted or bracketed names and comments is never rewritten.
QVector<SqlToken> Lex(const QString &sql)
{
    QVector<SqlToken> tokens;
    const qsizetype n = sql.size();
    // Counts the bare '?' marks from 0. SQLite numbers its parameters from 1, which Prepare allows
    // for when it binds.
    int params = 0;
    qsizetype i = 0;
    // Returns the position just past the closing quote of the text that opens at i. With doubled
    // set, two quotes in a row stand for one inside the text: in 'it''s' the pair at 3 and 4 is
    // stepped over and the result is 7.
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
            // A comment is skipped whole, so a '?' or '#' inside it is neither counted nor
            // rewritten.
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
            // A bracketed name ends at the first ']', as the bracket form has no way to double it.
            const qsizetype e = closeQuoted(u']', false);
            tokens.append({SqlToken::Name, i, e});
            i = e;
        } else if (c == u'#') {
            // The literal runs to the next '#', both signs included. Nothing between them becomes
            // a token, so the slashes and the colon of #3/4/2024 10:30# need no handling
            // elsewhere.
            const qsizetype close = sql.indexOf(u'#', i + 1);
            if (close < 0)
                throw Failure(QStringLiteral("Syntax error in date in query expression '%1'.").arg(sql.mid(i)));
            tokens.append({SqlToken::DateLiteral, i, close + 1});
            i = close + 1;
        } else if (c == u'?') {
            // A '?' followed by digits names its own place, so it becomes a NamedParam and does
            // not advance the count of bare ones.
            qsizetype e = i + 1;
            while (e < n && sql[e].isDigit())
                ++e;
            if (e == i + 1)
                tokens.append({SqlToken::Param, i, e, params++});
            else
                tokens.append({SqlToken::NamedParam, i, e});
            i = e;
        } else if ((c == u':' || c == u'@' || c == u'$') && i + 1 < n && IsWordChar(sql[i + 1])) {
            // This branch stands before the one for words because '$' is also a word character:
            // $name would otherwise come out as a Word.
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
            // Punctuation is kept one character at a time, so "<=" gives two tokens. That is
            // enough for FindWriteTargets, which looks for single brackets, commas, semicolons,
            // dots and equals signs.
            tokens.append({SqlToken::Punct, i, i + 1});
            ++i;
        }
    }
    return tokens;
}

// Takes an English month name in any case, or its beginning from three letters up: "Sept" gives 9.
// An unknown name gives 0, which makes the date built from it in DateLiteralValue invalid.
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

// The text a #...# literal stands for: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm:ss'.
std::optional<QString> DateLiteralValue(const QString &literal)
{
    // Each of the three date patterns below has exactly three groups of its own before this part
    // is appended, so hour, minute, second and AM/PM are groups 4 to 7 whichever pattern matched.
    // A group added to one of them would shift these numbers.
    static const QString time = QStringLiteral(R"((?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?)?)");
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2}))") + time + "$");
    // With slashes the month comes first: 3/4/2024 is the 4th of March, whatever the user's
    // locale.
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
        // Two-digit years are split at 30: 29 becomes 2029 and 30 becomes 1930.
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
    // The patterns check the shape alone. This catches a day that does not exist, such as
    // 2/30/2024, and the month 0 of an unknown name.
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    QTime clock(0, 0);
    if (match.hasCaptured(4)) {
        int h = match.captured(4).toInt();
        const QString half = match.captured(7).toUpper();
        if (!half.isEmpty()) {
            // With AM or PM the hour must lie between 1 and 12, so 13:00 PM is refused and not
            // read as one o'clock.
            if (h < 1 || h > 12)
                return std::nullopt;
            // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM
            // gives 12 and 3 PM gives 15.
            h = (h % 12) + (half == u"PM" ? 12 : 0);
        }
        // Seconds that were left out are an empty capture, which toInt reads as 0. An hour such as
        // 25 makes the time invalid.
        clock = QTime(h, match.captured(5).toInt(), match.captured(6).toInt());
        if (!clock.isValid())
            return std::nullopt;
    }
    const QString day = date.toString(u"yyyy-MM-dd");
    // A time of midnight is dropped, so #1/2/2024 0:00# and #1/2/2024# give the same text.
    // DateStorageText stores dates in the same way, and since they are compared as text the two
    // must agree.
    return clock == QTime(0, 0) ? day : day + u' ' + clock.toString(u"hh:mm:ss");
}

// Copies the statement with its date literals turned into quoted text and the words TRUE and FALSE
// into 1 and 0. A bracketed [True] is a Name token and stays a column's name. Parameters are
// neither added nor removed, so the places found by Lex also hold for the rewritten text.
QString Rewrite(const QString &sql, const QVector<SqlToken> &tokens)
{
    QString out;
    // The end of the part of sql that has already been dealt with; the text between two
    // replacements is copied as it stands.
    qsizetype copied = 0;
    for (const SqlToken &t : tokens) {
        QString replacement;
        if (t.type == SqlToken::DateLiteral) {
            const QString inner = sql.mid(t.begin + 1, t.end - t.begin - 2);
            const auto value = DateLiteralValue(inner);
            if (!value)
                throw Failure(QStringLiteral("Syntax error in date in query expression '#%1#'.").arg(inner));
            // The value consists of digits, hyphens, colons and a space, so there is no quote in
            // it to double.
            replacement = u'\'' + *value + u'\'';
        } else if (t.type == SqlToken::Word && t.end - t.begin <= 5) {
            const QStringView word = QStringView(sql).mid(t.begin, t.end - t.begin);
            if (word.compare(u"TRUE", Qt::CaseInsensitive) == 0)
                replacement = QStringLiteral("1");
            else if (word.compare(u"FALSE", Qt::CaseInsensitive) == 0)
                replacement = QStringLiteral("0");
        }
        // A null string means that this token stays as it is; it is copied along with the text
        // around it at the next replacement or at the end.
        if (replacement.isNull())
            continue;
        if (out.isNull())
            out.reserve(sql.size() + 16);
        out += QStringView(sql).mid(copied, t.begin - copied);
        out += replacement;
        copied = t.end;
    }
    // Still null means that nothing was replaced, and the caller gets the same text back.
    if (out.isNull())
        return sql;
    out += QStringView(sql).mid(copied);
    return out;
}

// The name a Word or Name token stands for, without its brackets or quotes.
QString NameOf(const QString &sql, const SqlToken &t)
{
    const QString text = sql.mid(t.begin, t.end - t.begin);
    // A lone opening quote is one character long and has no partner to take off.
    if (t.type != SqlToken::Name || text.size() < 2)
        return text;
    const QChar open = text.front();
    QString inner = text.mid(1, text.size() - 2);
    // Inside double quotes or backquotes a doubled quote stands for one: "a""b" is the name a"b.
    // Brackets have no such form, so their content is taken as it is.
    if (open != u'[')
        inner.replace(QString(2, open), QString(open));
    return inner;
}

// Which parameters are the value written to a column: the '?' that stands
// alone as a value of "INSERT INTO t (c, ...) VALUES (?, ...)" or of
// "UPDATE t SET c = ?, ...". Anything else is bound by its own kind.
struct WriteTargets
{
    // Empty when there is nothing to convert for, as with a SELECT; Prepare then looks up no table
    // and binds the values by their own kinds.
    QString table;
    QStringList columns;      // column names in the order of the values (INSERT)
    QHash<int, QString> byParam; // parameter place -> column name
    bool allColumns = false;  // INSERT without a column list: every column in order
    QVector<int> positional;  // allColumns: parameter place -> value position
};

// Follows the tokens of INSERT ... VALUES and UPDATE ... SET, with i as its place among them.
// "INSERT INTO LogBook (PatientID, Dated) VALUES (?, ?)" gives byParam 0 for PatientID and 1 for
// Dated. A form it does not follow ends the walk early, and the parameters not recorded by then
// are bound by their own kinds.
WriteTargets FindWriteTargets(const QString &sql, const QVector<SqlToken> &tokens)
{
    WriteTargets targets;
    const qsizetype n = tokens.size();
    for (const SqlToken &t : tokens)
        if (t.type == SqlToken::NamedParam)
            return targets; // numbered or named parameters: places are not simple
    // These helpers check i against n themselves, so the code below may look past the last token.
    // Since isWord asks for a Word token, a column named [VALUES] is not taken for the keyword.
    auto isWord = [&](qsizetype i, const char *word) {
        return i < n && tokens[i].type == SqlToken::Word
            && QStringView(sql).mid(tokens[i].begin, tokens[i].end - tokens[i].begin)
                       .compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    auto isPunct = [&](qsizetype i, char16_t c) {
        return i < n && tokens[i].type == SqlToken::Punct && sql[tokens[i].begin] == c;
    };
    auto isName = [&](qsizetype i) {
        return i < n && (tokens[i].type == SqlToken::Word || tokens[i].type == SqlToken::Name);
    };
    // Reads one expression up to a ',' or ')' at its own depth (or WHERE for
    // an UPDATE); returns the parameter place when it is a lone '?'.
    auto expression = [&](qsizetype &i, bool stopAtWhere) {
        const qsizetype start = i;
        // Commas inside brackets belong to a function call: in "max(?, 3), ?" the first comma is
        // at depth 1 and does not end the expression.
        int depth = 0;
        for (; i < n; ++i) {
            if (isPunct(i, u'('))
                ++depth;
            else if (isPunct(i, u')')) {
                if (depth == 0)
                    break;
                --depth;
            } else if (depth == 0 && (isPunct(i, u',') || isPunct(i, u';') || (stopAtWhere && isWord(i, "WHERE"))))
                break;
        }
        // A lone '?' is exactly one token long. For "? + 1" i has moved three tokens, so the
        // result is -1: the value is an operand there and not what the column receives. In either
        // case i is left on the token that ended the expression.
        return (i == start + 1 && tokens[start].type == SqlToken::Param) ? tokens[start].param : -1;
    };
    qsizetype i = 1;
    const bool insert = isWord(0, "INSERT");
    if (!insert && !isWord(0, "UPDATE"))
        return targets;
    // Steps over both words of a clause such as OR REPLACE.
    if (isWord(i, "OR"))
        i += 2;
    if (insert && !isWord(i++, "INTO"))
        return targets;
    if (!isName(i))
        return targets;
    targets.table = NameOf(sql, tokens[i++]);
    // In main.LogBook the name before the dot is the schema, and the one after it is the table.
    if (isPunct(i, u'.') && isName(i + 1)) {
        targets.table = NameOf(sql, tokens[i + 1]);
        i += 2;
    }
    if (insert) {
        if (isPunct(i, u'(')) {
            // Each round starts on a name and steps over it and its comma. At the last name the
            // break leaves i where it is, and the ++i below moves on to the closing bracket.
            for (++i; isName(i); i += 2) {
                targets.columns.append(NameOf(sql, tokens[i]));
                if (!isPunct(i + 1, u','))
                    break;
            }
            if (!isPunct(++i, u')'))
                return {};
            ++i;
        } else {
            targets.allColumns = true;
        }
        // INSERT ... SELECT ends here with an empty result, which also discards the column names
        // collected so far.
        if (!isWord(i++, "VALUES"))
            return {};
        while (isPunct(i, u'(')) {
            ++i;
            // The column count starts again for each row: with two columns in "VALUES (?, ?), (?,
            // ?)" parameters 0 and 2 both go to the first column.
            for (int column = 0;; ++column) {
                const int param = expression(i, false);
                if (param >= 0) {
                    if (targets.allColumns) {
                        // Parameter places rise from left to right, so the resize only lengthens
                        // the list. Places passed over are filled with -1: "VALUES (?, ? + 1, ?)"
                        // gives 0, -1, 2.
                        targets.positional.resize(param + 1, -1);
                        targets.positional[param] = column;
                    } else if (column < targets.columns.size()) {
                        targets.byParam.insert(param, targets.columns[column]);
                    }
                }
                if (!isPunct(i, u','))
                    break;
                ++i;
            }
            if (!isPunct(i++, u')'))
                return {};
            if (!isPunct(i, u','))
                break;
            ++i;
        }
        // Whatever follows the rows, such as an ON CONFLICT clause, is not read; parameters in it
        // are bound by their own kinds.
        return targets;
    }
    if (!isWord(i++, "SET"))
        return targets;
    while (isName(i) && isPunct(i + 1, u'=')) {
        const QString column = NameOf(sql, tokens[i]);
        i += 2;
        // Stopping at WHERE makes the '?' in "SET City = ? WHERE ID = ?" a lone one for City. The
        // '?' compared with ID is not recorded, so it is bound unconverted.
        const int param = expression(i, true);
        if (param >= 0)
            targets.byParam.insert(param, column);
        if (!isPunct(i, u','))
            break;
        ++i;
    }
    return targets;
}

// ---------------------------------------------------------------------------
// Values

Kind KindOfDeclaredType(const char *declared)
{
    // SQLite gives no declared type for a result column that is an expression, such as a sum or a
    // count.
    if (!declared)
        return Kind::Null;
    const QByteArray type = QByteArray(declared).toUpper();
    // The tests run in this order and the first match wins, so a type that holds two of these
    // words takes the earlier kind. In this program's own tables BOOLEAN gives YesNo, DATETIME
    // gives Date, INTEGER gives WholeNumber, TEXT gives Text and DOUBLE gives Number.
    if (type.contains("BOOL") || type.contains("BIT") || type.contains("YESNO"))
        return Kind::YesNo;
    if (type.contains("DATE") || type.contains("TIME"))
        return Kind::Date;
    if (type.contains("INT") || type.contains("COUNTER"))
        return Kind::WholeNumber;
    if (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT") || type.contains("MEMO"))
        return Kind::Text;
    if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB") || type.contains("NUM")
        || type.contains("DEC") || type.contains("CURRENCY") || type.contains("MONEY"))
        return Kind::Number;
    return Kind::Null; // no declared kind: the value's own storage class decides
}

// Expects a valid date, which Bind checks first. The text sorts in date order because its parts
// run from the year down at fixed widths. Fractions of a second are not stored.
QString DateStorageText(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(u"yyyy-MM-dd");
        return dt.toString(u"yyyy-MM-dd hh:mm:ss");
    }
    return value.toDate().toString(u"yyyy-MM-dd");
}

bool IsValidDate(const QVariant &value)
{
    // A QVariant that holds a null QDate is itself valid and of kind Date, so the date inside it
    // has to be tested.
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime().isValid() : value.toDate().isValid();
}

// 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm[:ss]' as stored.
QVariant ReadStoredDate(const unsigned char *s, int length)
{
    // Reads count digits starting at a position, or gives -1 when one of them is no digit or lies
    // past the end.
    auto digits = [&](int at, int count) {
        int v = 0;
        for (int k = at; k < at + count; ++k) {
            if (k >= length || s[k] < '0' || s[k] > '9')
                return -1;
            v = v * 10 + (s[k] - '0');
        }
        return v;
    };
    // The length is tested first, so that the fixed positions read after it lie within the text.
    if (length < 10 || s[4] != '-' || s[7] != '-')
        return {};
    const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
    if (!date.isValid())
        return {};
    if (length == 10)
        return date;
    // A stored time makes the text 16 characters long without seconds and 19 with them.
    if ((length != 16 && length != 19) || (s[10] != ' ' && s[10] != 'T') || s[13] != ':')
        return {};
    const QTime time(digits(11, 2), digits(14, 2), length == 19 && s[16] == ':' ? digits(17, 2) : 0);
    if (!time.isValid())
        return {};
    return time == QTime(0, 0) ? QVariant(date) : QVariant(QDateTime(date, time));
}

// place counts from 1, as SQLite does. The value should already have the kind of its column where
// that is known; here its own kind alone decides how it is bound.
void Bind(sqlite3_stmt *h, int place, const QVariant &value)
{
    switch (KindOf(value)) {
    case Kind::Null:
        sqlite3_bind_null(h, place);
        break;
    case Kind::YesNo:
        // Yes is stored as 1, which the CHECK on the yes/no columns in SchemaSql demands; the -1
        // that Jet uses would be refused there.
        sqlite3_bind_int(h, place, value.toBool() ? 1 : 0);
        break;
    case Kind::WholeNumber:
        sqlite3_bind_int64(h, place, value.toLongLong());
        break;
    case Kind::Number:
        sqlite3_bind_double(h, place, value.toDouble());
        break;
    case Kind::Date:
        if (IsValidDate(value)) {
            const QByteArray text = DateStorageText(value).toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because text is gone
            // at the end of this block, before the statement is stepped.
            sqlite3_bind_text(h, place, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(h, place);
        }
        break;
    case Kind::Text: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text(h, place, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

QString ShownValue(const QVariant &value)
{
    if (KindOf(value) == Kind::Text)
        return u'\'' + value.toString() + u'\'';
    return conv::CellText(value);
}

// Being marked noreturn lets the branches of ToColumnKind that call this end without a break or a
// return.
[[noreturn]] void Mismatch(const QVariant &value, const char *what, const QString &column)
{
    throw Failure(QStringLiteral("Data type mismatch: %1 is not %2 for the column %3.")
                      .arg(ShownValue(value), QLatin1String(what), column));
}

double FiniteNumber(double number, const QVariant &value, const QString &column)
{
    // NaN is refused along with both infinities, so the rounding and the range test in
    // ToColumnKind get an ordinary number.
    if (!std::isfinite(number))
        throw Failure(QStringLiteral("Overflow: %1 is too large for the column %2.").arg(ShownValue(value), column));
    return number;
}

// A value converted to the kind of the column it is written to, as Jet
// converts it; throws "Data type mismatch" when it does not convert.
QVariant ToColumnKind(const QVariant &value, Kind kind, const QString &column)
{
    const Kind own = KindOf(value);
    // A missing value stays missing in a column of any kind, and a column without a known kind
    // takes the value as it comes.
    if (own == Kind::Null || kind == Kind::Null)
        return value;
    // An invalid date becomes a null, even in a text or number column, instead of raising a
    // mismatch.
    if (own == Kind::Date && !IsValidDate(value))
        return {};
    switch (kind) {
    case Kind::Text:
        switch (own) {
        case Kind::WholeNumber: return QString::number(value.toLongLong());
        case Kind::Number: return conv::NumberText(value.toDouble());
        default: return conv::TextOf(value);
        }
    case Kind::Number:
    case Kind::WholeNumber: {
        double number = 0;
        switch (own) {
        // In a number column yes counts as -1, as in Jet, although a yes/no column stores it as 1.
        case Kind::YesNo: number = value.toBool() ? -1 : 0; break;
        case Kind::WholeNumber:
            // A whole number for a whole-number column does not pass through double, which is
            // exact only up to 2^53. An unsigned 64-bit value is left out because it may exceed
            // qint64; it goes through double and meets the range test below.
            if (kind == Kind::WholeNumber && value.metaType().id() != QMetaType::ULongLong)
                return qint64(value.toLongLong());
            number = value.toDouble();
            break;
        case Kind::Number: number = value.toDouble(); break;
        case Kind::Text: {
            const auto read = conv::ReadNumber(value.toString());
            if (!read)
                Mismatch(value, "a number", column);
            number = *read;
            break;
        }
        default: Mismatch(value, "a number", column);
        }
        number = FiniteNumber(number, value, column);
        if (kind == Kind::Number)
            return number;
        // A half therefore goes to the even neighbour: 2.5 is written as 2 and 3.5 as 4.
        const double whole = std::nearbyint(number); // ties to even in the default rounding mode
        // The limits are -2^63 and 2^63. The lower one fits a qint64 and is allowed; the upper one
        // is one more than the largest qint64 and is not. The test must come before the cast,
        // which is undefined outside this range.
        if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
            throw Failure(QStringLiteral("Overflow: %1 does not fit the whole-number column %2.")
                              .arg(ShownValue(value), column));
        return qint64(whole);
    }
    case Kind::YesNo:
        switch (own) {
        case Kind::YesNo: return value.toBool();
        case Kind::WholeNumber:
        case Kind::Number: return value.toDouble() != 0;
        case Kind::Text: {
            const QString text = value.toString().trimmed();
            for (const char *yes : {"True", "Yes", "On"})
                if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                    return true;
            for (const char *no : {"False", "No", "Off"})
                if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                    return false;
            // Text that reads as a number follows the rule for numbers: zero is no and anything
            // else is yes. Text that is neither a known word nor a number is a mismatch.
            if (const auto read = conv::ReadNumber(text))
                return *read != 0;
            Mismatch(value, "a yes/no value", column);
        }
        default: Mismatch(value, "a yes/no value", column);
        }
    case Kind::Date:
        switch (own) {
        case Kind::Date: return value;
        case Kind::Text: {
            const auto read = conv::ReadDateTime(value.toString());
            if (!read || !read->isValid())
                Mismatch(value, "a date", column);
            // A reading at midnight is handed on as a plain date, the form in which Bind would
            // store it anyway.
            if (read->time() == QTime(0, 0))
                return read->date();
            return *read;
        }
        // A number is not taken for a count of days: a date column accepts dates and readable
        // text.
        default: Mismatch(value, "a date", column);
        }
    case Kind::Null: break;
    }
    return value;
}

// Makes a sentence of one of SQLite's messages: "no such table: X" becomes "No such table: X."
QString Capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

// Must run before the handle is closed or used for another call, because SQLite keeps the message
// and extended code of the latest call. Without a handle, rc alone supplies the text.
QString Describe(sqlite3 *db, int rc)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    // The extended code is looked at first because it tells apart cases that share one primary
    // code: a duplicate key and a missing value are both SQLITE_CONSTRAINT, and a moved file would
    // otherwise be reported as read-only.
    switch (extended) {
    case SQLITE_CONSTRAINT_CHECK:
        return QStringLiteral("A value does not suit its column; nothing was written (%1).").arg(message);
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return QStringLiteral("Another record already has this key; nothing was written (%1).").arg(message);
    case SQLITE_CONSTRAINT_NOTNULL:
        return QStringLiteral("A required value is missing; nothing was written (%1).").arg(message);
    case SQLITE_READONLY_DBMOVED:
        return QStringLiteral("The database file has been moved, renamed or deleted since the program opened it; "
                              "nothing was written (%1).")
            .arg(message);
    default: break;
    }
    // The low byte is the primary code, so variants fall together: SQLITE_IOERR_READ is 266, and
    // 266 & 0xff is 10, which is SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("The disk is full; nothing was written (%1).").arg(message);
    case SQLITE_READONLY:
        return QStringLiteral("The database file is read-only; nothing was written (%1).").arg(message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("The database file is in use by another program (%1).").arg(message);
    case SQLITE_IOERR:
        return QStringLiteral("The database file could not be read or written (%1).").arg(message);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("The database file is damaged (%1).").arg(message);
    case SQLITE_CANTOPEN:
        // While the file is open this is its journal, made beside it for every write.
        return QStringLiteral("The database file or the journal file beside it could not be opened (is its folder "
                              "read-only?); nothing was written (%1).")
            .arg(message);
    default:
        return Capitalised(message);
    }
}

// like(pattern, text): "text LIKE pattern" with Jet's wildcards. The compiled
// pattern is kept with the statement, so it is built once, not per row.
void LikeFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    // OpenFile registers the form with three arguments too, so that ESCAPE is refused here instead
    // of reaching SQLite's built-in LIKE, which has other wildcards.
    if (argc == 3) {
        sqlite3_result_error(context, "LIKE ... ESCAPE is not supported: the dialect has no escape character.", -1);
        return;
    }
    // As in SQL generally, a comparison with a null is neither true nor false but null.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    try {
        // This is null on the first row, and it stays so when the pattern is not a constant of the
        // statement; then a pattern is built for the call.
        auto *pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(context, 0));
        std::unique_ptr<LikePattern> fresh;
        if (!pattern) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
            fresh = std::make_unique<LikePattern>(QString::fromUtf8(text, sqlite3_value_bytes(argv[0])));
            pattern = fresh.get();
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
        const bool matches = pattern->MatchesUtf8(text, sqlite3_value_bytes(argv[1]));
        // The pattern is handed over after it has been used, because sqlite3_set_auxdata may call
        // the deleter at once. From here on SQLite owns it.
        if (fresh)
            sqlite3_set_auxdata(context, 0, fresh.release(), [](void *p) { delete static_cast<LikePattern *>(p); });
        sqlite3_result_int(context, matches ? 1 : 0);
    } catch (...) {
        // An exception must not travel through SQLite's C code, so whatever was thrown is turned
        // into an error result, which then fails the statement.
        sqlite3_result_error_nomem(context);
    }
}

// What PRAGMA quick_check finds first, or nothing when the file is sound.
QString FirstDamage(sqlite3 *db)
{
    sqlite3_stmt *h = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &h, nullptr);
    QString damage;
    if (rc == SQLITE_OK && (rc = sqlite3_step(h)) == SQLITE_ROW) {
        const QString result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(h, 0)));
        if (result != QLatin1String("ok"))
            damage = QString(result).remove(QStringLiteral("*** in database main ***")).simplified();
    } else {
        // A check that could not be prepared or stepped counts as damage too, described by
        // SQLite's own message.
        damage = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(h);
    return damage;
}

// Runs a few statements of the program's own (no parameters, no rows).
int ExecScript(sqlite3 *db, const QString &sql)
{
    // sqlite3_exec stops at the first statement that fails and returns its code; the ones after it
    // are not run.
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------

Kind KindOf(const QVariant &value)
{
    if (!value.isValid())
        return Kind::Null;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr: return Kind::Null;
    case QMetaType::Bool: return Kind::YesNo;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::WholeNumber;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Number;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return Kind::Date;
    default:
        // Any other type, a QByteArray included, counts as text, and Bind then writes its
        // toString().
        return Kind::Text;
    }
}

namespace {

// How a cell is kept: what it becomes when read.
enum Tag : char { NullTag, YesNoTag, WholeNumberTag, NumberTag, TextTag, BytesTag, DateTag, DateTimeTag };

constexpr qint64 MsecsPerDay = 86400000;

// Texts are kept in blocks of this size (a longer text in one of its own);
// where a text lies is its block's number and its place in the block.
constexpr qsizetype TextBlockBytes = 64 * 1024;

quint64 TextPlace(qsizetype block, qsizetype offset)
{
    // The block's number takes the upper 32 bits and the offset the lower: block 2, offset 10
    // gives 0x20000000A.
    return (quint64(block) << 32) | quint64(offset);
}

// Returns a view into the block, not a copy, so it must not be used after the blocks are gone.
// place has to come from TextSharing::Keep on the same blocks.
QByteArrayView KeptText(const std::vector<QByteArray> &blocks, quint64 place)
{
    const char *at = blocks[place >> 32].constData() + (place & 0xFFFFFFFFu);
    qint32 length;
    // The length in front of a text may lie at any address, since texts follow each other without
    // padding; memcpy reads it without needing alignment.
    std::memcpy(&length, at, sizeof length);
    return QByteArrayView(at + sizeof length, length);
}

// Remembers where recent texts were kept so that a repeated one (a city, a
// common name, the same advice) is kept once. Lossy on purpose: a bounded
// table, a newer text taking an older one's slot, so that a result of
// distinct texts costs no more than the table.
class TextSharing
{
public:
    explicit TextSharing(std::vector<QByteArray> &blocks) : m_blocks(blocks) {}

    // Where the text is kept, keeping it first if it was not.
    quint64 Keep(const char *text, int bytes)
    {
        // The table is made at the first text, so a result without texts does not pay for it. All
        // bits set marks an empty slot. The size must stay a power of two, because the mask below
        // picks the slot with size - 1.
        if (m_slots.isEmpty())
            m_slots.fill(~quint64(0), 4096);
        const QByteArrayView view(text, bytes);
        quint64 &slot = m_slots[qsizetype(qHash(view) & (m_slots.size() - 1))];
        // Different texts can fall on the same slot, so the bytes themselves are compared before a
        // place is shared.
        if (slot != ~quint64(0) && KeptText(m_blocks, slot) == view)
            return slot;
        const qint32 length = bytes;
        const qsizetype needed = qsizetype(sizeof length) + bytes;
        // A block is not grown past its reserved size, so appending does not copy the texts
        // already in it. With 4 bytes for the length, a text of 70000 bytes gets a block of its
        // own of at least 70004; the unused end of the block before it stays empty.
        if (m_blocks.empty() || m_blocks.back().size() + needed > m_blocks.back().capacity()) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(qMax(needed, TextBlockBytes));
        }
        QByteArray &block = m_blocks.back();
        // Taken before the appends, so that the place points at the length and not at the text
        // behind it. Because slot is a reference, this also replaces the older entry in the table.
        slot = TextPlace(qsizetype(m_blocks.size()) - 1, block.size());
        block.append(reinterpret_cast<const char *>(&length), sizeof length);
        block.append(text, bytes);
        return slot;
    }

private:
    std::vector<QByteArray> &m_blocks;
    QVector<quint64> m_slots;
};

} // namespace

// Cells in blocks of a fixed size.
struct Recordset::Block
{
    // Each cell takes eight bytes for its value and one for its tag, so a block is 36 KB. Reading
    // a long result adds blocks and does not move the cells already read.
    static constexpr int Cells = 4096;
    quint64 cells[Cells];
    char tags[Cells];
};

Recordset::Recordset(QStringList names)
    : m_names(std::move(names))
{
}

Recordset::~Recordset() = default;

// Steps the statement to its end and stores the cells row after row, ignoring block borders: with
// three columns, row 1365 starts at cell 4095, the last of the first block, and goes on in the
// second. kinds must have an entry for each name. Returns the code that ended the loop; unless it
// is SQLITE_DONE the rows are incomplete, and OpenRecordset throws.
int Recordset::ReadRows(sqlite3_stmt *h, const QVector<Kind> &kinds)
{
    const int count = int(m_names.size());
    TextSharing sharing(m_texts);
    qsizetype at = 0;
    int rc;
    while ((rc = sqlite3_step(h)) == SQLITE_ROW) {
        for (int c = 0; c < count; ++c) {
            char tag = NullTag;
            quint64 cell = 0;
            // The storage class of the value itself comes first and the column's kind refines it,
            // because SQLite lets rows of one column differ in class.
            switch (sqlite3_column_type(h, c)) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER:
                if (kinds[c] == Kind::YesNo) {
                    tag = YesNoTag;
                    cell = sqlite3_column_int64(h, c) != 0;
                } else if (kinds[c] == Kind::Number) {
                    // A column declared NUMERIC may hold 40 as an integer; reading it as 40.0
                    // gives its numbers one type.
                    tag = NumberTag;
                    cell = std::bit_cast<quint64>(sqlite3_column_double(h, c));
                } else {
                    tag = WholeNumberTag;
                    // A negative number keeps its bit pattern in the unsigned cell, and Cell casts
                    // it back to the same value.
                    cell = quint64(sqlite3_column_int64(h, c));
                }
                break;
            case SQLITE_FLOAT:
                if (kinds[c] == Kind::YesNo) {
                    tag = YesNoTag;
                    cell = sqlite3_column_double(h, c) != 0;
                } else {
                    tag = NumberTag;
                    cell = std::bit_cast<quint64>(sqlite3_column_double(h, c));
                }
                break;
            case SQLITE_TEXT: {
                const unsigned char *text = sqlite3_column_text(h, c);
                // Asked after sqlite3_column_text, since the length belongs to the form of the
                // value which that call has produced.
                const int bytes = sqlite3_column_bytes(h, c);
                if (kinds[c] == Kind::Date) {
                    // A text that is not recognised as a date falls through to TextTag below, so
                    // the cell still shows what is stored.
                    const QVariant date = ReadStoredDate(text, bytes);
                    if (date.typeId() == QMetaType::QDate) {
                        tag = DateTag;
                        cell = quint64(date.toDate().toJulianDay());
                        break;
                    }
                    if (date.typeId() == QMetaType::QDateTime) {
                        // Stored dates have four-digit years, so the day number is positive.
                        const QDateTime at = date.toDateTime();
                        tag = DateTimeTag;
                        // Day and time are packed into one number: noon adds 43200000 to the day's
                        // multiple of 86400000. Cell gets the day back by dividing and the time
                        // from the remainder.
                        cell = quint64(at.date().toJulianDay() * MsecsPerDay + at.time().msecsSinceStartOfDay());
                        break;
                    }
                }
                tag = TextTag;
                cell = sharing.Keep(reinterpret_cast<const char *>(text), bytes);
                break;
            }
            default:
                tag = BytesTag;
                // Bytes share the blocks and the table with texts. Equal contents may therefore
                // have one place; the tag decides what they become when read.
                cell = sharing.Keep(static_cast<const char *>(sqlite3_column_blob(h, c)), sqlite3_column_bytes(h, c));
                break;
            }
            if (at % Block::Cells == 0)
                m_blocks.push_back(std::unique_ptr<Block>(new Block)); // filled as it goes, not zeroed
            m_blocks.back()->cells[at % Block::Cells] = cell;
            m_blocks.back()->tags[at % Block::Cells] = tag;
            ++at;
        }
        ++m_rowCount;
    }
    return rc;
}

// Does not check at, so the callers must: Value and Fields both test the column and the row first.
QVariant Recordset::Cell(qsizetype at) const
{
    const Block &block = *m_blocks[at / Block::Cells];
    const quint64 cell = block.cells[at % Block::Cells];
    const char tag = block.tags[at % Block::Cells];
    switch (tag) {
    case YesNoTag: return cell != 0;
    case WholeNumberTag: return qint64(cell);
    case NumberTag: return std::bit_cast<double>(cell);
    case TextTag:
    case BytesTag: {
        const QByteArrayView text = KeptText(m_texts, cell);
        if (tag == TextTag)
            return QString::fromUtf8(text);
        return text.toByteArray();
    }
    case DateTag: return QDate::fromJulianDay(qint64(cell));
    case DateTimeTag:
        return QDateTime(QDate::fromJulianDay(qint64(cell) / MsecsPerDay),
                         QTime::fromMSecsSinceStartOfDay(int(qint64(cell) % MsecsPerDay)));
    default: return {};
    }
}

// Unlike Fields, this takes its own row and does not throw: outside the result it gives an empty
// QVariant, the same as for a null cell.
QVariant Recordset::Value(int row, int index) const
{
    if (row < 0 || row >= m_rowCount || index < 0 || index >= m_names.size())
        return {};
    // The row is widened before the multiplication, so that a large result does not overflow an
    // int.
    return Cell(qsizetype(row) * m_names.size() + index);
}

QVariant Recordset::Fields(int index) const
{
    if (index < 0 || index >= m_names.size())
        throw Failure(QStringLiteral("The result has no column number %1.").arg(index));
    if (AtEnd())
        throw Failure(QStringLiteral("No current record."));
    // Reads from the current row, which the test above has shown to exist.
    return Cell(qsizetype(m_current) * m_names.size() + index);
}

QVariant Recordset::Fields(const QString &name) const
{
    return Fields(FieldIndex(name));
}

int Recordset::FieldIndex(const QString &name) const
{
    // Case does not matter. When two columns have the same name the first one is found; the second
    // can still be reached by its number.
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw Failure(QStringLiteral("The result has no column named '%1'.").arg(name));
}

// ---------------------------------------------------------------------------

struct Connection::Statement
{
    // Owned by this object. Statements must be gone before Close, because sqlite3_close refuses a
    // connection that still has one.
    sqlite3_stmt *h = nullptr;
    Statement() = default;
    // The source is left with null, so the statement is finalized once; sqlite3_finalize does
    // nothing for null.
    Statement(Statement &&other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Statement(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(h); }
};

int Connection::TableInfo::IndexOf(const QString &column) const
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Connection::Connection() = default;

Connection::~Connection()
{
    Close();
}

// Writes the form that Open reads back. A value that Open would otherwise misread is put in double
// quotes with its own quotes doubled: a;b"c becomes "a;b""c".
QString Connection::BuildConnectionString(const QString &path, const QString &password)
{
    auto value = [](const QString &v) {
        // A leading apostrophe counts because Open would take it for an opening quote, and blanks
        // at either end because Open trims values that are not quoted.
        const bool quote = v.contains(u';') || v.contains(u'"') || v.startsWith(u'\'')
            || (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace()));
        if (!quote)
            return v;
        QString inner = v;
        return u'"' + inner.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    };
    return QStringLiteral("Provider=SQLCipher;Data Source=%1;Database Password=%2").arg(value(path), value(password));
}

void Connection::Open(const QString &connectionString, PageCheck check)
{
    // Keys are kept in lower case, so their spelling in the string may vary. A key given twice
    // keeps its last value.
    QHash<QString, QString> values;
    const QString &s = connectionString;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype eq = s.indexOf(u'=', i);
        // Blanks after the last ';' are harmless; other text without an '=' is refused.
        if (eq < 0) {
            if (!s.mid(i).trimmed().isEmpty())
                throw OpenFailure(OpenFault::Other,
                                  QStringLiteral("The connection string is not understood near '%1'.").arg(s.mid(i)));
            break;
        }
        const QString key = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < s.size() && s[i].isSpace())
            ++i;
        QString value;
        if (i < s.size() && (s[i] == u'"' || s[i] == u'\'')) {
            const QChar quote = s[i++];
            for (;; ++i) {
                if (i >= s.size())
                    throw OpenFailure(OpenFault::Other,
                                      QStringLiteral("The connection string has an unclosed quote after '%1='.").arg(key));
                if (s[i] == quote) {
                    // Two quotes in a row stand for one in the value; a single one ends it.
                    if (i + 1 < s.size() && s[i + 1] == quote) {
                        value += quote;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i];
            }
            // What stands between the closing quote and the next ';' is ignored.
            while (i < s.size() && s[i] != u';')
                ++i;
        } else {
            const qsizetype semi = s.indexOf(u';', i);
            const qsizetype end = semi < 0 ? s.size() : semi;
            value = s.mid(i, end - i).trimmed();
            i = end;
        }
        ++i; // past ';'
        values.insert(key, value);
    }
    const QString path = values.value(QStringLiteral("data source"));
    if (path.isEmpty())
        throw OpenFailure(OpenFault::Missing, QStringLiteral("The connection string names no database file (Data Source)."));
    QString password = values.value(QStringLiteral("database password"));
    // The key's presence is tested and not its value, so an empty Database Password is taken as
    // given. The longer Jet key serves when the short one is absent.
    if (!values.contains(QStringLiteral("database password")))
        password = values.value(QStringLiteral("jet oledb:database password"));
    OpenFile(path, password, check);
}

// Checks what can be told without the key first, then applies the key, checks the application id
// and sets the connection up. The members are set near the end, so a failure leaves the connection
// closed. A database that was open before is closed in any case, even if the new one cannot be
// opened.
void Connection::OpenFile(const QString &path, const QString &password, PageCheck check)
{
    Close();
    const QString shown = Native(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw OpenFailure(OpenFault::Missing, QStringLiteral("The database file %1 does not exist.").arg(shown));
    if (info.isDir())
        throw OpenFailure(OpenFault::Folder, QStringLiteral("%1 is a folder, not a database file.").arg(shown));
    // SQLite would take a file of 0 bytes for a new, empty database, so it has to be caught here.
    if (info.size() == 0)
        throw OpenFailure(OpenFault::Empty,
                          QStringLiteral("The database file %1 is empty (0 bytes): it holds no database.").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OpenFailure(OpenFault::Other,
                          QStringLiteral("The database file %1 cannot be read: %2.").arg(shown, file.errorString()));
    const QByteArray header = file.read(32);
    file.close();
    // Jet writes its name from the fifth byte of the file on; both names are 15 characters long.
    const QByteArray engineName = header.mid(4, 15);
    if (engineName == "Standard Jet DB" || engineName == "Standard ACE DB")
        throw OpenFailure(OpenFault::JetFile,
                          QStringLiteral("%1 is an Access (Jet) database. Convert it with: %2 import %3")
                              .arg(shown, startup::ToolName(),
                                   shown.contains(u' ') ? u'"' + shown + u'"' : shown));
    // The length 16 is given so that the NUL at the end is compared too. An SQLCipher file
    // normally starts with its random salt instead of this text.
    if (header.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw OpenFailure(OpenFault::ForeignSqlite,
                          QStringLiteral("%1 is an unencrypted SQLite database of another program, "
                                         "not a Kestrune Quorvane database.")
                              .arg(shown));

    sqlite3 *db = nullptr;
    // One thread uses the connection, so SQLite need not lock around every call.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Closes the handle and throws, so it does not return. The description is built before the
    // call, while the handle is still open and can supply its message.
    auto fail = [&](OpenFault fault, const QString &description) {
        sqlite3_close(db);
        throw OpenFailure(fault, description);
    };
    if (rc != SQLITE_OK)
        fail(OpenFault::Other, QStringLiteral("The database file %1 could not be opened: %2.")
                                   .arg(shown, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
    // Another connection's save may hold the file for a moment (the daily
    // backup's, the tool's): wait for it, from the first read on.
    sqlite3_busy_timeout(db, 2000);
    // SQLite falls back to opening a write-protected file for reading and reports no error, so the
    // mode is asked for.
    if (sqlite3_db_readonly(db, "main") == 1)
        fail(OpenFault::Other,
             QStringLiteral("The database file %1 is read-only; the program needs to write to it.").arg(shown));
    const QByteArray key = password.toUtf8();
    // This call does not show whether the password is right. That comes out at the first read, the
    // SELECT below, which ends with SQLITE_NOTADB when the first page does not decrypt.
    sqlite3_key(db, key.constData(), int(key.size()));
    rc = ExecScript(db, QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    if (rc == SQLITE_NOTADB)
        fail(OpenFault::WrongPassword,
             QStringLiteral("The password is wrong, or %1 is damaged or not a Kestrune Quorvane database.")
                 .arg(shown));
    if (rc != SQLITE_OK)
        fail(OpenFault::Other, QStringLiteral("The database file %1 could not be read: %2").arg(shown, Describe(db, rc)));

    sqlite3_stmt *h = nullptr;
    int applicationId = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &h, nullptr) == SQLITE_OK && sqlite3_step(h) == SQLITE_ROW)
        applicationId = sqlite3_column_int(h, 0);
    sqlite3_finalize(h);
    if (applicationId != ApplicationId)
        fail(OpenFault::NotOurs,
             QStringLiteral("%1 is an encrypted database of another program, not a Kestrune Quorvane database.")
                 .arg(shown));

    // Decrypted pages are kept: a search or a statement over the whole log
    // book then reads from memory after the first time.
    rc = ExecScript(db, QStringLiteral("PRAGMA synchronous = FULL; PRAGMA cache_size = -32768;"));
    // rc keeps the first error: each later step runs only while it is SQLITE_OK, and one test
    // after the loop covers them all.
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(db, 2000);
    // SQLite turns the LIKE operator into a call of the function "like", so registering it for
    // this connection replaces the operator's built-in meaning.
    for (int args : {2, 3})
        if (rc == SQLITE_OK)
            rc = sqlite3_create_function_v2(db, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            LikeFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(OpenFault::Other, QStringLiteral("The database file %1 could not be set up: %2").arg(shown, Describe(db, rc)));
    // Set before the check because CheckPages works on m_db and m_path.
    m_db = db;
    m_path = path;
    m_password = password;
    // Every page is read once and checked (its authentication code and the
    // trees it belongs to), so that a damaged file is refused at the start
    // rather than part-way through the work. The pages stay in the cache.
    if (check == PageCheck::Now)
        if (const QString damage = CheckPages(); !damage.isEmpty()) {
            // The members are reset before fail closes the handle; otherwise m_db would point to a
            // closed connection, and Close would close it a second time.
            m_db = nullptr;
            m_path.clear();
            m_password.fill(QChar(u'\0'));
            m_password.clear();
            fail(OpenFault::Other, damage);
        }
}

QString Connection::CheckPages()
{
    const QString damage = FirstDamage(m_db);
    if (damage.isEmpty())
        return {};
    return QStringLiteral("The database file %1 is damaged (%2). Restore it from a backup; "
                          "\"%3 check\" tells what is wrong.")
        .arg(Native(m_path), damage, startup::ToolName());
}

// Leaves the connection open for reading. Execute throws the description from now on, before it
// prepares anything, and this lasts until Close.
void Connection::RefuseWrites(const QString &description)
{
    m_writesRefused = description;
    // Statements that are not run through Execute cannot write either.
    if (m_db)
        ExecScript(m_db, QStringLiteral("PRAGMA query_only = 1;"));
}

// May be called on a closed connection, as OpenFile and the destructor do.
void Connection::Close()
{
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_path.clear();
    m_password.fill(QChar(u'\0'));
    m_password.clear();
    // The column kinds belong to the file that was open; the next one may have other tables.
    m_tables.clear();
    m_anyTableKinds.clear();
    m_anyTableKindsLoaded = false;
    m_writesRefused.clear();
}

void Connection::Fail(int rc) const
{
    // Has to follow the failed call directly, since Describe reads the connection's latest error.
    throw Failure(Describe(m_db, rc));
}

// Gives the columns of a table with their kinds, read once and then kept until Close, or null when
// there is no such table. The pointer leads into m_tables, where a later insert may move the
// entries, so use it before asking for another table.
const Connection::TableInfo *Connection::Table(const QString &table)
{
    const QString key = table.toLower();
    if (auto it = m_tables.constFind(key); it != m_tables.constEnd())
        return &*it;
    Statement statement;
    QString quoted = table;
    const QByteArray sql = ("PRAGMA table_info(\"" + quoted.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + "\")").toUtf8();
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement.h, nullptr) != SQLITE_OK)
        return nullptr;
    TableInfo info;
    while (sqlite3_step(statement.h) == SQLITE_ROW) {
        // In the rows of table_info column 1 is the name and column 2 the declared type.
        info.names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 1))));
        info.kinds.append(KindOfDeclaredType(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 2))));
    }
    if (info.names.isEmpty())
        return nullptr; // no such table: the statement itself will say so
    return &*m_tables.insert(key, std::move(info));
}

// Finds a kind by the column's name alone, for results that no longer tell their table. The first
// call goes through all tables; a name that is unknown, or declared with different kinds, gives
// Null.
Kind Connection::DeclaredKind(const QString &anyTableColumn)
{
    if (!m_anyTableKindsLoaded) {
        m_anyTableKindsLoaded = true;
        QStringList tables;
        Statement statement;
        if (sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement.h, nullptr)
            == SQLITE_OK)
            while (sqlite3_step(statement.h) == SQLITE_ROW)
                tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 0))));
        for (const QString &name : tables) {
            const TableInfo *info = Table(name);
            for (int i = 0; info && i < info->names.size(); ++i) {
                const QString column = info->names[i].toLower();
                // Null sticks once it is set: if a name is Date in one table and Text in the next,
                // it becomes Null, and a Text in a third table differs from that Null and leaves
                // it so.
                const auto known = m_anyTableKinds.constFind(column);
                // A name declared with different kinds in different tables decides nothing.
                m_anyTableKinds.insert(column, known == m_anyTableKinds.constEnd() || *known == info->kinds[i]
                                                   ? info->kinds[i]
                                                   : Kind::Null);
            }
        }
    }
    return m_anyTableKinds.value(anyTableColumn.toLower(), Kind::Null);
}

// Returns a statement with its values bound, ready to be stepped. The values are converted after
// SQLite has compiled the text, so a faulty statement is reported before a faulty value.
Connection::Statement Connection::Prepare(const QString &sql, const QVariantList &params)
{
    if (!m_db)
        throw Failure(QStringLiteral("The database is not open."));
    const QVector<SqlToken> tokens = Lex(sql);
    const QByteArray text = Rewrite(sql, tokens).toUtf8();
    Statement statement;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement.h, &tail);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Text that holds just blanks or comments compiles without an error but yields no statement.
    if (!statement.h)
        throw Failure(QStringLiteral("The statement is empty."));
    // SQLite compiles the first statement and points tail at what follows. Semicolons and blanks
    // may stand there; anything else, even a comment, is refused, so that a second statement is
    // not silently dropped.
    for (const char *p = tail; p && *p; ++p)
        if (*p != ';' && !QChar::isSpace(uchar(*p)))
            throw Failure(QStringLiteral("Characters found after end of SQL statement."));

    // SQLite gives the highest parameter number, not how many marks there are: a statement whose
    // one parameter is ?3 expects three values.
    const int expected = sqlite3_bind_parameter_count(statement.h);
    if (expected != params.size())
        throw Failure(QStringLiteral("The statement has %1 parameter(s), but %2 value(s) were given.")
                          .arg(expected)
                          .arg(params.size()));
    if (expected == 0)
        return statement;

    // The original text goes with the tokens, whose positions do not fit the rewritten one.
    const WriteTargets targets = FindWriteTargets(sql, tokens);
    const TableInfo *table = targets.table.isEmpty() ? nullptr : Table(targets.table);
    QVariantList values = params;
    for (int place = 0; table && place < values.size(); ++place) {
        int column = -1;
        // With "INSERT INTO LogBook VALUES (?, ?, ...)" the value's position is the column's index
        // in the table; otherwise the column is looked up by name.
        if (targets.allColumns)
            column = place < targets.positional.size() ? targets.positional[place] : -1;
        else if (const auto it = targets.byParam.constFind(place); it != targets.byParam.constEnd())
            column = table->IndexOf(*it);
        // A target that is not among the declared columns, such as rowid, has the index -1, and
        // its value is bound unconverted.
        if (column >= 0 && column < table->names.size())
            values[place] = ToColumnKind(values[place], table->kinds[column], table->names[column]);
    }
    for (int place = 0; place < values.size(); ++place)
        Bind(statement.h, place + 1, values[place]);
    return statement;
}

// Runs the statement to its end and returns the number of rows it inserted, changed or deleted.
// After a statement of another sort, such as CREATE or BEGIN, SQLite still gives the count of the
// last one that wrote.
int Connection::Execute(const QString &sql, const QVariantList &params)
{
    if (!m_writesRefused.isEmpty())
        throw Failure(m_writesRefused);
    Statement statement = Prepare(sql, params);
    int rc;
    // Rows that come back are passed over, but the stepping must go on to SQLITE_DONE for the work
    // to be completed.
    while ((rc = sqlite3_step(statement.h)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        Fail(rc);
    return sqlite3_changes(m_db);
}

// Reads the whole result before it returns, so the statement is finalized by then and holds no
// lock on the file. It does not look at m_writesRefused, so reading goes on after RefuseWrites;
// query_only stops a writing statement given here.
std::unique_ptr<Recordset> Connection::OpenRecordset(const QString &sql, const QVariantList &params)
{
    Statement statement = Prepare(sql, params);
    const int count = sqlite3_column_count(statement.h);
    QStringList names;
    QVector<Kind> kinds;
    // Works on the result column's name, which SQLite takes from the expression's text when there
    // is no alias. For MAX([LogBook].[Dated]) the capture is [Dated], without the table; a column
    // with an alias does not match.
    static const QRegularExpression minMax(
        QStringLiteral(R"(^\s*(?:MIN|MAX)\s*\(\s*(?:(?:\[[^\]]*\]|\w+)\s*\.\s*)?(\[[^\]]*\]|\w+)\s*\)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    for (int c = 0; c < count; ++c) {
        names.append(QString::fromUtf8(sqlite3_column_name(statement.h, c)));
        Kind kind = KindOfDeclaredType(sqlite3_column_decltype(statement.h, c));
        if (kind == Kind::Null) {
            // MIN(Dated), MAX(Status): the aggregate keeps the column's kind.
            const auto match = minMax.match(names.constLast());
            if (match.hasMatch()) {
                QString column = match.captured(1);
                if (column.startsWith(u'['))
                    column = column.mid(1, column.size() - 2);
                const Kind declared = DeclaredKind(column);
                // These two kinds need help, because SQLite stores them as text and integer:
                // without it MAX(Dated) would be read as text and MAX(Status) as the number 1.
                // Other values are read correctly by their storage class.
                if (declared == Kind::Date || declared == Kind::YesNo)
                    kind = declared;
            }
        }
        kinds.append(kind);
    }
    auto rs = std::make_unique<Recordset>(std::move(names));
    // On an error the rows read so far are discarded with rs, and the caller gets the exception.
    if (const int rc = rs->ReadRows(statement.h, kinds); rc != SQLITE_DONE)
        Fail(rc);
    return rs;
}

// ---------------------------------------------------------------------------

QString TranslateDateLiterals(const QString &sql)
{
    // TRUE and FALSE are replaced as well, since Rewrite does both at once.
    return Rewrite(sql, Lex(sql));
}

// SQLite's declared types do not by themselves keep a wrong value out, so the CHECKs do. The types
// matter here too: KindOfDeclaredType reads them to choose how values are converted and read back,
// so changing one changes both. The pattern for Dated covers the first ten characters and leaves
// room for a time after them.
QString SchemaSql()
{
    return QStringLiteral(
        "CREATE TABLE PatientProfile (\n"
        "  ID                INTEGER PRIMARY KEY CHECK (ID BETWEEN 1 AND 32767),\n"
        "  PatientName       TEXT     CHECK (PatientName IS NULL OR typeof(PatientName) = 'text'),\n"
        "  PatientFatherName TEXT     CHECK (PatientFatherName IS NULL OR typeof(PatientFatherName) = 'text'),\n"
        "  Age               DOUBLE   CHECK (Age IS NULL OR typeof(Age) IN ('integer', 'real')),\n"
        "  Gender            BOOLEAN  CHECK (Gender IS NULL OR Gender IN (0, 1)),\n"
        "  Married           BOOLEAN  CHECK (Married IS NULL OR Married IN (0, 1)),\n"
        "  CellNo            DOUBLE   CHECK (CellNo IS NULL OR typeof(CellNo) IN ('integer', 'real')),\n"
        "  City              TEXT     CHECK (City IS NULL OR typeof(City) = 'text'));\n"
        "CREATE TABLE LogBook (\n"
        "  id        INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  PatientID INTEGER  CHECK (PatientID IS NULL OR typeof(PatientID) = 'integer'),\n"
        "  Dated     DATETIME CHECK (Dated IS NULL OR (typeof(Dated) = 'text' AND Dated GLOB "
        "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]*')),\n"
        "  Advices   TEXT     CHECK (Advices IS NULL OR typeof(Advices) = 'text'),\n"
        "  Status    BOOLEAN  CHECK (Status IS NULL OR Status IN (0, 1)),\n"
        "  Amount    DOUBLE   CHECK (Amount IS NULL OR typeof(Amount) IN ('integer', 'real')));\n"
        "CREATE INDEX LogBook_PatientID ON LogBook (PatientID);\n"
        "CREATE INDEX LogBook_Dated ON LogBook (Dated);\n");
}

// Writes the empty tables into a temporary file and gives it the wanted name as the last step. It
// leaves no connection open; OpenFile opens the result.
void CreateDatabaseFile(const QString &path, const QString &password)
{
    const QString shown = Native(path);
    // Without a key the file would be written unencrypted, and OpenFile refuses such files.
    if (password.isEmpty())
        throw Failure(QStringLiteral("A new database needs a password; %1 was not created.").arg(shown));
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is missing has to be asked for separately.
    if (info.exists() || info.isSymLink())
        throw Failure(QStringLiteral("%1 already exists; it is not overwritten.").arg(shown));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        throw Failure(QStringLiteral("The folder %1 does not exist.").arg(Native(folder.path())));

    // Built under a temporary name beside the target and renamed when
    // complete, so that a failure never leaves a half-written file behind.
    QTemporaryFile temporary(folder.filePath(QStringLiteral(".%1.XXXXXX.tmp").arg(info.fileName())));
    // The file must outlive this object, as it is to become the database. Failures remove it
    // through discard instead.
    temporary.setAutoRemove(false);
    if (!temporary.open())
        throw Failure(QStringLiteral("%1 could not be created: %2.").arg(shown, temporary.errorString()));
    const QString temporaryPath = temporary.fileName();
    // The file now exists with 0 bytes, which reserves its name. SQLite opens it by that name and
    // treats it as a new database.
    temporary.close();
    // Throws, so it does not return. The journal is removed too, because an interrupted write may
    // have left one beside the file.
    auto discard = [&](const QString &description) {
        QFile::remove(temporaryPath);
        QFile::remove(temporaryPath + QStringLiteral("-journal"));
        throw Failure(QStringLiteral("%1 could not be created: %2").arg(shown, description));
    };

    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temporaryPath).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // The key has to be set before the first statement, so that the very first page is written
        // encrypted.
        const QByteArray key = password.toUtf8();
        rc = sqlite3_key(db, key.constData(), int(key.size()));
    }
    if (rc == SQLITE_OK)
        rc = ExecScript(db, QStringLiteral("PRAGMA synchronous = FULL; BEGIN; PRAGMA application_id = %1; "
                                           "PRAGMA user_version = %2; %3 COMMIT;")
                                .arg(ApplicationId)
                                .arg(SchemaVersion)
                                .arg(SchemaSql()));
    // Read before the handle is closed, which would take the message with it.
    const QString description = rc == SQLITE_OK ? QString() : Describe(db, rc);
    // An error from the script takes precedence over one from closing; a failed close is reported
    // when all went well before it.
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
        discard(QStringLiteral("the file could not be closed."));
    if (rc != SQLITE_OK)
        discard(description);
    QFile temporaryFile(temporaryPath);
    // QFile::rename does not replace an existing file, so a file that has appeared at path in the
    // meantime is kept and the creation fails.
    if (!temporaryFile.rename(path))
        discard(temporaryFile.errorString() + u'.');
}

} // namespace engine
