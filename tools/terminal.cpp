/*
 * Takes passwords line by line from standard input, switching the terminal's echo off around the
 * read when there is a terminal. The prompting functions all end in the same line read, so piped
 * input works too.
 */
#include "terminal.h"
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace terminal {

std::optional<QString> ReadLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // Input piped with CRLF endings would otherwise leave a carriage return in the password:
    // "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

std::optional<QString> AskHidden(const QString &prompt)
{
    std::fprintf(stderr, "%s", qPrintable(prompt));
    std::fflush(stderr);
    termios saved{};
    const bool isTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (isTerminal) {
        // Change a copy; the untouched settings are put back after the read, even when input has
        // ended.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    auto line = ReadLine();
    if (isTerminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so end the prompt's line here.
        std::fprintf(stderr, "\n");
    }
    return line;
}

std::optional<QString> AskNewPassword(QString &error, const QString &prompt)
{
    const auto first = AskHidden(prompt);
    if (!first) {
        error = QStringLiteral("no password was given");
        return std::nullopt;
    }
    if (first->isEmpty()) {
        error = QStringLiteral("the password must not be empty");
        return std::nullopt;
    }
    const auto second = AskHidden(QStringLiteral("Repeat the password: "));
    // Input that ends before the repeat counts as a mismatch.
    if (!second || *second != *first) {
        error = QStringLiteral("the two passwords differ");
        return std::nullopt;
    }
    return first;
}

} // namespace terminal
