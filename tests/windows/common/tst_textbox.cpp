/*
 * Types, pastes and clicks into text boxes in a shown window and compares their text, selection
 * and clipboard with the expected result. Most tests build a Form of three boxes, set options on
 * the middle one, show the window, give the box the focus and then send input. The line the tests
 * draw is between typed characters, which are upper-cased and limited, pasted text, which is
 * limited but keeps its case, and text set by the program, which is left as it is. The clipboard
 * is shared by the whole process, so tests that paste fill it themselves beforehand.
 */
#include "input.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/common/textbox.h"
#include "windows/common/multilinetextbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/events.h"
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <memory>

using namespace ui;

// Text boxes: select-all on focus, the upper-case filter, MaxLength, and the
// multi-line box, all driven with real key and mouse events.
class TextBoxTest : public QObject
{
    Q_OBJECT

    struct Form
    {
        // Must stay the first member: members are initialised in order of declaration, and the
        // boxes below need the window as parent. The window owns them, so the raw pointers are
        // valid only as long as the Form. The order of the boxes is also their tab order, with one
        // neighbour on either side of box.
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        TextBox *before = input::Add<TextBox>(window.get());
        TextBox *box = input::Add<TextBox>(window.get());
        TextBox *after = input::Add<TextBox>(window.get());
    };

    // Only fills the clipboard. The box changes when the test then sends Ctrl+V or Shift+Insert or
    // uses the menu.
    static void Paste(const QString &text) { QGuiApplication::clipboard()->setText(text); }

private slots:
    void selectAllOnFocus_data();
    void selectAllOnFocus();
    void noSelectAllWithoutIt();
    void emptyBoxShowsCaretAtStart();

    void upperCaseFilter_data();
    void upperCaseFilter();
    void upperCaseFollowsLocale();
    void pasteAndProgramTextKeepCase();
    void controlKeysStillWork_data();
    void controlKeysStillWork();

    void maxLength_data();
    void maxLength();
    void contextMenuPasteIsCut();

    void multiLineBox();
    void altLetterNoControlOwnsTypesNothing();
};

// ------------------------------------------------------- select-all

void TextBoxTest::selectAllOnFocus_data()
{
    // Names the way the focus reaches the box. A new value needs its own branch in the test, since
    // anything unknown runs as "program".
    QTest::addColumn<QString>("how");
    QTest::newRow("tab") << "tab";
    QTest::newRow("shift+tab") << "backtab";
    QTest::newRow("mouse click") << "mouse";
    QTest::newRow("SetFocus") << "program";
}

void TextBoxTest::selectAllOnFocus()
{
    QFETCH(QString, how);
    Form f;
    f.box->SetSelectAllOnFocus(true);
    f.box->setText("SMITH");
    // The caret is put in the middle without a selection, so a full selection found later can only
    // come from the focus change.
    f.box->setCursorPosition(2);
    QVERIFY(input::ShowActive(f.window.get()));

    if (how == "tab") {
        SetFocus(f.before);
        input::Click(f.before, Qt::Key_Tab);
    } else if (how == "backtab") {
        SetFocus(f.after);
        input::Click(f.after, Qt::Key_Backtab, Qt::ShiftModifier);
    } else if (how == "mouse") {
        SetFocus(f.before);
        // The hard case: a mouse press normally places the caret and drops the selection right
        // after the focus arrives, yet the whole text must still be selected when the click is
        // over.
        QTest::mouseClick(f.box, Qt::LeftButton, {}, QPoint(f.box->width() / 2, f.box->height() / 2));
    } else {
        SetFocus(f.before);
        QVERIFY(SetFocus(f.box));
    }
    // Runs whatever the focus change or the click left in the event queue, so that the final state
    // is checked and not one in between.
    QCoreApplication::processEvents();
    QVERIFY(f.box->hasFocus());
    QCOMPARE(f.box->selectionStart(), 0);
    QCOMPARE(f.box->selectedText(), QString("SMITH"));

    // The next typed character replaces the whole text.
    input::Type(f.box, "J");
    // The filter is off in this test, so only the replacement counts: "SMITH" is gone and "J" is
    // all that remains.
    QCOMPARE(f.box->text(), QString("J"));
}

// Qt's own line edit selects its whole text when Tab brings the focus. A box without the option
// must not, and must keep its caret: at position 4 of "1234", a typed 5 gives "12345", where a
// selection would have left just "5".
void TextBoxTest::noSelectAllWithoutIt()
{
    Form f;
    f.box->setText("1234");
    f.box->setCursorPosition(4);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.before);
    input::Click(f.before, Qt::Key_Tab);
    QVERIFY(f.box->hasFocus());
    QVERIFY(!f.box->hasSelectedText());
    input::Type(f.box, "5");
    QCOMPARE(f.box->text(), QString("12345"));
}

