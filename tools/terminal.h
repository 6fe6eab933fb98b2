#pragma once
#include <QString>
#include <optional>

// Reading passwords on the terminal.
namespace terminal {

// Asks on the terminal with echo off; nothing when standard input has ended.
std::optional<QString> AskHidden(const QString &prompt);

// Reads one line from standard input (for --password-stdin).
std::optional<QString> ReadLine();

// Asks twice and insists that both agree and that the password is not empty.
// Returns nothing (with the reason in error) otherwise.
std::optional<QString> AskNewPassword(QString &error, const QString &prompt = QStringLiteral("New database password: "));

} // namespace terminal
