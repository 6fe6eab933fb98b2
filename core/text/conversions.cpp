#include "conversions.h"
#include "core/base/failure.h"

#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace text {

namespace {

// ---------------------------------------------------------------- numbers

struct RadixValue
{
    double value = 0;
    bool fits32 = true; // the digits fit 32 bits unsigned
    int digits = 0;
};

// Hexadecimal or octal digits from position i of an ASCII text. Values that
// fit 16 (or 32) bits unsigned and have the top bit set are negative, as
// BASIC reads &HFFFF as -1.
RadixValue ReadRadix(const std::string &s, size_t i, int base)
{
    RadixValue r;
    quint64 exact = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        ++r.digits;
        r.value = r.value * base + d;
        if (r.fits32) {
            exact = exact * base + d;
            r.fits32 = exact <= 0xFFFFFFFFull;
        }
    }
    if (r.fits32) {
        if (exact <= 0xFFFF)
            r.value = exact > 0x7FFF ? double(exact) - 65536.0 : double(exact);
        else
            r.value = exact > 0x7FFFFFFF ? double(exact) - 4294967296.0 : double(exact);
    }
    return r;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t DigitRun(const std::string &s, size_t i)
{
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    return i;
}

template <typename Int>
Int ToInt(double value)
{
    constexpr Int low = std::numeric_limits<Int>::min();
    constexpr Int high = std::numeric_limits<Int>::max();
    const QString range = QString("%1 to %2").arg(low).arg(high);
    if (!std::isfinite(value))
        throw Failure(QString("Overflow: the value is not a finite number, so it is outside %1.").arg(range));
    double whole = std::floor(value);
    const double rest = value - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0))
        whole += 1;
    if (whole < low || whole > high)
        throw Failure(QString("Overflow: the number %1 is outside %2.").arg(NumberText(value), range));
    return Int(whole);
}

// ------------------------------------------------------------------ dates

bool IsBidiControl(char16_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point at i of a text (a surrogate pair counts as one).
char32_t CodePointAt(QStringView s, qsizetype i, qsizetype *length = nullptr)
{
    qsizetype n = 1;
    char32_t cp = s[i].unicode();
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
        n = 2;
    }
    if (length)
        *length = n;
    return cp;
}

char32_t LastCodePoint(QStringView s)
{
    const qsizetype last = s.size() - 1;
    if (last > 0 && s[last].isLowSurrogate() && s[last - 1].isHighSurrogate())
        return QChar::surrogateToUcs4(s[last - 1], s[last]);
    return s[last].unicode();
}

// Lower case, every blank a plain space, every decimal digit (Arabic-Indic,
// Devanagari, Adlam ...) an ASCII digit, direction marks dropped: the
// locale's own date texts and typed ones then compare alike.
QString Normalized(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0, n = 0; i < text.size(); i += n) {
        const char32_t cp = CodePointAt(text, i, &n);
        if (cp <= 0xFFFF && IsBidiControl(char16_t(cp)))
            continue;
        if (QChar::isSpace(cp))
            out += QLatin1Char(' ');
        else
            out += QStringView(text).mid(i, n);
    }
    return AsciiDigits(out).toLower().trimmed();
}