// With nothing to select, selecting all must leave no selection, with the caret at 0.
void TextBoxTest::emptyBoxShowsCaretAtStart()
{
    Form f;
    f.box->SetSelectAllOnFocus(true);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.before);
    input::Click(f.before, Qt::Key_Tab);
    QVERIFY(!f.box->hasSelectedText());
    QCOMPARE(f.box->cursorPosition(), 0);
}

// ------------------------------------------------- upper-case filter

void TextBoxTest::upperCaseFilter_data()
{
    // Each row types into an empty box. The filter column also allows a row that proves letters
    // are left alone when the option is off.
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("letters") << true << "abc"
                             << "ABC";
    QTest::newRow("digits pass, letters rise") << true << "12a"
                                               << "12A";
    QTest::newRow("space and punctuation") << true << "a b-c.d, e/f"
                                           << "A B-C.D, E/F";
    QTest::newRow("capitals unchanged") << true << "MacKay"
                                        << "MACKAY";
    // Upper-casing has to go beyond ASCII. fromUtf8 makes the decoding of these literals explicit.
    QTest::newRow("accented letters") << true << QString::fromUtf8("éçñü") << QString::fromUtf8("ÉÇÑÜ");
    // The upper-case form of ß is two letters: the letter stays as it is.
    QTest::newRow("no single upper-case form") << true << QString::fromUtf8("straße") << QString::fromUtf8("STRAßE");
    QTest::newRow("without the filter") << false << "abc"
                                        << "abc";
}

void TextBoxTest::upperCaseFilter()
{
    QFETCH(bool, filter);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // The filter follows the current locale, so the locale is fixed to keep the expected texts
    // from depending on the machine; under Turkish rules an i would not become a plain I.
    testsupport::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Form f;
    f.box->SetUpperCaseFilter(filter);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.box);
    input::Type(f.box, typed);
    QCOMPARE(f.box->text(), expected);
}

void TextBoxTest::upperCaseFollowsLocale()
{
    testsupport::LocaleScope locale(QLocale(QLocale::Turkish, QLocale::Turkey));
    if (QLocale().toUpper("i") != QString(QChar(0x130)))
        QSKIP("this Qt has no locale-aware upper-casing");
    Form f;
    f.box->SetUpperCaseFilter(true);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.box);
    input::Type(f.box, "i");
    QCOMPARE(f.box->text(), QString(QChar(0x130)));
}

void TextBoxTest::pasteAndProgramTextKeepCase()
{
    Form f;
    f.box->SetUpperCaseFilter(true);
    QVERIFY(input::ShowActive(f.window.get()));
    // The filter is already on, so this shows that it does not touch text coming from the program.
    f.box->setText("set by program");
    QCOMPARE(f.box->text(), QString("set by program"));

    f.box->clear();
    SetFocus(f.box);
    // Typed, pasted and typed again in one text: "ab " becomes "AB ", the paste keeps its lower
    // case, and the z after it becomes "Z" without the pasted part being changed along with it.
    input::Type(f.box, "ab ");
    Paste("pasted lower");
    input::Click(f.box, Qt::Key_V, Qt::ControlModifier);
    input::Type(f.box, "z");
    QCOMPARE(f.box->text(), QString("AB pasted lowerZ"));
}

void TextBoxTest::controlKeysStillWork_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedClipboard");
    // Keys: B = Backspace, A/C/X/V/Z = Ctrl+letter, I = Shift+Insert, H = Home,
    // lower case = typed.
    QTest::newRow("backspace") << "B"
                               << "ABCD"
                               << "before";
    QTest::newRow("ctrl+a then type") << "Aq"
                                      << "Q"
                                      << "before";
    QTest::newRow("ctrl+c") << "AC"
                            << "ABCDE"
                            << "ABCDE";
    QTest::newRow("ctrl+x") << "AX"
                            << ""
                            << "ABCDE";
    // The cut text comes back whole because it was already in capitals when it was typed.
    QTest::newRow("ctrl+x then ctrl+v") << "AXV"
                                        << "ABCDE"
                                        << "ABCDE";
    // Undo brings the text back but leaves the clipboard alone, so the cut text is expected in
    // both places.
    QTest::newRow("ctrl+z undoes a cut") << "AXZ"
                                         << "ABCDE"
                                         << "ABCDE";
    // The paste replaces the selected five letters. "before" has six, exactly the limit, so
    // nothing is cut off, and it stays in lower case because it was not typed.
    QTest::newRow("shift+insert pastes") << "AI"
                                         << "before"
                                         << "before";
    // The box holds five of six characters, so there is room for this one, and it must go in at
    // the front.
    QTest::newRow("home then type") << "Hx"
                                    << "XABCDE"
                                    << "before";
}

