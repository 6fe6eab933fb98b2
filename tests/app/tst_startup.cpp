// Start-up: which password opens Main.mdb, when the user is asked, and when
// the typed password is remembered. The store and the prompt are stand-ins
// that record what start-up asked of them; the file is a real encrypted one.
#include "core/practice/modmain.h"
#include "opendatabase.h"
#include "passworddialog.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/common/input.h"
#include <QCheckBox>
#include <QDialog>
#include <QTimer>

namespace {

// Cases copies this value and the next while the program's static objects are set up. Within one
// file these are initialised in the order of their definitions, so both must stay above the table.
const QString Right = QString::fromLatin1(testsupport::Password);
const QString Wrong = QStringLiteral("not-the-password");

class RecordingStore : public startup::SecretStore
{
public:
    std::optional<QString> remembered;
    QString writeError;
    std::optional<QString> written;
    std::optional<QString> Read(const QString &) override { return remembered; }
    QString Write(const QString &, const QString &password) override
    {
        // A failing store keeps nothing, so "remembering failed" expects an empty written together
        // with the store's text in a message.
        if (writeError.isEmpty())
            written = password;
        return writeError;
    }
};

class ScriptedPrompt : public startup::PasswordPrompt
{
public:
    std::optional<startup::TypedPassword> answer; // nothing: the user cancels
    bool asked = false;
    std::optional<startup::TypedPassword> Ask(const QString &) override
    {
        asked = true;
        return answer;
    }
};

// Only NotUsed is tested for by the code: it leaves the input function unset. Line and Nothing
// both install one and differ through stdinLine alone.
enum class Stdin { NotUsed, Line, Nothing };

// One start: what each source of a password holds, then what must follow. In "stale remembered,
// typed" the store gives Wrong and the user types Right without the tick, so the file opens after
// one message and one question, and nothing is written.
struct Case
{
    const char *name;
    Stdin input;
    std::optional<QString> stdinLine;
    std::optional<QString> remembered;
    std::optional<startup::TypedPassword> typed;
    QString writeError;
    // Expected:
    bool opened;
    bool asked;
    std::optional<QString> written;
    QStringList messages; // a word of each message shown, in order
};

// Standard input goes before the other sources: with Wrong on it and Right in the store, the file
// stays closed and nobody is asked. A password is remembered only once it has opened the file, so
// Wrong typed with the tick set leaves written empty.
const Case Cases[] = {
    {"password on standard input", Stdin::Line, Right, Right, {}, {}, true, false, {}, {}},
    {"wrong password on standard input", Stdin::Line, Wrong, Right, {}, {}, false, false, {}, {"password"}},
    {"nothing on standard input", Stdin::Nothing, {}, Right, {}, {}, false, false, {}, {"standard input"}},
    {"remembered", Stdin::NotUsed, {}, Right, {}, {}, true, false, {}, {}},
    {"stale remembered, typed", Stdin::NotUsed, {}, Wrong, {{Right, false}}, {}, true, true, {}, {"no longer opens"}},
    {"stale remembered, typed and remembered", Stdin::NotUsed, {}, Wrong, {{Right, true}}, {}, true, true, Right, {"no longer opens"}},
    {"typed", Stdin::NotUsed, {}, {}, {{Right, false}}, {}, true, true, {}, {}},
    {"typed and remembered", Stdin::NotUsed, {}, {}, {{Right, true}}, {}, true, true, Right, {}},
    {"remembering failed",
     Stdin::NotUsed,
     {},
     {},
     {{Right, true}},
     "The store is locked.",
     true,
     true,
     {},
     {"could not be remembered: The store is locked."}},
    {"wrong password typed with remember ticked", Stdin::NotUsed, {}, {}, {{Wrong, true}}, {}, false, true, {}, {"password"}},
    {"cancelled", Stdin::NotUsed, {}, {}, {}, {}, false, true, {}, {}},
};

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void opensWithTheRightPassword_data()
    {
        // The column holds an index into Cases, so a Case need not pass through Qt's meta-type
        // system.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(Cases)); ++i)
            QTest::newRow(Cases[i].name) << i;
    }