bool IsWordChar(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

struct MonthName
{
    QString text;
    int month;
};

struct Designator
{
    QString text;
    bool pm;
};

// What reading a date needs from one locale; built once per locale.
struct DateSyntax
{
    QString localeName;
    std::vector<MonthName> months;       // longest first
    std::vector<Designator> designators; // longest first
    QString separators;
    QString suffix;                  // the short form's literal after its last field ("г." in Bulgarian)
    QString between[2];              // its literals between the fields ("/" and "" in "dd/MM yyyy")
    char order[3] = {'M', 'd', 'y'}; // field order of the short date form
};

bool HasLetter(QStringView s)
{
    for (qsizetype i = 0, n = 0; i < s.size(); i += n) {
        if (QChar::isLetter(CodePointAt(s, i, &n)))
            return true;
    }
    return false;
}

void AddMonthNames(std::vector<MonthName> &names, const QLocale &locale)
{
    for (int m = 1; m <= 12; ++m) {
        const QString forms[] = {locale.monthName(m, QLocale::LongFormat), locale.monthName(m, QLocale::ShortFormat),
                                 locale.standaloneMonthName(m, QLocale::LongFormat),
                                 locale.standaloneMonthName(m, QLocale::ShortFormat)};
        for (const QString &form : forms) {
            QString name = Normalized(form);
            // A name without a letter (a bare number) would be taken for a day.
            if (!HasLetter(name))
                continue;
            QStringList variants{name};
            if (name.endsWith('.'))
                variants << name.chopped(1);
            for (const QString &v : variants) {
                const bool known =
                    std::any_of(names.cbegin(), names.cend(), [&](const MonthName &n) { return n.text == v; });
                if (!known)
                    names.push_back({v, m});
            }
        }
    }
}

const DateSyntax &SyntaxOf(const QLocale &locale)
{
    thread_local DateSyntax cached;
    thread_local bool filled = false;
    const QString key = locale.bcp47Name() + '|' + locale.name();
    if (filled && cached.localeName == key)
        return cached;

    DateSyntax syntax;
    syntax.localeName = key;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    AddMonthNames(syntax.months, locale); // the locale's names win over English
    AddMonthNames(syntax.months, english);
    std::stable_sort(syntax.months.begin(), syntax.months.end(),
                     [](const MonthName &a, const MonthName &b) { return a.text.size() > b.text.size(); });

    const std::pair<QString, bool> designators[] = {
        {"am", false},          {"pm", true}, {"a.m.", false}, {"p.m.", true}, {locale.amText(), false},
        {locale.pmText(), true}};
    for (const auto &[text, pm] : designators) {
        const QString d = Normalized(text);
        if (!d.isEmpty())
            syntax.designators.push_back({d, pm});
    }
    std::stable_sort(syntax.designators.begin(), syntax.designators.end(),
                     [](const Designator &a, const Designator &b) { return a.text.size() > b.text.size(); });

    // The short form's literal characters ("г" in "d.MM.yyyy 'г'.") separate
    // fields as well as the usual marks do.
    syntax.separators = QStringLiteral(" /-.,");
    const QString format = ShortDateFormat(locale);
    int found = 0;
    bool quoted = false;
    QString trailing;
    for (const QChar c : format) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == 'd' || c == 'M' || c == 'y')) {
            const char field = char(c.unicode());
            if (std::find(syntax.order, syntax.order + found, field) == syntax.order + found && found < 3) {
                if (found == 1 || found == 2)
                    syntax.between[found - 1] = Normalized(trailing).remove(' ');
                syntax.order[found++] = field;
            }
            trailing.clear();
            continue;
        }
        trailing += c;
        const QString literal = Normalized(QString(c));
        if (!literal.isEmpty() && !syntax.separators.contains(literal))
            syntax.separators += literal;
    }
    syntax.suffix = Normalized(trailing).remove(' ');
    if (found != 3) { // not a usable form: month, day, year
        syntax.order[0] = 'M';
        syntax.order[1] = 'd';
        syntax.order[2] = 'y';
    }
    cached = std::move(syntax);
    filled = true;
    return cached;
}

struct DateToken
{
    bool isMonthName = false;
    int value = 0;
    int digits = 0;
};

std::optional<int> YearOf(const DateToken &t)
{
    if (t.digits <= 2)
        return t.value < 30 ? 2000 + t.value : 1900 + t.value;
    if (t.digits == 4 && t.value >= 100)
        return t.value;
    return std::nullopt;
}