void TextBoxTest::controlKeysStillWork()
{
    QFETCH(QString, keys);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedClipboard);
    Form f;
    f.box->SetUpperCaseFilter(true);
    // One more than the five letters typed below, so that the limit is active in each row without
    // blocking the single character some rows add.
    f.box->SetTypingLimit(6);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.box);
    input::Type(f.box, "abcde");
    // Set after the typing, so a row that copies or cuts nothing must still find "before" on the
    // clipboard.
    Paste("before");
    // Capitals are commands and anything else is typed, so a row cannot type a capital that has a
    // case here; "Hx" is Home followed by the letter x.
    for (const QChar k : keys) {
        switch (k.unicode()) {
        case 'B': input::Click(f.box, Qt::Key_Backspace); break;
        case 'H': input::Click(f.box, Qt::Key_Home); break;
        case 'A': input::Click(f.box, Qt::Key_A, Qt::ControlModifier); break;
        case 'C': input::Click(f.box, Qt::Key_C, Qt::ControlModifier); break;
        case 'X': input::Click(f.box, Qt::Key_X, Qt::ControlModifier); break;
        case 'V': input::Click(f.box, Qt::Key_V, Qt::ControlModifier); break;
        case 'Z': input::Click(f.box, Qt::Key_Z, Qt::ControlModifier); break;
        case 'I': input::Click(f.box, Qt::Key_Insert, Qt::ShiftModifier); break;
        default: input::Type(f.box, QString(k));
        }
    }
    QCOMPARE(f.box->text(), expectedText);
    QCOMPARE(QGuiApplication::clipboard()->text(), expectedClipboard);
}

// ------------------------------------------------------- MaxLength

void TextBoxTest::maxLength_data()
{
    // A limit of 0 means no limit, as the last row shows with all 26 letters.
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("programText");
    QTest::addColumn<QString>("actions"); // t:<typed> p:<pasted> s:select all b:backspace
    QTest::addColumn<QString>("expected");
    QTest::newRow("typing stops at the limit") << 3 << ""
                                               << "t:abcdef"
                                               << "abc";
    QTest::newRow("typing over a selection") << 3 << "abc"
                                             << "s|t:xy"
                                             << "xy";
    QTest::newRow("program text is never cut") << 3 << "a much longer text"
                                               << ""
                                               << "a much longer text";
    // The program may set six characters despite a limit of 3. Such a text takes no more typing
    // but is not shortened either, and the next row shows that Backspace still works on it.
    QTest::newRow("no typing into a text past the limit") << 3 << "abcdef"
                                                          << "t:x"
                                                          << "abcdef";
    QTest::newRow("but deleting works") << 3 << "abcdef"
                                        << "b"
                                        << "abcde";
    // The room is 6 - 4 = 2 characters, so of "wxyz" only "wx" goes in.
    QTest::newRow("paste is cut to the room left") << 6 << "abcd"
                                                   << "p:wxyz"
                                                   << "abcdwx";
    // The selected text counts as room, because the paste replaces it: 3 - 3 + 3 = 3 characters
    // fit, and "wxyz" is cut to "wxy".
    QTest::newRow("paste over a selection") << 3 << "abc"
                                            << "s|p:wxyz"
                                            << "wxy";
    QTest::newRow("paste into a full box") << 3 << "abc"
                                           << "p:xyz"
                                           << "abc";
    QTest::newRow("no limit") << 0 << ""
                              << "t:abcdefghij|p:klmnopqrstuvwxyz"
                              << "abcdefghijklmnopqrstuvwxyz";
}

void TextBoxTest::maxLength()
{
    QFETCH(int, maxLength);
    QFETCH(QString, programText);
    QFETCH(QString, actions);
    QFETCH(QString, expected);
    Form f;
    f.box->SetTypingLimit(maxLength);
    QCOMPARE(f.box->TypingLimit(), maxLength);
    // Set after the limit, since the point of some rows is that the limit does not cut it.
    f.box->setText(programText);
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.box);
    // Puts the caret behind the text without selecting, so that typing and pasting add to the end
    // whatever the focus change did to the caret.
    f.box->end(false);
    // Actions run from left to right, separated by a bar, which therefore cannot be part of a
    // typed or pasted text. mid(2) drops the "t:" or "p:" in front.
    for (const QString &action : actions.split('|', Qt::SkipEmptyParts)) {
        if (action == "s")
            input::Click(f.box, Qt::Key_A, Qt::ControlModifier);
        else if (action == "b")
            input::Click(f.box, Qt::Key_Backspace);
        else if (action.startsWith("t:"))
            input::Type(f.box, action.mid(2));
        else if (action.startsWith("p:")) {
            Paste(action.mid(2));
            input::Click(f.box, Qt::Key_V, Qt::ControlModifier);
        }
    }
    QCOMPARE(f.box->text(), expected);
}

