#pragma once
#include "commandline.h"
#include "core/engine/engine.h"
#include "core/practice/history.h"
#include <QList>
#include <QPair>

// quorvane-admin's history and undelete commands, on the file or, when the
// settings name one, on the server (as the owner role).
namespace historycommands {

// The entries as text (one change a line, with what changed) or as CSV.
// Throws Failure for a format it does not know.
QString Listing(const std::vector<history::Entry> &entries, const QString &format);

// A copy's newest sealed history row, read without writing to the copy;
// nothing when it keeps no history or cannot be read with the key.
std::optional<QPair<qint64, QString>> CopyHead(const QString &copyPath, const QString &key);

// The verdict of history --verify in words, with each copy's head held
// against the chain (copies: path and head). Empty problem when it all fits.
QString VerifyReport(engine::Connection &connection, const QList<QPair<QString, QPair<qint64, QString>>> &copies,
                     QString &problem);

// history [--patient N | --visit ID | --since DATE] [--format text|csv], and
// history --verify; returns the exit status.
int History(const commandline::Options &options);

// undelete visit ID, undelete patient N; returns the exit status.
int Undelete(const commandline::Options &options);

} // namespace historycommands
