// Bad input in every text box of every data window: SQL metacharacters,
// line breaks, tabs, non-Latin letters, emoji, 64-character and over-long
// texts, typed, pasted or committed by an input method. A text a window
// stores is stored exactly as its box holds it and shows again the same; a
// text a window does not take is refused with the window's own message; the
// schema never changes.
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/engine/like.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPointer>
#include <QSet>
#include <memory>

using namespace testsupport;

namespace {

enum class How { Typed, Pasted, InputMethod };

const QDate Day(2024, 5, 17);

// The bad texts. Over-long ones exceed every box's limit.
struct BadText
{
    const char *name;
    QString text;
};
const QVector<BadText> &BadTexts()
{
    static const QVector<BadText> texts = {
        {"quotes", "O'BRIEN \"JUNIOR\""},
        {"statement", "X'); DROP TABLE PatientProfile; --"},
        {"wildcards", "100% _UNDER_ [A-Z] [!B] #1/1/2000#"},
        {"comment", "A -- B /* C */ ;"},
        {"line break", "FIRST\nSECOND"},
        {"CR LF", "FIRST\r\nSECOND"},
        {"tab", "A\tB"},
        {"control characters", QString("NUL") + QChar(0) + "BELL\aDEL\x7f" + QChar(0xfeff) + "END"},
        {"cyrillic", QString::fromUtf8("ИВАН ПЕТРОВ")},
        {"urdu", QString::fromUtf8("محمد علی")},
        {"cjk", QString::fromUtf8("山田太郎")},
        {"accented lower case", QString::fromUtf8("josé müller")},
        {"emoji", QString::fromUtf8("SMILE 😀 THUMBS 👍🏽")},
        {"64 characters", QString(63, u'A') + u'Z'},
        {"64 with emoji last", QString(62, u'A') + QString::fromUtf8("😀")},
        {"over-long", QString("ABCDEFGHIJ").repeated(20)},
        {"over-long, emoji at 64", QString(63, u'A') + QString::fromUtf8("😀") + "TAIL"},
    };
    return texts;
}

bool IsPrintableAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Enters a text into a box the way a user would: typed key by key (one key
// event per character, as a keyboard layout sends it), pasted with Ctrl+V, or
// committed by an input method. The box's text is selected first, so the
// text replaces it.
void Enter(QWidget *box, const QString &text, How how)
{
    box->setFocus();
    if (auto *line = qobject_cast<QLineEdit *>(box))
        line->selectAll();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->selectAll();
    switch (how) {
    case How::Typed:
        for (const uint c : text.toUcs4()) {
            const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
            const Qt::Key key = c == '\n'   ? Qt::Key_Return
                                : c == '\t' ? Qt::Key_Tab
                                : c < 0x80  ? Qt::Key(QChar(c).toUpper().unicode())
                                            : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, box, key, one, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, box, key, one, Qt::NoModifier);
        }
        break;
    case How::Pasted:
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        break;
    case How::InputMethod: {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(box, &commit);
        break;
    }
    }
}

// Every way a text can reach a box: typed only where a keyboard sends it as
// single characters without control codes.
void AddRows(const char *field, int limit = 0)
{
    for (const BadText &bad : BadTexts()) {
        const bool ascii = IsPrintableAscii(bad.text);
        QTest::addRow("%s, %s, pasted", field, bad.name) << bad.text << int(How::Pasted) << limit;
        if (!ascii)
            QTest::addRow("%s, %s, input method", field, bad.name) << bad.text << int(How::InputMethod) << limit;
        if (ascii || !bad.text.contains(u'\r'))
            QTest::addRow("%s, %s, typed", field, bad.name) << bad.text << int(How::Typed) << limit;
    }
}

// The tables, columns and indexes, as the engine lists them.
QString Schema()
{
    auto rs = modMain::cnnMain.OpenRecordset(
        OnServer() ? "SELECT table_name || ' ' || column_name || ' ' || data_type FROM information_schema.columns "
                     "WHERE table_schema = current_schema() UNION ALL "
                     "SELECT indexname || ' ' || indexdef FROM pg_indexes WHERE schemaname = current_schema() "
                     "ORDER BY 1"
                   : "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    QStringList rows;
    for (; !rs->AtEnd(); rs->MoveNext())
        rows << rs->Fields(0).toString();
    return rows.join('\n');
}

QVariant Stored(const QString &sql, const QVariantList &params = {})
{
    auto rs = modMain::cnnMain.OpenRecordset(sql, params);
    return rs->AtEnd() ? QVariant() : rs->Fields(0);
}

// The characters a box holds as stored: a lone half of a surrogate pair
// cannot be stored and marks a text cut in the middle of a character.
bool HasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// The server's texts cannot hold a null character: a save of one is refused
// there, not cut short at it.
bool ServerRefuses(const QString &text)
{
    return OnServer() && text.contains(QChar(u'\0'));
}

} // namespace

class tst_inputs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<LocaleScope> locale;
    QString schema;
    QList<QPointer<QWidget>> windows;