// Pasting from the menu involves no key press, so a limit enforced only where keys are handled
// would miss it.
void TextBoxTest::contextMenuPasteIsCut()
{
    Form f;
    f.box->SetTypingLimit(4);
    f.box->SetUpperCaseFilter(true);
    f.box->setText("ab");
    QVERIFY(input::ShowActive(f.window.get()));
    SetFocus(f.box);
    f.box->end(false);
    // The clipboard has to be filled before the menu opens: Qt disables Paste when there is
    // nothing to paste, and triggering a disabled action does nothing.
    Paste("cdef");
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), f.box->mapToGlobal(QPoint(5, 5)));
    // This relies on the box showing its menu without waiting for it to close. With a blocking
    // menu, sendEvent would not return and the lines below would not be reached.
    QCoreApplication::sendEvent(f.box, &menuEvent);
    QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *paste = nullptr;
    // Only the start of the caption is compared, since Qt may add the shortcut's name behind it.
    for (QAction *action : menu->actions())
        if (action->text().startsWith("&Paste"))
            paste = action;
    QVERIFY(paste);
    paste->trigger();
    menu->close();
    // The limit leaves 4 - 2 = 2 characters, so "cd" goes in and "ef" is dropped. It is still
    // lower case with the filter on, as with any other paste.
    QCOMPARE(f.box->text(), QString("abcd"));
}

// -------------------------------------------------- multi-line box

// Alt with a letter that is no control's access key does nothing in a box;
// a letter a button owns still presses the button.
void TextBoxTest::altLetterNoControlOwnsTypesNothing()
{
    QWidget window;
    auto *box = input::Add<TextBox>(&window);
    auto *advices = input::Add<MultiLineTextBox>(&window);
    auto *button = input::Add<CommandButton>(&window, QString("&Save"));
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    QVERIFY(input::ShowActive(&window));
    // Both kinds of box go through the same keys. The casts give the list a single element type.
    for (QWidget *target : {static_cast<QWidget *>(box), static_cast<QWidget *>(advices)}) {
        SetFocus(target);
        input::Type(target, "ab");
        input::Click(target, Qt::Key_Q, Qt::AltModifier);
        input::Click(target, Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier);
        // Save owns this letter, so the button is pressed and may take the focus from the box.
        // Without the SetFocus that follows, the "c" could go astray.
        input::Click(target, Qt::Key_S, Qt::AltModifier);
        SetFocus(target);
        input::Type(target, "c");
    }
    QCOMPARE(box->text(), QString("abc"));
    QCOMPARE(advices->Text(), QString("abc"));
    // One press for each box, both from Alt+S. Alt+Q, with or without Shift, must neither press
    // the button nor leave a q in the text.
    QCOMPARE(pressed, 2);
}

void TextBoxTest::multiLineBox()
{
    QWidget window;
    auto *advices = input::Add<MultiLineTextBox>(&window);
    auto *next = input::Add<TextBox>(&window);
    advices->SetUpperCaseFilter(true);
    QVERIFY(input::ShowActive(&window));
    SetFocus(advices);

    input::Type(advices, "take rest");
    // Unlike in a single-line box, Enter is part of the text here and shows up as "\n" in Text().
    input::Click(advices, Qt::Key_Return);
    input::Type(advices, "twice daily");
    // The filter works as in the single-line box: both typed lines are in capitals, while the
    // pasted words keep their lower case.
    Paste(" (as needed)");
    input::Click(advices, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(advices->Text(), QString("TAKE REST\nTWICE DAILY (as needed)"));

    // Takes away only the closing bracket, so the text now ends in "needed".
    input::Click(advices, Qt::Key_Backspace);
    QVERIFY(advices->Text().endsWith("needed"));

    // Tab leaves the box instead of inserting a tab.
    input::Click(advices, Qt::Key_Tab);
    // next was added right after the box, which makes it the following stop in the tab order.
    QVERIFY(next->hasFocus());
    QVERIFY(!advices->Text().contains('\t'));

    // Replaces the whole text, with the filter still on and without changing the case.
    advices->SetText("set by program");
    QCOMPARE(advices->Text(), QString("set by program"));
}

KQ_TEST_MAIN(TextBoxTest)
#include "tst_textbox.moc"
