// Start-up on a server: the password remembered under the server, database
// and user, and a server out of reach told once, naming it, with nothing
// opened. Runs on the PostgreSQL test server only.
#include "core/practice/modmain.h"
#include "core/practice/settings.h"
#include "core/engine/engine.h"
#include "opendatabase.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"

namespace {

// Gives the same remembered password whatever the key, so a wrong key never shows as a failed
// read; only the recorded list of keys tells.
class RecordingStore : public startup::SecretStore
{
public:
    std::optional<QString> remembered;
    QStringList keys; // every key read or written
    std::optional<QString> Read(const QString &key) override
    {
        keys << key;
        return remembered;
    }
    QString Write(const QString &key, const QString &) override
    {
        // The password itself is not recorded here; the empty text returned below reports a
        // successful write.
        keys << key;
        return {};
    }
};

class ScriptedPrompt : public startup::PasswordPrompt
{
public:
    std::optional<startup::TypedPassword> answer;
    QStringList asked;
    std::optional<startup::TypedPassword> Ask(const QString &shown) override
    {
        asked << shown;
        return answer;
    }
};

} // namespace

class tst_ServerStartup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each row of a data-driven one;
    // a skip here skips that run's body too.
    void init()
    {
        if (!testsupport::OnServer())
            QSKIP("runs on the PostgreSQL server only");
        db = std::make_unique<testsupport::TempDatabase>();
        // TempDatabase leaves the program's global connection open, so it is closed after that
        // line. Otherwise IsOpen() would be true before start-up had done anything.
        modMain::cnnMain.Close();
    }
    void cleanup() { db.reset(); }

    void opensWithThePasswordRememberedForThatServerDatabaseAndUser()
    {
        const engine::ServerSettings &server = testsupport::server::Program();
        RecordingStore store;
        store.remembered = testsupport::server::ProgramPassword();
        ScriptedPrompt prompt;
        testsupport::MessageRecorder messages;
        QVERIFY(startup::OpenServerConnection(server, store, prompt));
        QVERIFY(modMain::cnnMain.IsOpen());
        QVERIFY(modMain::cnnMain.OnServer());
        // One key means one read and no write: a remembered password that opens the server is not
        // stored again.
        QCOMPARE(store.keys, QStringList{settings::ServerKey(server)});
        QVERIFY(prompt.asked.isEmpty());
        QVERIFY(messages.messages.isEmpty());
    }

    void typedAndRememberedUnderTheServersName()
    {
        const engine::ServerSettings &server = testsupport::server::Program();
        RecordingStore store;
        ScriptedPrompt prompt;
        prompt.answer = startup::TypedPassword{testsupport::server::ProgramPassword(), true};
        testsupport::MessageRecorder messages;
        QVERIFY(startup::OpenServerConnection(server, store, prompt));
        QCOMPARE(prompt.asked, QStringList{server.user + "@" + server.Shown()});
        // The same key twice: first the read that found nothing, then the write of the typed
        // password, since the answer's second field (remember) is true.
        QCOMPARE(store.keys, (QStringList{settings::ServerKey(server), settings::ServerKey(server)}));
    }

    // A stale remembered password: the message gives the tool's command that
    // forgets it, naming the settings file the server was read from.
    void aStaleRememberedPasswordSaysHowToForgetIt()
    {
        const engine::ServerSettings &server = testsupport::server::Program();
        RecordingStore store;
        store.remembered = QStringLiteral("no-longer-the-password");
        ScriptedPrompt prompt;
        prompt.answer = startup::TypedPassword{testsupport::server::ProgramPassword(), false};
        testsupport::MessageRecorder messages;
        // The space in the file name makes the quotes in the expected command matter: without them
        // a shell would split the path into two arguments.
        const QString settings = QStringLiteral("/srv/practice/Kestrune Quorvane.ini");
        QVERIFY(startup::OpenServerConnection(server, store, prompt, {}, settings));
        QVERIFY(modMain::cnnMain.IsOpen());
        QCOMPARE(messages.messages.size(), 1);
        const QString text = messages.Last().text;
        QVERIFY2(text.contains("no longer opens " + server.user + "@" + server.Shown()), qPrintable(text));
        // The command must be the very end of the message, without even a full stop that a user
        // would copy along with it.
        QVERIFY2(text.endsWith("run: quorvane-admin forget-password --settings \"" + settings + "\""), qPrintable(text));
    }

    void aServerOutOfReachIsOneMessageNamingIt()
    {
        engine::ServerSettings server = testsupport::server::Program();
        // The test counts on nothing listening on port 1 of that host, so the connection fails
        // before a password plays a part.
        server.port = 1;
        RecordingStore store;
        // The right password is remembered, which leaves the port as the only thing wrong.
        store.remembered = testsupport::server::ProgramPassword();
        ScriptedPrompt prompt;
        testsupport::MessageRecorder messages;
        QVERIFY(!startup::OpenServerConnection(server, store, prompt));
        QVERIFY(!modMain::cnnMain.IsOpen());
        QVERIFY2(prompt.asked.isEmpty(), "a password is not the problem");
        QCOMPARE(messages.messages.size(), 1);
        QVERIFY2(messages.Last().text.contains(server.Shown()), qPrintable(messages.Last().text));
        QVERIFY2(messages.Last().text.contains("cannot be reached"), qPrintable(messages.Last().text));
    }

    // With no password remembered, a server that cannot take one is told
    // before the password is asked, in its own words.
    void aServerThatCannotBeOpenedIsToldBeforeThePasswordIsAsked_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("says");
        const engine::ServerSettings &server = testsupport::server::Program();
        QTest::newRow("down") << 1 << server.host << "cannot be reached";
        // This row needs a server that answers on the loopback address with a certificate that
        // does not carry that address. The port is right, so the failure comes from the check of
        // the name and not from the network.
        QTest::newRow("name not on the certificate") << server.port << "127.0.0.1"
                                                     << "could not be trusted";
    }
    void aServerThatCannotBeOpenedIsToldBeforeThePasswordIsAsked()
    {
        QFETCH(int, port);
        QFETCH(QString, host);
        QFETCH(QString, says);
        engine::ServerSettings server = testsupport::server::Program();
        server.port = port;
        server.host = host;
        RecordingStore store;
        ScriptedPrompt prompt;
        // The right password stands ready in the prompt. A start-up that asked first would still
        // end in the same failure, so only the empty list of questions below proves the order.
        prompt.answer = startup::TypedPassword{testsupport::server::ProgramPassword(), false};
        testsupport::MessageRecorder messages;
        QVERIFY(!startup::OpenServerConnection(server, store, prompt));
        QVERIFY(!modMain::cnnMain.IsOpen());
        QVERIFY(prompt.asked.isEmpty());
        QCOMPARE(messages.messages.size(), 1);
        QVERIFY2(messages.Last().text.contains(says), qPrintable(messages.Last().text));
    }

    // Settings that allow less than verify-full are told once at each start.
    void aWeakerCheckAllowedIsToldOnce()
    {
        engine::ServerSettings server = testsupport::server::Program();
        server.sslMode = "require";
        // The mode names the weaker check and this flag permits it; the test sets both.
        server.weakerSslAllowed = true;
        RecordingStore store;
        store.remembered = testsupport::server::ProgramPassword();
        ScriptedPrompt prompt;
        testsupport::MessageRecorder messages;
        QVERIFY(startup::OpenServerConnection(server, store, prompt));
        // The weaker check is a notice and no refusal: the connection opens, and the notice is the
        // only message.
        QCOMPARE(messages.messages.size(), 1);
        QVERIFY2(messages.Last().text.contains("SslMode=require does not check the server's certificate against its "
                                               "name; verify-full does."),
                 qPrintable(messages.Last().text));
    }

private:
    // Made anew by init() and dropped by cleanup(). It stays null when init() skips, and reset()
    // on a null pointer does nothing.
    std::unique_ptr<testsupport::TempDatabase> db;
};

KQ_TEST_MAIN(tst_ServerStartup)
#include "tst_serverstartup.moc"
