/*
 * Turns the options of an export command into one written document. The options are checked before
 * a password is asked for or a database opened; then the shared connection modMain::cnnMain is
 * opened on the file or the server, and the data is read and written as CSV, xlsx or PDF. The
 * reading functions are handed no connection, so cnnMain has to be open before Write is called.
 * Problems travel as texts, empty meaning success, or as a Failure, and both end in Run as an exit
 * status.
 */
#include "exportcommand.h"
#include "commandline.h"
#include "opening.h"
#include "core/text/conversions.h"
#include "core/engine/engine.h"
#include "core/practice/exporting.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "core/base/paths.h"
#include "reports/reports.h"
#include <QDir>
#include <cstdio>

namespace exportcommand {

// Also shown below the message when Check turns the options down.
const char *const Help =
    "Usage: quorvane-admin export WHAT [OPTIONS]\n"
    "  export cash [--from DATE --to DATE] --output FILE [--format csv|xlsx|pdf]\n"
    "                           the daily takings of a range (every day on record without one), with the total\n"
    "  export logbook SERIAL --output FILE [--format csv|xlsx|pdf]\n"
    "                           a patient's visits, with the patient's details and the total\n"
    "  export patients --output FILE [--format csv|xlsx|pdf]\n"
    "                           the patient register\n"
    "  export slip LOG-ID --output FILE.pdf [--page a5|a4]\n"
    "                           the visit slip of one log entry\n"
    "  (export: --file PATH names the database; --output is the file written; DATE as yyyy-mm-dd;\n"
    "   with Engine=PostgreSQL in the settings and no --file, the server, as --owner ROLE)\n";

namespace {

using commandline::Fail;

// What to export, read from the shared options and checked.
struct Export
{
    QString what;
    // The words after WHAT, such as the serial number; Write decides how many are allowed.
    QStringList positional;
    // Filled in for a server too, but used for the password and the opening of a file alone.
    QString database;
    QString output;
    // Once Check has passed: csv, xlsx or pdf, in lower case.
    QString format;
    QString page;
    // Once Check has passed, both are set or both are empty, so testing one is enough.
    std::optional<QDate> from, to;
};

// Tries yyyy-mm-dd first, so 2014-03-23 never depends on how text::ReadDate takes it; other
// spellings are left to that function.
std::optional<QDate> ParseDate(const QString &text)
{
    const QDate iso = QDate::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return text::ReadDate(text);
}

// Stops at the first fault, with its text in error and no value returned. It looks at the form of
// the options; whether WHAT is a known word and its arguments fit is left to Write.
std::optional<Export> Check(const commandline::Options &options, QString &error)
{
    Export o;
    // positional: "export", what, its arguments
    o.what = options.positional.value(1);
    // On a short list value(1) gives an empty string and mid(2) an empty list, so a bare "export"
    // gets as far as the test of what below.
    o.positional = options.positional.mid(2);
    o.database = options.file.isEmpty() ? base::DatabasePath() : options.file;
    o.output = options.output;
    o.format = options.format.toLower();
    o.page = options.page.isEmpty() ? QStringLiteral("a5") : options.page.toLower();
    // Ties each option's name and text to the field it fills, so both dates share one check and
    // one message. A date not given leaves its field empty.
    for (const auto &[name, text, day] :
         {std::tuple{"--from", options.from, &o.from}, std::tuple{"--to", options.to, &o.to}}) {
        if (text.isEmpty())
            continue;
        *day = ParseDate(text);
        if (!*day) {
            error = QStringLiteral("%1 needs a date such as 2014-03-23, not %2").arg(name, text);
            return std::nullopt;
        }
    }
    if (o.what.isEmpty()) {
        error = "export needs what to export: cash, logbook, patients or slip";
        return std::nullopt;
    }
    if (o.output.isEmpty()) {
        error = "export needs --output FILE";
        return std::nullopt;
    }
    // The ending of the output name counts only without --format: "visits.XLSX" gives xlsx,
    // "takings.txt" stays csv.
    if (o.format.isEmpty()) {
        o.format = QStringLiteral("csv");
        for (const QString &format : {QStringLiteral("pdf"), QStringLiteral("xlsx")})
            if (o.output.endsWith("." + format, Qt::CaseInsensitive))
                o.format = format;
    }
    if (o.format != "csv" && o.format != "xlsx" && o.format != "pdf") {
        error = "--format is csv, xlsx or pdf, not " + o.format;
        return std::nullopt;
    }
    if (o.page != "a5" && o.page != "a4") {
        error = "--page is a5 or a4, not " + o.page;
        return std::nullopt;
    }
    if (o.from.has_value() != o.to.has_value()) {
        error = "export cash needs both --from and --to, or neither";
        return std::nullopt;
    }
    return o;
}

// The number in text if it lies from low to high, both included. Empty text, stray letters or a
// number too large for 64 bits clear ok and give no value, so callers may narrow the result to the
// type whose limit they passed.
std::optional<qint64> Whole(const QString &text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// Writes the file; empty on success, else what went wrong.
QString Write(const Export &o, qsizetype &rows)
{
    // Picks the writer by format and passes on its message. The row count is set before writing,
    // and the report is used for PDF alone.
    auto write = [&](const exporting::Table &table, const reports::Report &report) {
        rows = table.rows.size();
        if (o.format == "xlsx")
            return exporting::WriteXlsx(table, o.output);
        return o.format == "csv" ? exporting::WriteCsv(table, o.output) : reports::WritePdf(report, o.output);
    };
    if (o.what == "cash") {
        if (!o.positional.isEmpty())
            return "export cash takes no " + o.positional.first();
        // Without a range both are null dates, which compare equal, so nothing is swapped.
        QDate from = o.from.value_or(QDate()), to = o.to.value_or(QDate());
        if (from > to)
            std::swap(from, to); // a range typed backwards lists the same days, as in the window
        const exporting::Table table = o.from ? exporting::CashStatement(from, to) : exporting::AllTimeCashStatement();
        const QString range =
            o.from ? "From " + text::DisplayDate(from) + " to " + text::DisplayDate(to) : QStringLiteral("All time");
        return write(table, reports::CashReport(table, range));
    }
    if (o.what == "logbook") {
        // The upper limit is the largest qint16, so the casts below lose nothing: 32768 is refused
        // here instead of wrapping to a negative serial.
        const auto serial = o.positional.size() == 1 ? Whole(o.positional[0], 1, 32767) : std::nullopt;
        if (!serial)
            return QStringLiteral("export logbook needs one patient serial number from 1 to 32767");
        // Read before the visits, so that an unknown serial gives a message and not an empty list.
        const auto patient = exporting::ReadPatient(qint16(*serial));
        if (!patient.found)
            return "there is no patient with serial number " + QString::number(*serial);
        const exporting::Table table = exporting::LogBook(qint16(*serial));
        return write(table, reports::LogBookReport(patient, table));
    }
    if (o.what == "patients") {
        if (!o.positional.isEmpty())
            return "export patients takes no " + o.positional.first();
        const exporting::Table table = exporting::Patients();
        return write(table, reports::TableReport(table));
    }
    if (o.what == "slip") {
        const auto id =
            o.positional.size() == 1 ? Whole(o.positional[0], 1, std::numeric_limits<qint32>::max()) : std::nullopt;
        if (!id)
            return QStringLiteral("export slip needs one log entry id");
        // An output name without .pdf and no --format came out of Check as csv, so it is refused
        // here as well.
        if (o.format != "pdf")
            return QStringLiteral("a visit slip is written as PDF only");
        const auto slip = reports::ReadVisitSlip(qint32(*id));
        if (!slip)
            return "there is no log entry with id " + QString::number(*id);
        rows = 1;
        return reports::WriteSlipPdf(*slip, o.output, o.page == "a4" ? QPageSize::A4 : QPageSize::A5);
    }
    // Reached with the database already open, since Check tests only that some word was given.
    return "unknown export " + o.what + "; it is cash, logbook, patients or slip";
}

} // namespace

int Run(const commandline::Options &options)
{
    QString error;
    const auto checked = Check(options, error);
    if (!checked)
        return Fail(error + "\n" + Help);
    const Export &o = *checked;
    const bool server = opening::ReadsServer(options);
    // Stays empty for a server; it is read below only when a file is opened.
    const auto password = server ? std::optional<QString>() : commandline::ExistingPassword(options, o.database);
    if (!server && !password)
        return Fail("no password was given");
    qsizetype rows = 0;
    try {
        // A file that won't open is reported by a Failure, while a server may also answer with a
        // message, so both ways are handled.
        if (!server)
            modMain::cnnMain.OpenFile(o.database, *password);
        else if (const QString problem = opening::ConnectAsOwner(options, modMain::cnnMain); !problem.isEmpty())
            return Fail(problem);
        // The message is kept until the connection is closed, so a failed export closes it too.
        const QString problem = Write(o, rows);
        modMain::cnnMain.Close();
        if (!problem.isEmpty())
            return Fail(problem);
    } catch (const Failure &failure) {
        modMain::cnnMain.Close();
        return Fail(failure.description());
    }
    std::printf("Wrote %s (%lld row(s)).\n", qPrintable(QDir::toNativeSeparators(o.output)),
                static_cast<long long>(rows));
    return 0;
}

} // namespace exportcommand