std::optional<QDate> MakeDate(const DateToken &year, const DateToken &month, const DateToken &day)
{
    const auto y = YearOf(year);
    if (!y || day.digits > 2 || (!month.isMonthName && month.digits > 2))
        return std::nullopt;
    const QDate date(*y, month.value, day.value);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The date part of a normalized text: three numbers in the short form's
// order (a four-digit first number means year-month-day; a four-digit last
// one is the year, day and month keep the short form's order), or a day, a
// month name and a year (day month year, month day year, year month day).
std::optional<QDate> ParseDatePart(const QString &s, const DateSyntax &syntax)
{
    std::vector<DateToken> numbers;
    std::optional<DateToken> monthName;
    size_t monthIndex = 0;
    QStringList runs{QString()}; // the separators before, between and after the fields, blanks left out
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QStringView rest = QStringView(s).mid(i);
        const MonthName *name = nullptr;
        for (const MonthName &m : syntax.months) {
            if (!rest.startsWith(m.text))
                continue;
            const qsizetype end = i + m.text.size();
            if (end < n && IsWordChar(LastCodePoint(m.text)) && IsWordChar(CodePointAt(s, end)))
                continue;
            name = &m;
            break;
        }
        if (name) {
            if (monthName)
                return std::nullopt;
            monthName = DateToken{true, name->month, 0};
            monthIndex = numbers.size();
            runs.append(QString());
            i += name->text.size();
            continue;
        }
        const QChar c = s[i];
        if (c >= '0' && c <= '9') {
            DateToken t;
            while (i < n && s[i] >= '0' && s[i] <= '9') {
                if (++t.digits > 4)
                    return std::nullopt;
                t.value = t.value * 10 + (s[i].unicode() - '0');
                ++i;
            }
            numbers.push_back(t);
            runs.append(QString());
            continue;
        }
        if (!syntax.separators.contains(c))
            return std::nullopt;
        if (c != ' ')
            runs.last() += c;
        ++i;
    }

    // One mark at most between two fields ("15-Mar-2014", "March 15, 2014",
    // "2014. 3. 15."), nothing before the first, and after the last only
    // what the short form itself puts there.
    if (!runs.first().isEmpty() || (!runs.last().isEmpty() && runs.last() != syntax.suffix))
        return std::nullopt;
    for (qsizetype k = 1; k + 1 < runs.size(); ++k) {
        if (runs[k].size() > 1)
            return std::nullopt;
    }
    if (monthName) {
        // day month year, month day year or year month day
        if (numbers.size() != 2 || monthIndex > 1)
            return std::nullopt;
        const DateToken &a = numbers[0], &b = numbers[1];
        const bool yearFirst = a.digits == 4;
        return yearFirst ? MakeDate(a, *monthName, b) : MakeDate(b, *monthName, a);
    }
    // Three numbers share one separator ("3/15/2014", not "3/15-2014"), or
    // they are set apart as in the short form.
    if (numbers.size() != 3)
        return std::nullopt;
    static const QStringList plainMarks{"", "/", "-", "."};
    const bool sameMark = runs[1] == runs[2] && plainMarks.contains(runs[1]);
    if (!sameMark && !(runs[1] == syntax.between[0] && runs[2] == syntax.between[1]))
        return std::nullopt;
    if (numbers[0].digits == 4)
        return MakeDate(numbers[0], numbers[1], numbers[2]);
    if (numbers[2].digits == 4) {
        const char *d = std::find(syntax.order, syntax.order + 3, 'd');
        const char *m = std::find(syntax.order, syntax.order + 3, 'M');
        return d < m ? MakeDate(numbers[2], numbers[1], numbers[0]) : MakeDate(numbers[2], numbers[0], numbers[1]);
    }
    DateToken year, month, day;
    for (int k = 0; k < 3; ++k)
        (syntax.order[k] == 'y' ? year : syntax.order[k] == 'M' ? month : day) = numbers[k];
    return MakeDate(year, month, day);
}