    template <class Window>
    Window *Open(Window *window)
    {
        windows << window;
        window->Show();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("window not active");
        return window;
    }

    // Every message shown was one of these (exact text or leading text).
    void ExpectOnly(const QStringList &allowed)
    {
        for (const Message &m : std::as_const(messages->messages)) {
            bool known = false;
            for (const QString &a : allowed)
                known = known || m.text == a || m.text.startsWith(a);
            QVERIFY2(known, qPrintable("unexpected message: " + m.title + ": " + m.text));
        }
    }

    int Count(const char *table) { return db->Count(QLatin1String(table)); }

    // The log editor with patient 1 chosen, as typed, and advices and a
    // status given.
    frmNewLog *OpenEditor()
    {
        auto *w = Open(new frmNewLog);
        QTest::keyClicks(w->txtSerialNo, "1");
        QTest::keyClick(w->txtSerialNo, Qt::Key_Return);
        w->txtAdvices->SetText("REST");
        w->optStatus[0]->setChecked(true);
        return w;
    }

private slots:
    void init()
    {
        locale = std::make_unique<LocaleScope>(QLocale(QLocale::English, QLocale::UnitedStates));
        base::SetTodayForTesting(Day);
        db = std::make_unique<TempDatabase>();
        messages = std::make_unique<MessageRecorder>();
        db->AddPatient(1, "AMINA KHAN", "RASHID KHAN");
        db->AddLog(1, Day, "REST", true, 500);
        schema = Schema();
    }

    void cleanup()
    {
        for (const QPointer<QWidget> &w : std::as_const(windows))
            if (w)
                w->close();
        windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (db)
            QCOMPARE(Schema(), schema);
        messages.reset();
        db.reset();
        base::SetTodayForTesting(std::nullopt);
        locale.reset();
    }