    void opensWithTheRightPassword()
    {
        QFETCH(int, index);
        const Case &c = Cases[index];
        testsupport::TempDatabase db;
        // TempDatabase has opened the global connection; it must be closed again for IsOpen()
        // below to tell what OpenConnection() did.
        modMain::cnnMain.Close();
        testsupport::MessageRecorder recorder;
        RecordingStore store;
        store.remembered = c.remembered;
        store.writeError = c.writeError;
        ScriptedPrompt prompt;
        prompt.answer = c.typed;
        startup::PasswordInput input;
        // An unset function and one that returns nothing are different cases: the first lets
        // start-up go on to the store and the prompt, the second ends in the message about
        // standard input.
        if (c.input != Stdin::NotUsed)
            input = [&c] { return c.stdinLine; };

        const bool opened = startup::OpenConnection(db.Path(), store, prompt, input);

        QCOMPARE(opened, c.opened);
        QCOMPARE(modMain::cnnMain.IsOpen(), c.opened);
        QCOMPARE(prompt.asked, c.asked);
        QCOMPARE(store.written, c.written);
        // Compared before the loop, which indexes both lists: QCOMPARE leaves the function when
        // the sizes differ.
        QCOMPARE(recorder.messages.size(), c.messages.size());
        for (int i = 0; i < c.messages.size(); ++i)
            QVERIFY2(recorder.messages[i].text.contains(c.messages[i]), qPrintable(recorder.messages[i].text));
        // A query that succeeds shows that the key really decrypts the file; a new database has no
        // patients.
        if (opened)
            QCOMPARE(modMain::LookupValue("COUNT(*)", "PatientProfile"), QStringLiteral("0"));
        modMain::cnnMain.Close();
    }

    // A file that is missing, empty or an unencrypted database cannot take a
    // password: it is reported without asking for one or trying the store's.
    void noPasswordIsAskedForAFileThatCannotTakeOne_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::newRow("missing") << QByteArray();
        // Empty but not null, unlike the row above, so the test does create a file, of size 0.
        QTest::newRow("empty") << QByteArray("");
        // The length is given because the text holds a zero byte, at which a C string would end:
        // 16 bytes of SQLite header, 20 of text and the literal's closing zero make 37.
        QTest::newRow("unencrypted") << QByteArray("SQLite format 3\0 and then some pages", 37);
    }

    void noPasswordIsAskedForAFileThatCannotTakeOne()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("Main.mdb");
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        testsupport::MessageRecorder recorder;
        RecordingStore store;
        store.remembered = Right;
        ScriptedPrompt prompt;
        QVERIFY(!startup::OpenConnection(path, store, prompt));
        QVERIFY(!prompt.asked);
        QVERIFY(!modMain::cnnMain.IsOpen());
        QCOMPARE(recorder.messages.size(), 1);
    }

    // The tick in "Remember" survives the dialog's closing: the answer is read
    // after the dialog (and so the box) is hidden.
    void promptRemembersTheTick_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::newRow("ticked") << true;
        QTest::newRow("not ticked") << false;
    }

    void promptRemembersTheTick()
    {
        QFETCH(bool, tick);
        bool typed = false;
        // Queued before Ask() blocks. The dialog's own event loop then runs the lambda, at a time
        // when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            input::Type(dialog, QStringLiteral("pass word"));
            if (tick)
                input::ClickAt(dialog->findChild<QCheckBox *>());
            input::Click(dialog, Qt::Key_Return);
            typed = true;
        });
        DialogPrompt prompt;
        const auto answer = prompt.Ask(QStringLiteral("/clinic/Main.mdb"));
        // A QVERIFY that fails inside the lambda leaves only the lambda, so this flag shows
        // whether the typing ran to its end.
        QVERIFY(typed);
        QVERIFY(answer);
        QCOMPARE(answer->password, QStringLiteral("pass word"));
        QCOMPARE(answer->remember, tick);
    }

    void promptCancelledGivesNothing()
    {
        QTimer::singleShot(0, [] {
            auto *dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // Something is typed before Escape, so that a dialog that wrongly accepted its text
            // would give an answer and fail the test.
            input::Type(dialog, QStringLiteral("typed"));
            input::Click(dialog, Qt::Key_Escape);
        });
        DialogPrompt prompt;
        QVERIFY(!prompt.Ask(QStringLiteral("/clinic/Main.mdb")));
    }
};

KQ_TEST_MAIN(tst_Startup)
#include "tst_startup.moc"