// "h:mm" or "h:mm:ss", one or two digits each.
std::optional<QTime> ParseClock(QStringView chunk, std::optional<bool> pm)
{
    const auto parts = chunk.split(u':');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    int v[3] = {0, 0, 0};
    for (int k = 0; k < parts.size(); ++k) {
        const QStringView p = parts[k];
        if (p.isEmpty() || p.size() > 2 || !std::all_of(p.begin(), p.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        v[k] = p.toInt();
    }
    int hour = v[0];
    if (pm) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = (hour % 12) + (*pm ? 12 : 0);
    }
    const QTime time(hour, v[1], v[2]);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// Strips an AM/PM word from the end of text. After the clock it may touch
// the digits ("10:30pm"); before the clock it must stand apart.
std::optional<bool> TakeDesignator(QString &text, const DateSyntax &syntax, bool beforeClock)
{
    for (const Designator &d : syntax.designators) {
        if (!text.endsWith(d.text) || text.size() == d.text.size())
            continue;
        const QString left = text.chopped(d.text.size());
        const QString rest = left.trimmed();
        const bool fits = beforeClock ? left.endsWith(' ') : !rest.isEmpty() && rest.back() >= '0' && rest.back() <= '9';
        if (fits) {
            text = left.trimmed();
            return d.pm;
        }
    }
    return std::nullopt;
}

struct DateAndTime
{
    QDate date;
    std::optional<QTime> time;
};

std::optional<DateAndTime> Parse(const QString &text)
{
    // No date text is this long; the limit keeps odd input cheap.
    if (text.size() > 200)
        return std::nullopt;
    QString s = Normalized(text);
    if (s.isEmpty())
        return std::nullopt;
    const DateSyntax &syntax = SyntaxOf(QLocale());

    DateAndTime result;
    std::optional<bool> pm = TakeDesignator(s, syntax, false);
    const qsizetype space = s.lastIndexOf(' ');
    const QStringView last = QStringView(s).mid(space + 1);
    const bool clockLike = last.contains(u':') && std::all_of(last.begin(), last.end(), [](QChar c) {
                               return c == ':' || (c >= '0' && c <= '9');
                           });
    if (clockLike) {
        if (space < 0)
            return std::nullopt; // a time of day without a date
        QString datePart = s.left(space).trimmed();
        if (!pm)
            pm = TakeDesignator(datePart, syntax, true);
        result.time = ParseClock(last, pm);
        if (!result.time)
            return std::nullopt;
        s = datePart;
    } else if (pm) {
        return std::nullopt; // AM/PM with no time
    }
    const auto date = ParseDatePart(s, syntax);
    if (!date)
        return std::nullopt;
    result.date = *date;
    return result;
}

bool FormatHasDesignator(const QString &format)
{
    bool quoted = false;
    for (const QChar c : format) {
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && (c == 'a' || c == 'A'))
            return true;
    }
    return false;
}

} // namespace

QString AsciiDigits(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0, n = 0; i < text.size(); i += n) {
        const char32_t cp = CodePointAt(text, i, &n);
        if (cp >= 0x80 && QChar::category(cp) == QChar::Number_DecimalDigit && QChar::digitValue(cp) >= 0)
            out += QLatin1Char(char('0' + QChar::digitValue(cp)));
        else
            out += QStringView(text).mid(i, n);
    }
    return out;
}

QString DecimalMarkHint(const QString &text)
{
    if (ReadNumber(text))
        return {};
    const QString point = QLocale().decimalPoint();
    for (const QChar other : {QChar('.'), QChar(','), QChar(0x066B), QChar(0x06D4)})
        if (point != other && text.count(other) == 1 && ReadNumber(QString(text).replace(other, point)))
            return point;
    return {};
}

