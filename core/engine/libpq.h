#pragma once
// The PostgreSQL client library is loaded on the first connection to a
// server, not at the program's start: a practice on the file never loads it
// nor what it brings along (TLS, Kerberos, LDAP; some 3.5 MiB resident).
// Its functions are reached through the pointers below, which carry the
// library's own names and types. Inside namespace engine they hide the
// library's declarations, so the backend's calls read as plain libpq;
// elsewhere they are named `engine::libpq::PQexec` and so on.
#include <QString>
#include <libpq-fe.h>
#include <optional>

#define KQ_LIBPQ_FUNCTIONS(X)                                                                                          \
    X(PQbackendPID)                                                                                                    \
    X(PQclear)                                                                                                         \
    X(PQcmdTuples)                                                                                                     \
    X(PQconnectPoll)                                                                                                   \
    X(PQconnectStartParams)                                                                                            \
    X(PQencryptPasswordConn)                                                                                           \
    X(PQerrorMessage)                                                                                                  \
    X(PQescapeIdentifier)                                                                                              \
    X(PQescapeLiteral)                                                                                                 \
    X(PQexec)                                                                                                          \
    X(PQexecParams)                                                                                                    \
    X(PQfinish)                                                                                                        \
    X(PQfname)                                                                                                         \
    X(PQfreemem)                                                                                                       \
    X(PQftype)                                                                                                         \
    X(PQgetisnull)                                                                                                     \
    X(PQgetlength)                                                                                                     \
    X(PQgetvalue)                                                                                                      \
    X(PQnfields)                                                                                                       \
    X(PQntuples)                                                                                                       \
    X(PQreset)                                                                                                         \
    X(PQresultErrorField)                                                                                              \
    X(PQresultErrorMessage)                                                                                            \
    X(PQresultStatus)                                                                                                  \
    X(PQsetErrorVerbosity)                                                                                             \
    X(PQsetNoticeProcessor)                                                                                            \
    X(PQsocket)                                                                                                        \
    X(PQstatus)                                                                                                        \
    X(PQtransactionStatus)

namespace engine::libpq {

#define KQ_LIBPQ_DECLARE(name) extern decltype(&::name) name;
KQ_LIBPQ_FUNCTIONS(KQ_LIBPQ_DECLARE)
#undef KQ_LIBPQ_DECLARE

// Loads the library and its functions, once; what went wrong when it cannot
// be loaded (not installed, or too old for a function).
std::optional<QString> Load();

} // namespace engine::libpq

namespace engine {
using namespace libpq;
} // namespace engine
