#pragma once
#include "core/engine/engine.h"
#include <QStringList>

// The test server's settings as a child program's arguments and back, for
// the programs the tests start as a second workstation: host, port,
// database, user, schema, root certificate (the password goes on stdin).
namespace serverargs {

constexpr int Count = 6;

inline QStringList ToArgs(const engine::ServerSettings &server)
{
    return {server.host, QString::number(server.port), server.database, server.user, server.schema, server.sslRootCert};
}

// The settings from args[first] on; the caller checks that there are Count.
inline engine::ServerSettings FromArgs(const QStringList &args, int first)
{
    engine::ServerSettings server;
    server.host = args[first];
    server.port = args[first + 1].toInt();
    server.database = args[first + 2];
    server.user = args[first + 3];
    server.schema = args[first + 4];
    server.sslRootCert = args[first + 5];
    return server;
}

} // namespace serverargs