double LeadingNumber(const QString &input)
{
    const QString text = AsciiDigits(input);
    // Keep the ASCII prefix without blanks; anything else ends the number.
    std::string s;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t' || u == '\n' || u == '\r')
            continue;
        if (u > 0x7F)
            break;
        s += char(u);
    }

    size_t i = 0;
    if (i < s.size() && s[i] == '&') {
        ++i;
        int base = 8;
        if (i < s.size() && (s[i] == 'H' || s[i] == 'h'))
            base = 16, ++i;
        else if (i < s.size() && (s[i] == 'O' || s[i] == 'o'))
            ++i;
        return ReadRadix(s, i, base).value;
    }

    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t intStart = i;
    i = DigitRun(s, i);
    const std::string intDigits = s.substr(intStart, i - intStart);
    std::string fracDigits;
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        i = DigitRun(s, i);
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    if (intDigits.empty() && fracDigits.empty())
        return 0;

    long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        size_t j = i + 1;
        const bool expNegative = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '-' || s[j] == '+'))
            ++j;
        for (; j < s.size() && IsDigit(s[j]); ++j)
            exponent = std::min(exponent * 10 + (s[j] - '0'), 100000L); // far beyond any double
        if (expNegative)
            exponent = -exponent;
    }

    const std::string number = (intDigits.empty() ? "0" : intDigits) + "." + fracDigits + "e" + std::to_string(exponent);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(ptr);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: which one depends on where
        // the first significant digit sits.
        const size_t lead = intDigits.find_first_not_of('0');
        long magnitude;
        if (lead != std::string::npos)
            magnitude = long(intDigits.size() - lead) + exponent;
        else {
            const size_t fracLead = fracDigits.find_first_not_of('0');
            magnitude = fracLead == std::string::npos ? -1000000 : exponent - long(fracLead);
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        value = 0;
    }
    if (value == 0)
        return 0.0; // never -0
    return negative ? -value : value;
}

qint16 ToInt16(double value)
{
    return ToInt<qint16>(value);
}
qint32 ToInt32(double value)
{
    return ToInt<qint32>(value);
}
qint16 NumericValue16(const QString &text)
{
    return ToInt16(LeadingNumber(text));
}
qint32 NumericValue32(const QString &text)
{
    return ToInt32(LeadingNumber(text));
}

std::optional<double> ReadNumber(const QString &text)
{
    const QString t = AsciiDigits(text).trimmed();
    if (t.isEmpty())
        return std::nullopt;

    // "&H1F", "&O17", "&17": as BASIC's number test, whole texts only.
    if (t.startsWith('&') && t.size() <= 40) {
        std::string s = t.toStdString();
        size_t i = 1;
        int base = 8;
        if (i < s.size() && (s[i] == 'H' || s[i] == 'h'))
            base = 16, ++i;
        else if (i < s.size() && (s[i] == 'O' || s[i] == 'o'))
            ++i;
        const RadixValue r = ReadRadix(s, i, base);
        if (r.digits == 0 || i + size_t(r.digits) != s.size() || !r.fits32)
            return std::nullopt;
        return r.value;
    }

    const QLocale locale;
    bool ok = false;
    double value = locale.toDouble(t, &ok);
    if (!ok && t.contains('e')) // some locales know only a capital exponent
        value = locale.toDouble(QString(t).replace('e', 'E'), &ok);
    if (!ok && t.contains('.')) {
        // A decimal mark most keyboards lack (U+066B in Arabic): "." stands
        // for it, unless "." already means something in the locale's numbers.
        const QString point = locale.decimalPoint();
        const bool typable = std::all_of(point.cbegin(), point.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!typable && !point.contains('.') && !locale.groupSeparator().contains('.')) {
            if (const auto read = ReadNumber(QString(t).replace('.', point)))
                return read;
        }
    }
    if (!ok && t.count(QChar(0x06D4)) == 1) {
        // The Urdu keyboard's full stop, typed for the decimal mark.
        const QString point = locale.decimalPoint();
        if (point != QChar(0x06D4) && !locale.groupSeparator().contains(QChar(0x06D4)))
            return ReadNumber(QString(t).replace(QChar(0x06D4), point));
    }
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value == 0 ? 0.0 : value;
}

