/*
 * Turns libpq's error text into failures the engine can act on and show. RefusalOf takes the
 * SQLSTATE and wording out of a failed connection's message, and ConnectFailure maps that pair to
 * a fault and a sentence for the user. IsLostState works from an SQLSTATE alone.
 */
#include "pgresults.h"
#include <QRegularExpression>

namespace engine {

QString FirstLine(const char *message)
{
    // Trimming comes before the removal because the pattern is anchored: a prefix further along
    // the line stays.
    return QString::fromUtf8(message).section(u'\n', 0, 0).trimmed().remove(QRegularExpression("^(FATAL|ERROR):\\s*"));
}

Refusal RefusalOf(const char *message)
{
    static const QRegularExpression serverLine(QStringLiteral("(?:FATAL|ERROR):\\s+([0-9A-Z]{5}):\\s+([^\\n]*)"));
    Refusal refusal;
    // Each match overwrites the one before, so when a message reports several attempts, the state
    // and text both come from the last.
    for (auto it = serverLine.globalMatch(QString::fromUtf8(message)); it.hasNext();) {
        const auto match = it.next();
        refusal.state = match.captured(1).toLatin1();
        refusal.text = match.captured(2).trimmed();
    }
    if (refusal.text.isEmpty())
        refusal.text = FirstLine(message);
    return refusal;
}

// The open failure for why a connection was not made. The server's refusals
// are told by their SQLSTATE first: the server's text of a pg_hba refusal
// names the connection's encryption ("SSL encryption"), which is no fault of
// the certificate.
OpenFailure ConnectFailure(const ServerSettings &server, const Refusal &refusal)
{
    const QString shown = server.Shown();
    const QString &reason = refusal.text;
    const QString lower = reason.toLower();
    const QByteArray &state = refusal.state;
    const bool hba = lower.contains(u"pg_hba.conf");
    // 28000 also covers pg_hba refusals, so those are left to the next test. A missing password is
    // noticed by libpq itself, hence the empty state.
    if (state == "28P01" || (state == "28000" && !hba) || (state.isEmpty() && lower.contains(u"no password supplied")))
        return OpenFailure(
            OpenFault::WrongPassword,
            QStringLiteral("The database server %1 refused the user %2 or its password.").arg(shown, server.user));
    if (hba)
        return OpenFailure(OpenFault::Other,
                           QStringLiteral("The database server %1 does not let the user %2 in from this computer "
                                          "to this database (%3). Check Database= and User= in the settings; "
                                          "otherwise whoever runs the server must allow this computer's address "
                                          "in its pg_hba.conf.")
                               .arg(shown, server.user, reason));
    if (state == "3D000")
        return OpenFailure(OpenFault::Missing, QStringLiteral("The database %1 does not exist on the server %2:%3.")
                                                   .arg(server.database, server.host)
                                                   .arg(server.port));
    if (state == "53300")
        return OpenFailure(OpenFault::Other, QStringLiteral("The database server %1 has no connection left for this "
                                                            "computer (%2). Try again later.")
                                                 .arg(shown, reason));
    // Only libpq's own messages count here; a server refusal that mentions SSL carries a state and
    // passes on.
    if (state.isEmpty()
        && (lower.contains(u"certificate") || lower.contains(u"ssl") || lower.contains(u"channel binding")))
        return OpenFailure(OpenFault::Other,
                           QStringLiteral("The database server %1 could not be trusted, so the program did not "
                                          "connect: its certificate or encryption failed the check (%2).")
                               .arg(shown, reason));
    // Other SQLSTATEs end here too, so the reason in brackets is what tells them apart.
    return OpenFailure(OpenFault::Other,
                       QStringLiteral("The database server %1 cannot be reached (%2). Check that the server is "
                                      "running and that this computer is connected to its network.")
                           .arg(shown, reason));
}

bool IsLostState(const QByteArray &state)
{
    // Class 08 is taken whole, but class 57 by single codes: 57014, a cancelled or timed-out
    // statement, leaves the connection usable. An empty state gives false.
    return state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

} // namespace engine
