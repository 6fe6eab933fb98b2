/*
 * Runs the import of an Access file into a new database from the command line. RunImportCommand
 * checks the output path first, then settles the Access file's password, opens that file, and only
 * then gets the new file's password, so that a refusal comes as early as it can. ImportClinic does
 * the work, reporting through ProgressLine on standard error, and PrintSummary writes the outcome
 * to standard output. A Failure from any of these steps ends as a message and an exit status.
 */
#include "importcommand.h"
#include "commandline.h"
#include "core/base/failure.h"
#include "legacy/clinicimport.h"
#include "legacy/jetheader.h"
#include "legacy/mdbreader.h"
#include "terminal.h"
#include <QDir>
#include <cstdio>
#include <unistd.h>

namespace legacy {

namespace {

using commandline::Fail;

QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// One line, rewritten in place, when standard error is a terminal.
class ProgressLine
{
public:
    ProgressLine() : m_terminal(isatty(STDERR_FILENO)) {}
    // Also wipes the line when the import throws: the object is destroyed before the catch block
    // prints its message.
    ~ProgressLine() { Clear(); }
    void Show(const QString &line)
    {
        if (!m_terminal)
            return;
        // The carriage return goes back to the line's start and the escape sequence clears what is
        // left to its right, so a shorter line leaves no tail of a longer one.
        std::fprintf(stderr, "\r%s\033[K", qPrintable(line));
        std::fflush(stderr);
        m_shown = true;
    }
    void Clear()
    {
        if (m_shown)
            std::fprintf(stderr, "\r\033[K");
        m_shown = false;
    }

private:
    bool m_terminal;
    bool m_shown = false;
};

void PrintSummary(const QString &legacyPath, const ImportResult &result)
{
    std::printf("Imported %s into %s in %.1f s.\n", qPrintable(Shown(legacyPath)), qPrintable(Shown(result.output)),
                result.seconds);
    std::printf("  PatientProfile: %lld rows\n", static_cast<long long>(result.patients));
    std::printf("  LogBook: %lld rows\n", static_cast<long long>(result.logs));
    // The last number is the highest already given, so 5120 is shown as "numbered from 5121".
    std::printf("  New LogBook entries are numbered from %lld (after %s).\n",
                static_cast<long long>(result.lastLogNumber + 1), qPrintable(result.lastLogNumberFrom));
    // Printed even when 0. It can be more only with --skip-bad-rows, as ImportClinic otherwise
    // throws at a bad row.
    std::printf("  Skipped rows: %zu\n", result.skipped.size());
    for (const SkippedRow &row : result.skipped)
        std::printf("    %s\n", qPrintable(row.Describe()));
    if (!result.rounded.empty()) {
        std::printf("  Times of day rounded to the second (the new file keeps whole seconds): %zu\n",
                    result.rounded.size());
        for (const RoundedValue &value : result.rounded)
            std::printf("    %s\n", qPrintable(value.Describe()));
    }
    if (!result.ignoredColumns.isEmpty())
        std::printf("  Columns with no place in the new file, not carried: %s\n",
                    qPrintable(result.ignoredColumns.join(", ")));
    if (!result.copiedAside.isEmpty())
        std::printf("  The earlier file was copied aside to %s.\n", qPrintable(Shown(result.copiedAside)));
}

} // namespace

int RunImportCommand(const commandline::Options &o)
{
    const QStringList &positional = o.positional;
    const QStringList &options = o.passThrough;
    if (positional.size() != 2)
        return Fail(QStringLiteral("import needs the Access file: import LEGACY.mdb"));
    const QString legacyPath = positional[1];
    ImportOptions importOptions;
    importOptions.output = o.file;
    importOptions.force = options.contains(QStringLiteral("--force"));
    importOptions.skipBadRows = options.contains(QStringLiteral("--skip-bad-rows"));
    try {
        // ImportClinic checks this again itself; doing it here spares the user typing passwords
        // for an output that would be refused.
        CheckImportOutput(importOptions);

        // A line given for the Access file is always taken, so that the next
        // line (the new password) is never mistaken for it.
        const bool legacyStdin = options.contains(QStringLiteral("--legacy-password-stdin"));
        const bool protectedFile = StoredPassword(legacyPath).has_value();
        QString legacyPassword;
        // For a file without a password, a line from standard input is read and dropped, and
        // legacyPassword stays empty.
        if (protectedFile || legacyStdin) {
            const auto given = legacyStdin ? terminal::ReadLine()
                                           : terminal::AskHidden(QStringLiteral("Password of the Access file: "));
            if (!given)
                return Fail(QStringLiteral("no password for the Access file was given"));
            if (protectedFile && !CheckPassword(legacyPath, *given))
                return Fail(QStringLiteral("the password of %1 is wrong; nothing was imported").arg(Shown(legacyPath)));
            if (protectedFile)
                legacyPassword = *given;
        }
        MdbSource source(legacyPath, legacyPassword);

        QString error;
        const auto password = commandline::NewPassword(o, error);
        if (!password)
            return Fail(error);
        importOptions.password = *password;

        ProgressLine progress;
        // The callback holds a reference to progress, so it must not be called once this block is
        // left; ImportClinic, its only user, returns before that.
        importOptions.progress = [&progress](const QString &line) { progress.Show(line); };
        const ImportResult result = ImportClinic(source, importOptions);
        // Cleared by hand, since the destructor would run only after the summary had been printed
        // onto the same terminal line.
        progress.Clear();
        PrintSummary(legacyPath, result);

        // Reached only after a finished import, as failures leave for the catch block.
        commandline::Remember(o, result.output, importOptions.password);
        return 0;
    } catch (const Failure &failure) {
        return Fail(failure.description());
    }
}

} // namespace legacy