std::optional<QDateTime> ReadDateTime(const QString &text)
{
    const auto parsed = Parse(text);
    if (!parsed)
        return std::nullopt;
    const QDateTime result(parsed->date, parsed->time.value_or(QTime(0, 0)));
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QDate> ReadDate(const QString &text)
{
    const auto parsed = Parse(text);
    if (!parsed)
        return std::nullopt;
    return parsed->date;
}

QString ShortDateFormat(const QLocale &locale)
{
    // Widen a two-letter year field ("yy") to four letters; quoted text and
    // other year fields stay as they are.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == '\'') {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (!quoted && c == 'y') {
            qsizetype run = 0;
            while (i + run < format.size() && format[i + run] == 'y')
                ++run;
            out += QString(run == 2 ? 4 : run, 'y');
            i += run;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString NumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return QStringLiteral("0");

    // Fifteen significant digits, then trailing zeros dropped.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    const std::string sci(buffer, result.ptr);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    const int exponent = std::stoi(sci.substr(e + 1));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const QString point = QLocale().decimalPoint();
    QString text = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= 15 || exponent < -4) {
        text += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            text += point + QString::fromLatin1(digits.substr(1));
        text += QString("E%1%2").arg(exponent < 0 ? '-' : '+').arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    } else if (exponent >= 0) {
        const size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole) {
            text += QString::fromLatin1(digits) + QString(int(whole - digits.size()), '0');
        } else {
            text += QString::fromLatin1(digits.substr(0, whole)) + point + QString::fromLatin1(digits.substr(whole));
        }
    } else {
        text += QStringLiteral("0") + point + QString(-exponent - 1, '0') + QString::fromLatin1(digits);
    }
    return text;
}

QString DateText(const QDate &date)
{
    if (!date.isValid())
        return {};
    const QLocale locale;
    return locale.toString(date, ShortDateFormat(locale));
}

namespace {

// " 10:30:00 AM" after a date; nothing for midnight.
QString TimeOfDaySuffix(const QTime &time)
{
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return {};
    // Seconds always, and AM/PM only where the locale's clock has it; the
    // colon form reads back in every locale.
    const QLocale locale;
    const bool twelveHour = FormatHasDesignator(locale.timeFormat(QLocale::ShortFormat));
    return ' ' + locale.toString(time, twelveHour ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss"));
}

} // namespace

QString DateText(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    return DateText(dateTime.date()) + TimeOfDaySuffix(dateTime.time());
}

QString TextOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        throw Failure(NullDescription());
    switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar: return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: return NumberText(value.toDouble());
    case QMetaType::QDate: return DateText(value.toDate());
    case QMetaType::QDateTime: return DateText(value.toDateTime());
    default: return value.toString();
    }
}

QString CellText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    return TextOf(value);
}

QString DisplayDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    const QLocale locale;
    if (HasLetter(locale.monthName(date.month(), QLocale::ShortFormat)))
        return locale.toString(date, QStringLiteral("dd-MMM-yyyy"));
    // Where the abbreviation is a bare number, day-month-year digits would
    // read back in the short form's order; the English name cannot.
    const QString english =
        QLocale(QLocale::English, QLocale::UnitedStates).monthName(date.month(), QLocale::ShortFormat);
    return locale.toString(date, QStringLiteral("dd-'%1'-yyyy").arg(english));
}

QString DisplayDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    return DisplayDate(dateTime.date()) + TimeOfDaySuffix(dateTime.time());
}

QString NullDescription()
{
    return QStringLiteral("Invalid use of Null: the value is empty and cannot be shown as text.");
}

bool IsBlank(const QString &text)
{
    for (const QChar c : text)
        if (c != QLatin1Char(' '))
            return false;
    return true;
}

} // namespace text
