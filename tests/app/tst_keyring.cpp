// The remembered password in a real Secret Service (scripts/test starts a
// throwaway GNOME Keyring for it): the store itself, and the program that
// remembers the typed password and opens without a prompt at the next start.
#include "core/engine/engine.h"
#include "core/base/paths.h"
#include "core/base/names.h"
#include "core/practice/settings.h"
#include "secrets/passwordstore.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Skips when no store answers, unless the run promised one.
#define REQUIRE_STORE(error)                                                                                           \
    do {                                                                                                               \
        if (!(error).isEmpty()) {                                                                                      \
            if (qEnvironmentVariableIsSet("KQ_REQUIRE_KEYRING"))                                                       \
                QFAIL(qPrintable("The secret store did not answer: " + (error)));                                      \
            QSKIP(qPrintable("No secret store on the session bus: " + (error)));                                       \
        }                                                                                                              \
    } while (false)

struct Run
{
    int exitCode = -1;
    QString errors;
    bool prompted() const { return errors.contains(QStringLiteral("prompted")); }
};

Run Start(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("KQ_TYPED_PASSWORD", testsupport::Password);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.errors = "did not end: " + QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The tool's command as a message gives it, run with this build's tool.
Run RunToolCommand(const QString &command)
{
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.value(0) != base::ToolName())
        return {-1, "not a command of the tool: " + command};
    arguments.removeFirst();
    return Start(QStringLiteral(KQ_ADMIN), arguments);
}

} // namespace

class tst_Keyring : public QObject
{
    Q_OBJECT

private slots:
    void storesReadsReplacesAndForgets()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Main.mdb");
        QCOMPARE(secrets::ReadPassword(path), std::nullopt);
        REQUIRE_STORE(secrets::WritePassword(path, "first password"));
        QCOMPARE(secrets::ReadPassword(path), QStringLiteral("first password"));
        // Another file's password is kept apart.
        const QString other = dir.filePath("Other.mdb");
        QCOMPARE(secrets::WritePassword(other, "other password"), QString());
        QCOMPARE(secrets::WritePassword(path, "second password, ünïcode"), QString());
        QCOMPARE(secrets::ReadPassword(path), QStringLiteral("second password, ünïcode"));
        QCOMPARE(secrets::DeletePassword(path), QString());
        QCOMPARE(secrets::ReadPassword(path), std::nullopt);
        QCOMPARE(secrets::DeletePassword(path), QString()); // nothing kept: still no error
        QCOMPARE(secrets::ReadPassword(other), QStringLiteral("other password"));
        QCOMPARE(secrets::DeletePassword(other), QString());
    }

    // Typed once with "Remember" ticked, the password opens the program at the
    // next start without a prompt; forget-password brings the prompt back.
    void rememberedPasswordOpensTheNextStart()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("quorvane");
        const QString path = dir.filePath("Main.mdb");
        QVERIFY(QFile::copy(QStringLiteral(KQ_TYPIST), program));
        engine::CreateDatabaseFile(path, testsupport::Password);
        REQUIRE_STORE(secrets::DeletePassword(path));
        const QStringList arguments{"--exit-when-shown", "--messages-to-stderr"};

        Run first = Start(program, arguments);
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.prompted(), qPrintable(first.errors));
        QCOMPARE(secrets::ReadPassword(path), QString::fromLatin1(testsupport::Password));

        Run second = Start(program, arguments);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(!second.prompted(), qPrintable(second.errors));

        Run forget = RunToolCommand(base::ForgetPasswordCommand(path));
        QCOMPARE(forget.exitCode, 0);
        QCOMPARE(secrets::ReadPassword(path), std::nullopt);

        Run third = Start(program, arguments);
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(third.prompted(), qPrintable(third.errors));
        QCOMPARE(secrets::DeletePassword(path), QString());
    }

    // The command a stale server password's message gives forgets the
    // server's password (kept under its own name), and only that one.
    void forgetPasswordForgetsTheServersPassword()
    {
        QTemporaryDir dir;
        const QString settings = base::SettingsPath(dir.path()); // a space in its name
        QFile ini(settings);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Database]\nEngine=PostgreSQL\nHost=db.practice.lan\nPort=5433\nDatabase=practice\n"
                  "User=reception\nSslRootCert=ca.crt\n");
        ini.close();
        const QString key = settings::ServerKey(*settings::DatabaseServer(dir.path()));
        QCOMPARE(key, QStringLiteral("postgresql://reception@db.practice.lan:5433/practice"));
        const QString file = dir.filePath("Main.mdb");
        REQUIRE_STORE(secrets::WritePassword(key, "server password"));
        QCOMPARE(secrets::WritePassword(file, "file password"), QString());

        Run forget = RunToolCommand(base::ForgetServerPasswordCommand(settings));
        QVERIFY2(forget.exitCode == 0, qPrintable(forget.errors));
        QCOMPARE(secrets::ReadPassword(key), std::nullopt);
        QCOMPARE(secrets::ReadPassword(file), QStringLiteral("file password"));
        QCOMPARE(secrets::DeletePassword(file), QString());
    }
};

KQ_TEST_MAIN(tst_Keyring)
#include "tst_keyring.moc"