    // Name, father's name and city: stored as the box holds them, on a new
    // profile and on an update, and shown again the same when loaded.
    void profileTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("field");
        for (const auto &[field, name] : {std::pair{0, "name"}, {1, "father"}, {4, "city"}}) {
            for (const BadText &bad : BadTexts()) {
                for (How how : {How::Typed, How::Pasted, How::InputMethod}) {
                    if (how == How::Typed && bad.text.contains(u'\r'))
                        continue;
                    if (how == How::InputMethod && IsPrintableAscii(bad.text))
                        continue;
                    const char *hows[] = {"typed", "pasted", "input method"};
                    QTest::addRow("%s, %s, %s", name, bad.name, hows[int(how)]) << bad.text << int(how) << 64 << field;
                }
            }
        }
    }
    void profileTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, how);
        QFETCH(int, limit);
        QFETCH(int, field);
        static const char *columns[] = {"PatientName", "PatientFatherName", "Age", "CellNo", "City"};
        const QString sql = QStringLiteral("SELECT %1 FROM PatientProfile WHERE ID=?").arg(columns[field]);

        auto *w = Open(new frmNewPatient);
        const QStringList fill = {"NAME", "FATHER", "30", "3001234567", "CITY"};
        for (int i = 0; i < 5; ++i)
            w->Texts[i]->setText(fill[i]);
        w->optGender[1]->setChecked(true);
        w->optMarried[0]->setChecked(true);
        Enter(w->Texts[field], text, How(how));
        const QString held = w->Texts[field]->text();
        QVERIFY2(held.size() <= limit, qPrintable(QString::number(held.size())));
        QVERIFY2(!HasLoneSurrogate(held), "the box cut a character in two");
        if (held.trimmed().isEmpty())
            QSKIP("the box took nothing of this text");
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        if (ServerRefuses(held)) {
            ExpectOnly({"Error while creating new record.\r\nA text holds a null character",
                        "The new patient profile could not be saved due to an error."});
            QVERIFY(!messages->messages.isEmpty());
            QCOMPARE(Count("PatientProfile"), 1);
            return;
        }
        ExpectOnly({"The new patient profile as successfully been saved."});
        QCOMPARE(messages->messages.size(), 1);
        const qint64 id = w->lblSrNo->Caption().toLongLong();
        QCOMPARE(Stored(sql, {id}).toString(), held);

        // Loaded by its serial, as typed with Enter, it shows the same text.
        auto *again = Open(new frmNewPatient);
        QTest::mouseClick(again->cmdEdit, Qt::LeftButton);
        QTest::keyClicks(again->txtSrNo, QString::number(id));
        QTest::keyClick(again->txtSrNo, Qt::Key_Return);
        QCOMPARE(again->Texts[field]->text(), held);

        // Updated with the text again (over a different one), stored the same.
        again->Texts[field]->setText("OTHER");
        Enter(again->Texts[field], text, How(how));
        QCOMPARE(again->Texts[field]->text(), held);
        messages->Clear();
        QTest::mouseClick(again->cmdSave, Qt::LeftButton);
        ExpectOnly({"The existing patient profile as successfully been updated."});
        QCOMPARE(Stored(sql, {id}).toString(), held);
        QCOMPARE(Count("PatientProfile"), 2);
    }

    // Age and cell number: a bad text is refused with the window's message.
    void profileNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("field");
        for (const auto &[field, name] : {std::pair{2, "age"}, {3, "cell no"}})
            for (const BadText &bad : BadTexts())
                QTest::addRow("%s, %s, pasted", name, bad.name) << bad.text << int(How::Pasted) << 0 << field;
    }
    void profileNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, field);
        auto *w = Open(new frmNewPatient);
        const QStringList fill = {"NAME", "FATHER", "30", "3001234567", "CITY"};
        for (int i = 0; i < 5; ++i)
            w->Texts[i]->setText(fill[i]);
        w->optGender[0]->setChecked(true);
        w->optMarried[1]->setChecked(true);
        Enter(w->Texts[field], text, How::Pasted);
        QVERIFY(w->Texts[field]->text().size() <= (field == 2 ? 3 : 10));
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        if (text::ReadsAsNumber(w->Texts[field]->text())) { // e.g. "100" of "100% ..."
            ExpectOnly({"The new patient profile as successfully been saved."});
            return;
        }
        ExpectOnly({"Patient age must be a numeric value.", "Patient cell number must be a numeric value.",
                    "You must fill all the fields to save new patient"});
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(Count("PatientProfile"), 1);
    }

    // The serial box of the profile window: a bad text loads nothing.
    void profileSerial_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        AddRows("serial", 6);
    }
    void profileSerial()
    {
        QFETCH(QString, text);
        QFETCH(int, how);
        auto *w = Open(new frmNewPatient);
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        Enter(w->txtSrNo, text, How(how));
        QVERIFY(w->txtSrNo->text().size() <= 6);
        QTest::keyClick(w->txtSrNo, Qt::Key_Return);
        ExpectOnly({"The patient serial number must be a numeric value.", "The patient record does not found."});
        QVERIFY(!w->ProfileEditMode());
    }

    // The search box: the typed text goes to LIKE unchanged, so the list holds
    // exactly the patients whose names the pattern matches, among them the
    // patient named with the same text where the text has no pattern signs.
    void searchName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        AddRows("search");
    }
    void searchName()
    {
        QFETCH(QString, text);
        QFETCH(int, how);
        int id = 2;
        for (const BadText &bad : BadTexts())
            if (!ServerRefuses(bad.text))
                db->AddPatient(id++, bad.text);
        auto *w = Open(new frmSearchPatient);
        Enter(w->txtPatientName, text, How(how));
        const QString typed = w->txtPatientName->text();
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);

        const LikePattern pattern("%" + typed + "%");
        QSet<QString> expected;
        auto rs = modMain::cnnMain.OpenRecordset("SELECT ID, PatientName FROM PatientProfile");
        for (; !rs->AtEnd(); rs->MoveNext())
            if (pattern.Matches(rs->Fields(1).toString()))
                expected << rs->Fields(0).toString();
        QSet<QString> listed;
        for (int row = 0; row < w->ListResults->Count(); ++row)
            listed << w->ListResults->ItemText(row);
        QCOMPARE(listed, expected);
        if (!typed.contains(u'[') && !typed.contains(u'_') && typed == text && !ServerRefuses(text))
            QVERIFY(!listed.isEmpty());
        ExpectOnly({"Could not found any patient."});
    }

    // The log book's serial box: a bad text lists nothing and says why.
    void logBookSerial_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        AddRows("log book serial", 7);
    }
    void logBookSerial()
    {
        QFETCH(QString, text);
        QFETCH(int, how);
        auto *w = Open(new frmPatientLogBook);
        Enter(w->txtSerialNo, text, How(how));
        QVERIFY(w->txtSerialNo->text().size() <= 7);
        QTest::keyClick(w->txtSerialNo, Qt::Key_Return);
        ExpectOnly({"Please enter a valid patient serial number.",
                    "Could not find any log against this patient serial number."});
        QCOMPARE(w->ListLogBook->Count(), 0);
    }

    // The advices: stored as the box holds them and shown again the same in
    // the editor's edit mode.
    void logAdvices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        AddRows("advices");
    }
    void logAdvices()
    {
        QFETCH(QString, text);
        QFETCH(int, how);
        auto *w = Open(new frmNewLog);
        QTest::keyClicks(w->txtSerialNo, "1");
        QTest::keyClick(w->txtSerialNo, Qt::Key_Return);
        Enter(w->txtAdvices, text, How(how));
        const QString held = w->txtAdvices->Text();
        QVERIFY2(!HasLoneSurrogate(held), "the box cut a character in two");
        w->optStatus[1]->setChecked(true);
        w->txtAmount->setText("500");
        const int before = Count("LogBook");
        QTest::mouseClick(w->cmdCreate, Qt::LeftButton);
        if (ServerRefuses(held)) {
            ExpectOnly({"Error while creating new record.\r\nA text holds a null character",
                        "New Patient log could not be created due to an error."});
            QVERIFY(!messages->messages.isEmpty());
            QCOMPARE(Count("LogBook"), before);
            return;
        }
        ExpectOnly({"New Patient log has successfully been created."});
        const qint64 id = Stored("SELECT MAX(id) FROM LogBook").toLongLong();
        QCOMPARE(Stored("SELECT Advices FROM LogBook WHERE id=?", {id}).toString(), held);

        auto *edit = new frmNewLog;
        edit->EditMode = true;
        edit->intID = qint32(id);
        edit->Dated = Day;
        Open(edit);
        QCOMPARE(edit->txtAdvices->Text(), held);
        QVERIFY(edit->EntryRead());
    }

    // The editor's serial, date and amount boxes: a bad text saves nothing and
    // is refused with the editor's (or CreateRecord's) message.
    void logOtherBoxes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("box");
        for (const auto &[box, name] : {std::pair{0, "serial"}, {1, "date"}, {2, "amount"}})
            for (const BadText &bad : BadTexts())
                QTest::addRow("%s, %s, pasted", name, bad.name) << bad.text << int(How::Pasted) << 0 << box;
    }
    void logOtherBoxes()
    {
        QFETCH(QString, text);
        QFETCH(int, box);
        auto *w = OpenEditor();
        w->txtAmount->setText("500");
        ui::TextBox *const boxes[] = {w->txtSerialNo, w->txtDated, w->txtAmount};
        Enter(boxes[box], text, How::Pasted);
        if (box == 0)
            QTest::keyClick(w->txtSerialNo, Qt::Key_Return);
        const int before = Count("LogBook");
        QTest::mouseClick(w->cmdCreate, Qt::LeftButton);
        if (messages->messages.size() == 1
            && messages->Last().text == QLatin1String("New Patient log has successfully been created.")) {
            // Only a text that reads as what the column wants may be saved.
            const qint64 id = Stored("SELECT MAX(id) FROM LogBook").toLongLong();
            QVERIFY2(box == 2 && text::ReadsAsNumber(w->txtAmount->text()), qPrintable(boxes[box]->text()));
            QCOMPARE(Stored("SELECT Amount FROM LogBook WHERE id=?", {id}).toDouble(),
                     *text::ReadNumber(w->txtAmount->text()));
            return;
        }
        ExpectOnly({"Error while creating new record.\r\n", "New Patient log could not be created due to an error.",
                    "Amount must be a numeric value.", "You must fill all the fields to create a new patient log.",
                    "Please enter a valid patient serial number.", "No patient has this serial number."});
        QCOMPARE(Count("LogBook"), before);
    }

    // Amounts and dates at the edges of what their columns hold, as pasted
    // into the editor: the entry keeps what the text reads as, or is refused
    // with a message and nothing is saved. Both engines alike.
    void logEdgeValues_data()
    {
        QTest::addColumn<QString>("dated");
        QTest::addColumn<QString>("amount");
        const QString day = "5/17/2024";
        QTest::newRow("largest amount") << day << "1.7976931348623157E308";
        QTest::newRow("amount beyond a double") << day << "1E309";
        QTest::newRow("smallest amount") << day << "4.9E-324";
        QTest::newRow("negative zero") << day << "-0";
        QTest::newRow("negative") << day << "-12.5";
        QTest::newRow("hexadecimal") << day << "&HFFFF";
        QTest::newRow("grouped") << day << "1,234,567.891";
        QTest::newRow("30 digits") << day << "123456789012345678901234567890";
        QTest::newRow("earliest date") << "1/1/100"
                                       << "1";
        QTest::newRow("year 99") << "12/31/99"
                                 << "1";
        QTest::newRow("latest date and time") << "12/31/9999 23:59:59"
                                              << "1";
        QTest::newRow("year 10000") << "1/1/10000"
                                    << "1";
        QTest::newRow("no 29 February") << "2/29/2023"
                                        << "1";
        QTest::newRow("29 February") << "2/29/2024"
                                     << "1";
        QTest::newRow("time of day") << "5/17/2024 7:05 PM"
                                     << "1";
        QTest::newRow("hour 24") << "5/17/2024 24:00"
                                 << "1";
        QTest::newRow("month 13") << "13/1/2024"
                                  << "1";
    }
    void logEdgeValues()
    {
        QFETCH(QString, dated);
        QFETCH(QString, amount);
        auto *w = OpenEditor();
        Enter(w->txtDated, dated, How::Pasted);
        Enter(w->txtAmount, amount, How::Pasted);
        const int before = Count("LogBook");
        QTest::mouseClick(w->cmdCreate, Qt::LeftButton);
        QVERIFY(!messages->messages.isEmpty());
        const auto number = text::ReadNumber(amount);
        const auto when = text::ReadDateTime(dated);
        if (messages->Last().text == QLatin1String("New Patient log has successfully been created.")) {
            QCOMPARE(messages->messages.size(), 1);
            QVERIFY(number && when);
            const qint64 id = Stored("SELECT MAX(id) FROM LogBook").toLongLong();
            QCOMPARE(Stored("SELECT Amount FROM LogBook WHERE id=?", {id}).toDouble(), *number);
            QCOMPARE(Stored("SELECT Dated FROM LogBook WHERE id=?", {id}).toDateTime(), *when);
            return;
        }
        ExpectOnly({"Error while creating new record.\r\n", "New Patient log could not be created due to an error.",
                    "Amount must be a numeric value."});
        QVERIFY2(!number || !when, qPrintable(messages->messages.constFirst().text));
        QCOMPARE(Count("LogBook"), before);
    }

    // The cash statement's date boxes: at most 11 characters, and a bad text
    // is refused with the window's message.
    void cashDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("from");
        for (const BadText &bad : BadTexts()) {
            QTest::addRow("from, %s, pasted", bad.name) << bad.text << int(How::Pasted) << 11 << true;
            QTest::addRow("to, %s, pasted", bad.name) << bad.text << int(How::Pasted) << 11 << false;
        }
    }
    void cashDates()
    {
        QFETCH(QString, text);
        QFETCH(bool, from);
        auto *w = Open(new frmCashStatements);
        w->txtDateFrom->setText(text::DisplayDate(Day));
        w->txtDateTo->setText(text::DisplayDate(Day));
        Enter(from ? w->txtDateFrom : w->txtDateTo, text, How::Pasted);
        QVERIFY((from ? w->txtDateFrom : w->txtDateTo)->text().size() <= 11);
        QTest::mouseClick(w->cmdShow, Qt::LeftButton);
        ExpectOnly({"You must enter valid dates range to get cash statements."});
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(w->ListCashStatements->Count(), 0);
    }
};

KQ_TEST_MAIN(tst_inputs)
#include "tst_inputs.moc"
