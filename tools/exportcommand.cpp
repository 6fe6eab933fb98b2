#include "exportcommand.h"
#include "core/conversions.h"
#include "core/engine.h"
#include "core/exporting.h"
#include "core/failure.h"
#include "core/modmain.h"
#include "core/startup.h"
#include "secrets/passwordstore.h"
#include "terminal.h"
#include "windows/export/reports.h"
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

namespace exportcommand {

const char *Usage =
    "  export cash [--from DATE --to DATE] --output FILE [--format csv|pdf]\n"
    "                           the daily takings of a range (every day on record without one), with the total\n"
    "  export logbook SERIAL --output FILE [--format csv|pdf]\n"
    "                           a patient's visits, with the patient's details and the total\n"
    "  export patients --output FILE [--format csv|pdf]\n"
    "                           the patient register\n"
    "  export slip LOG-ID --output FILE.pdf [--page a5|a4]\n"
    "                           the visit slip of one log entry\n"
    "  (export: --file PATH names the database; --output is the file written; DATE as yyyy-mm-dd)\n";

namespace {

int Fail(const QString &message)
{
    std::fprintf(stderr, "quorvane-admin: %s\n", qPrintable(message));
    return 1;
}

struct Options
{
    QString what;
    QStringList positional;
    QString database;
    QString output;
    QString format;
    QString page = QStringLiteral("a5");
    std::optional<QDate> from, to;
    bool passwordStdin = false;
};

std::optional<QDate> ParseDate(const QString &text)
{
    const QDate iso = QDate::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return iso;
    return conv::ReadDate(text);
}

std::optional<Options> Parse(const QStringList &args, QString &error)
{
    Options o;
    // args: program, "export", what, ...
    for (int i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&]() -> std::optional<QString> {
            if (++i >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            return args[i];
        };
        if (a == "--help" || a == "-h") {
            error = QStringLiteral("help");
            return std::nullopt;
        } else if (a == "--password-stdin") {
            o.passwordStdin = true;
        } else if (a == "--file" || a == "--output" || a == "--format" || a == "--page" || a == "--from"
                   || a == "--to") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            if (a == "--file")
                o.database = *v;
            else if (a == "--output")
                o.output = *v;
            else if (a == "--format")
                o.format = v->toLower();
            else if (a == "--page")
                o.page = v->toLower();
            else {
                const auto day = ParseDate(*v);
                if (!day) {
                    error = a + " needs a date such as 2014-03-23, not " + *v;
                    return std::nullopt;
                }
                (a == "--from" ? o.from : o.to) = day;
            }
        } else if (a.startsWith("--")) {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (o.what.isEmpty()) {
            o.what = a;
        } else {
            o.positional << a;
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
    if (o.format.isEmpty())
        o.format = o.output.endsWith(".pdf", Qt::CaseInsensitive) ? "pdf" : "csv";
    if (o.format != "csv" && o.format != "pdf") {
        error = "--format is csv or pdf, not " + o.format;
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
    if (o.database.isEmpty())
        o.database = startup::DatabasePath();
    return o;
}

std::optional<QString> Password(const Options &o)
{
    if (o.passwordStdin)
        return terminal::ReadLine();
    if (auto remembered = secrets::ReadPassword(o.database))
        return remembered;
    return terminal::AskHidden("Database password: ");
}

std::optional<qint64> Whole(const QString &text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// Writes the file; empty on success, else what went wrong.
QString Export(const Options &o, qsizetype &rows)
{
    auto write = [&](const exporting::Table &table, const reports::Report &report) {
        rows = table.rows.size();
        return o.format == "csv" ? exporting::WriteCsv(table, o.output) : reports::WritePdf(report, o.output);
    };
    if (o.what == "cash") {
        if (!o.positional.isEmpty())
            return "export cash takes no " + o.positional.first();
        QDate from = o.from.value_or(QDate()), to = o.to.value_or(QDate());
        if (from > to)
            std::swap(from, to); // a range typed backwards lists the same days, as in the window
        const exporting::Table table = o.from ? exporting::CashStatement(from, to) : exporting::AllTimeCashStatement();
        const QString range = o.from ? "From " + conv::DisplayDate(from) + " to " + conv::DisplayDate(to)
                                     : QStringLiteral("All time");
        return write(table, reports::CashReport(table, range));
    }
    if (o.what == "logbook") {
        const auto serial = o.positional.size() == 1 ? Whole(o.positional[0], 1, 32767) : std::nullopt;
        if (!serial)
            return QStringLiteral("export logbook needs one patient serial number from 1 to 32767");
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
        const auto id = o.positional.size() == 1 ? Whole(o.positional[0], 1, std::numeric_limits<qint32>::max())
                                                 : std::nullopt;
        if (!id)
            return QStringLiteral("export slip needs one log entry id");
        if (o.format != "pdf")
            return QStringLiteral("a visit slip is written as PDF only");
        const auto slip = reports::ReadVisitSlip(qint32(*id));
        if (!slip)
            return "there is no log entry with id " + QString::number(*id);
        rows = 1;
        return reports::WriteSlipPdf(*slip, o.output, o.page == "a4" ? QPageSize::A4 : QPageSize::A5);
    }
    return "unknown export " + o.what + "; it is cash, logbook, patients or slip";
}

} // namespace

int Run(int argc, char *argv[])
{
    // The pages are laid out with fonts; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString error;
    const auto options = Parse(app.arguments(), error);
    if (!options && error == QLatin1String("help")) {
        std::printf("Usage: quorvane-admin export WHAT [OPTIONS]\n%s", Usage);
        return 0;
    }
    if (!options)
        return Fail(error + "\nUsage:\n" + Usage);
    const Options &o = *options;
    const auto password = Password(o);
    if (!password)
        return Fail("no password was given");
    qsizetype rows = 0;
    try {
        modMain::cnnMain.OpenFile(o.database, *password);
        const QString problem = Export(o, rows);
        modMain::cnnMain.Close();
        if (!problem.isEmpty())
            return Fail(problem);
    } catch (const Failure &failure) {
        modMain::cnnMain.Close();
        return Fail(failure.description());
    }
    std::printf("Wrote %s (%lld row(s)).\n", qPrintable(QDir::toNativeSeparators(o.output)), static_cast<long long>(rows));
    return 0;
}

} // namespace exportcommand
