#pragma once
#include "engine.h"
#include "libpq.h"
#include <QByteArray>
#include <QString>
#include <utility>

// The server's results and refusals, for the server's backend and the
// owner's set-up: a result that frees itself, and why a connection or a
// statement failed, in words for the user. Internal to the engine layer.
namespace engine {

// A result that frees itself.
struct Result
{
    PGresult *r = nullptr;
    explicit Result(PGresult *result = nullptr) : r(result) {}
    Result(Result &&other) noexcept : r(std::exchange(other.r, nullptr)) {}
    Result &operator=(Result &&other) noexcept
    {
        std::swap(r, other.r);
        return *this;
    }
    ~Result() { PQclear(r); }
    bool Ok() const
    {
        const auto status = PQresultStatus(r);
        return r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
};

// The first line of libpq's message, without "FATAL:" or "ERROR:".
QString FirstLine(const char *message);

// The server's own refusal in libpq's account of a failed connection (asked
// for verbosely, so that it carries the SQLSTATE): "FATAL:  28000: no
// pg_hba.conf entry ...". Empty state when the server never answered.
struct Refusal
{
    QByteArray state;
    QString text; // what to show: the server's words, else libpq's first line
};
Refusal RefusalOf(const char *message);

// The open failure for why a connection was not made.
OpenFailure ConnectFailure(const ServerSettings &server, const Refusal &refusal);

// Whether an SQLSTATE says the connection was lost (or the server is going away).
bool IsLostState(const QByteArray &state);

} // namespace engine
