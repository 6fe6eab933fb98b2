/*
 * Sends key events to the project's controls in a shown, active window and compares what their
 * handlers, buttons and focus did with the expected result. The key tests write a short script in
 * a data row; Play splits it into steps and sends them, KeyLog collects what the KeyDown and KeyUp
 * handlers were given, and the test compares both lists. Most tests follow one order: build the
 * controls, connect handlers or spies, show the window active, set the focus, and only then send
 * input, because focus counts in the active window alone.
 */
#include "input.h"
#include "support/qttestmain.h"
#include "windows/common/textbox.h"
#include "windows/common/multilinetextbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/frame.h"
#include "windows/common/optionbutton.h"
#include "windows/common/listview.h"
#include "windows/common/events.h"
#include "windows/common/keycodes.h"
#include "windows/common/datawindow.h"
#include <QPointer>
#include <QSignalSpy>
#include <memory>

using namespace ui;

namespace {

// "13", "13S" (Shift), "13C" (Ctrl): what a handler was called with.
QString Describe(int keyCode, Qt::KeyboardModifiers shift)
{
    // The letters are appended in the fixed order S, C, A, so equal modifiers give equal strings.
    // The keypad modifier gets no letter: Enter on the keypad reads "13", the same as the main
    // Enter key.
    QString s = QString::number(keyCode);
    if (shift & Qt::ShiftModifier)
        s += 'S';
    if (shift & Qt::ControlModifier)
        s += 'C';
    if (shift & Qt::AltModifier)
        s += 'A';
    return s;
}

// Keeps what the handlers of one control were called with, presses and releases apart. The
// handlers capture this, so the log has to stay at its address for as long as the control can
// receive keys; a copy would stay empty while the original fills.
struct KeyLog
{
    QStringList down;
    QStringList up;
    void Watch(QWidget *control)
    {
        OnKeyDown(control, [this](int key, Qt::KeyboardModifiers shift) { down << Describe(key, shift); });
        OnKeyUp(control, [this](int key, Qt::KeyboardModifiers shift) { up << Describe(key, shift); });
    }
};

// Takes the third field of a script step. The letters may come in any order, letters it doesn't
// know are ignored, and an empty string gives no modifiers.
Qt::KeyboardModifiers Modifiers(const QString &letters)
{
    Qt::KeyboardModifiers mods;
    if (letters.contains('S'))
        mods |= Qt::ShiftModifier;
    if (letters.contains('C'))
        mods |= Qt::ControlModifier;
    if (letters.contains('K'))
        mods |= Qt::KeypadModifier;
    return mods;
}

// Return and Enter are two different keys to Qt, the main one and the keypad one, which is why
// scripts pair Enter with the K modifier. A name missing from the table gives Key_unknown and no
// error, so a new script key has to be added here first.
Qt::Key KeyNamed(const QString &name)
{
    static const QHash<QString, Qt::Key> keys = {
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"A", Qt::Key_A},     {"5", Qt::Key_5},
        {"F2", Qt::Key_F2},         {"Esc", Qt::Key_Escape},  {"Tab", Qt::Key_Tab}, {"Down", Qt::Key_Down},
    };
    return keys.value(name, Qt::Key_unknown);
}

// Runs a script of key events through the window: "P:Return" press,
// "U:Return" release, "p:"/"u:" the same as auto-repeat, "C:Return:S" a
// whole click with modifiers (S Shift, C Ctrl, K keypad).
void Play(QWidget *control, const QString &script)
{
    // QStringList::value returns an empty string for a missing field, so "P:Return" simply has no
    // modifiers, while "C:Return:S" splits into a click, the key and Shift.
    for (const QString &step : script.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(':');
        const Qt::Key key = KeyNamed(parts.value(1));
        const Qt::KeyboardModifiers mods = Modifiers(parts.value(2));
        // The case of the letter carries the auto-repeat flag: "p" is upper-cased to "P" to choose
        // a press, and being lower case marks it as a repeat. Whatever is neither "C" nor a P in
        // either case goes out as a release. The field must not be empty, since its first
        // character is read.
        const QString what = parts.value(0);
        if (what == "C")
            input::Click(control, key, mods);
        else
            input::Send(control, what.toUpper() == "P" ? QEvent::KeyPress : QEvent::KeyRelease, key, mods,
                        what.at(0).isLower());
    }
}

} // namespace

// Key handlers (KeyUp on release, KeyDown on every press), command buttons,
// access keys, option groups and setting the focus.
class KeysTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run a slot ending in _data as a test: it calls it to fill the table, then
    // runs the slot of the same name once for each row.
    void keyHandlers_data();
    void keyHandlers();
    void keyUpActsWhereTheKeyIsReleased();
    void focusMovedByKeyUpEndsThere();
    void severalHandlersRunInOrder();
    void keysReachEveryKindOfControl_data();
    void keysReachEveryKindOfControl();

    void commandButtonKeys_data();
    void commandButtonKeys();
    void accessKeys();

    void optionGroup_data();
    void optionGroup();

    void setFocus_data();
    void setFocus();
    void gotAndLostFocus();
};

// --------------------------------------------------------- handlers

void KeysTest::keyHandlers_data()
{
    // The column names must match the names in QFETCH, and down and up hold the strings that
    // Describe makes.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("down");
    QTest::addColumn<QStringList>("up");
    QTest::newRow("enter") << "P:Return U:Return" << QStringList{"13"} << QStringList{"13"};
    QTest::newRow("held enter, repeated presses")
        << "P:Return p:Return p:Return U:Return" << QStringList{"13", "13", "13"} << QStringList{"13"};
    // Some platforms report a held key as release and press pairs. The two releases marked as
    // repeats must not count as KeyUp, so three presses give three entries in down, but only the
    // last, real release gives one in up.
    QTest::newRow("held enter, repeated press and release pairs")
        << "P:Return u:Return p:Return u:Return p:Return U:Return" << QStringList{"13", "13", "13"} << QStringList{"13"};
    // A click with a modifier also presses and releases the modifier key itself. Shift (16) goes
    // down first and already carries S; Enter follows as "13S" both ways; when Shift comes up last
    // it is no longer held, so the entry is "16" without a letter.
    QTest::newRow("shift+enter") << "C:Return:S" << QStringList{"16S", "13S"} << QStringList{"13S", "16"};
    QTest::newRow("ctrl+enter") << "C:Return:C" << QStringList{"17C", "13C"} << QStringList{"13C", "17"};
    QTest::newRow("keypad enter") << "P:Enter:K U:Enter:K" << QStringList{"13"} << QStringList{"13"};
    // The digit keys have two codes: 5 on the main row is 53, its character code, and 5 on the
    // keypad is 96 + 5 = 101. The K modifier alone tells them apart.
    QTest::newRow("letter, digit, keypad digit")
        << "C:A C:5 C:5:K" << QStringList{"65", "53", "101"} << QStringList{"65", "53", "101"};
    QTest::newRow("function key and escape") << "C:F2 C:Esc" << QStringList{"113", "27"} << QStringList{"113", "27"};
}

void KeysTest::keyHandlers()
{
    QFETCH(QString, script);
    QFETCH(QStringList, down);
    QFETCH(QStringList, up);
    QWidget window;
    auto *box = input::Add<TextBox>(&window);
    KeyLog log;
    log.Watch(box);
    QVERIFY(input::ShowActive(&window));
    SetFocus(box);

    Play(box, script);
    QCOMPARE(log.down, down);
    QCOMPARE(log.up, up);
}

// KeyUp belongs to the control that receives the release, even if that control never saw the
// press. A handler that waited for its own press first would fail the last comparison.
void KeysTest::keyUpActsWhereTheKeyIsReleased()
{
    QWidget window;
    auto *first = input::Add<TextBox>(&window);
    auto *second = input::Add<TextBox>(&window);
    KeyLog firstLog, secondLog;
    firstLog.Watch(first);
    secondLog.Watch(second);
    QVERIFY(input::ShowActive(&window));

    // Enter goes down in one box (as the press that closes a message box
    // elsewhere) and comes up in the other: the other one acts.
    SetFocus(first);
    // Press and release are sent as separate calls so that the focus can move between them, with
    // the key still down.
    input::Press(first, Qt::Key_Return);
    SetFocus(second);
    input::Release(second, Qt::Key_Return);
    QCOMPARE(firstLog.down, QStringList{"13"});
    QCOMPARE(firstLog.up, QStringList{});
    QCOMPARE(secondLog.down, QStringList{});
    QCOMPARE(secondLog.up, QStringList{"13"});
}

// Two boxes chained by Enter, as in a form where Enter goes on to the next field. One keystroke
// may advance one step only.
void KeysTest::focusMovedByKeyUpEndsThere()
{
    QWidget window;
    auto *first = input::Add<TextBox>(&window);
    auto *second = input::Add<TextBox>(&window);
    int secondSteps = 0;
    OnKeyUp(first, [&](int key, Qt::KeyboardModifiers) {
        if (key == vbKeyReturn)
            SetFocus(second);
    });
    OnKeyUp(second, [&](int key, Qt::KeyboardModifiers) {
        if (key == vbKeyReturn)
            ++secondSteps;
    });
    QVERIFY(input::ShowActive(&window));
    SetFocus(first);

    input::Click(first, Qt::Key_Return);
    QVERIFY(second->hasFocus());
    // If the release that moved the focus were also handed to the newly focused box, its handler
    // would already have counted 1 here. The count reaches 1 only with the second Enter.
    QCOMPARE(secondSteps, 0);
    input::Click(second, Qt::Key_Return);
    QCOMPARE(secondSteps, 1);
}

void KeysTest::severalHandlersRunInOrder()
{
    QWidget window;
    auto *box = input::Add<TextBox>(&window);
    QStringList calls;
    OnKeyUp(box, [&](int, Qt::KeyboardModifiers) { calls << "first"; });
    OnKeyUp(box, [&](int, Qt::KeyboardModifiers) { calls << "second"; });
    // Connected last but expected first in the list, since the press comes before the release. The
    // order of connection matters only between the two KeyUp handlers.
    OnKeyDown(box, [&](int, Qt::KeyboardModifiers) { calls << "down"; });
    QVERIFY(input::ShowActive(&window));
    SetFocus(box);
    input::Click(box, Qt::Key_Return);
    QCOMPARE(calls, (QStringList{"down", "first", "second"}));
}

void KeysTest::keysReachEveryKindOfControl_data()
{
    QTest::addColumn<QString>("kind");
    // The text is both the row's name and the value the test branches on. The test has no branch
    // for "list view": it is what the final else builds, so a new kind needs a branch of its own
    // or it would silently test a list view again.
    for (const char *kind : {"text box", "multi-line box", "option button", "command button", "list view"})
        QTest::newRow(kind) << kind;
}

void KeysTest::keysReachEveryKindOfControl()
{
    QFETCH(QString, kind);
    QWidget window;
    QWidget *control = nullptr;
    if (kind == "text box")
        control = input::Add<TextBox>(&window);
    else if (kind == "multi-line box")
        control = input::Add<MultiLineTextBox>(&window);
    else if (kind == "option button")
        control = input::Add<OptionButton>(&window, "Male");
    else if (kind == "command button")
        control = input::Add<CommandButton>(&window, "&Save");
    else
        control = input::Add<ListView>(&window, QStringList{"A", "B"}, QVector<int>{1000, 1000});
    KeyLog log;
    log.Watch(control);
    QVERIFY(input::ShowActive(&window));
    // Checked here because a control that refused the focus would make the key comparisons below
    // meaningless.
    QVERIFY(SetFocus(control));

    input::Click(control, Qt::Key_Return);
    QCOMPARE(log.down, QStringList{"13"});
    QCOMPARE(log.up, QStringList{"13"});

    // The handlers take nothing away from the control itself.
    if (auto *box = qobject_cast<MultiLineTextBox *>(control))
        QCOMPARE(box->Text(), QString("\n"));
}

// --------------------------------------------------------- buttons

void KeysTest::commandButtonKeys_data()
{
    // The focus column chooses the control that holds the focus, and saveClicks is the expected
    // number of clicks on Save. Close must get none in any row.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("saveClicks");
    QTest::newRow("enter") << "save"
                           << "C:Return" << 1;
    QTest::newRow("keypad enter") << "save"
                                  << "P:Enter:K U:Enter:K" << 1;
    QTest::newRow("shift+enter") << "save"
                                 << "C:Return:S" << 1;
    // Auto-repeat presses must not click again: three presses and one release count as one click.
    QTest::newRow("held enter presses once") << "save"
                                             << "P:Return p:Return p:Return U:Return" << 1;
    QTest::newRow("escape does nothing") << "save"
                                         << "C:Esc" << 0;
    QTest::newRow("no default button: enter in a text box") << "box"
                                                            << "C:Return" << 0;
    QTest::newRow("no cancel button: escape in a text box") << "box"
                                                            << "C:Esc" << 0;
}

void KeysTest::commandButtonKeys()
{
    QFETCH(QString, focus);
    QFETCH(QString, script);
    QFETCH(int, saveClicks);
    // QPointer turns null if the window is deleted while the script runs, so the later check can
    // tell a closed or deleted window from one that is still open.
    QPointer<DataWindow> window = new DataWindow("Keys", 6000, 3000, Qt::white);
    auto *box = input::Add<TextBox>(window);
    auto *save = input::Add<CommandButton>(window, "&Save");
    auto *close = input::Add<CommandButton>(window, "&Close");
    QSignalSpy saves(save, &QPushButton::clicked);
    QSignalSpy closes(close, &QPushButton::clicked);
    QVERIFY(input::ShowActive(window));
    // The cast gives both branches of the conditional one type, since CommandButton and TextBox
    // pointers have no common type by themselves.
    SetFocus(focus == "save" ? static_cast<QWidget *>(save) : box);

    // The script goes to the window, not to a control, so the focus alone decides the outcome:
    // "C:Return" gives 1 click with Save focused and 0 with the box focused.
    Play(window, script);
    QCOMPARE(saves.count(), saveClicks);
    QCOMPARE(closes.count(), 0);
    // Enter and Escape must leave the window open as well. The pointer is tested first because
    // isVisible cannot be called on a deleted window.
    QVERIFY(window && window->isVisible());
    delete window;
}

void KeysTest::accessKeys()
{
    QWidget window;
    auto *box = input::Add<TextBox>(&window);
    auto *create = input::Add<CommandButton>(&window, "&Create");
    // Both captions begin with C, but here the marked letter is l. Alt+C therefore has to press
    // Create alone, and Alt+L this button.
    auto *close = input::Add<CommandButton>(&window, "C&lose");
    QSignalSpy creates(create, &QPushButton::clicked);
    QSignalSpy closes(close, &QPushButton::clicked);
    QVERIFY(input::ShowActive(&window));
    SetFocus(box);

    // Sent to the native window instead of the focused box, so that the key passes through Qt's
    // shortcut handling before a widget gets it.
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::AltModifier);
    QCOMPARE(creates.count(), 1);
    QCOMPARE(closes.count(), 0);
    // The access key also moves the focus to the button it presses, which is why the box is
    // focused again before the last case.
    QVERIFY(create->hasFocus());

    QTest::keyClick(window.windowHandle(), Qt::Key_L, Qt::AltModifier);
    QCOMPARE(closes.count(), 1);

    // A letter that marks no button does nothing.
    SetFocus(box);
    QTest::keyClick(window.windowHandle(), Qt::Key_Q, Qt::AltModifier);
    QCOMPARE(creates.count(), 1);
    QCOMPARE(closes.count(), 1);
}

// ---------------------------------------------------- option groups

void KeysTest::optionGroup_data()
{
    QTest::addColumn<bool>("secondFirstInTabOrder");
    QTest::newRow("in order") << false;
    QTest::newRow("second option first in tab order") << true;
}

void KeysTest::optionGroup()
{
    QFETCH(bool, secondFirstInTabOrder);
    QWidget window;
    auto *before = input::Add<TextBox>(&window);
    auto *frame = input::Add<Frame>(&window, "Gender");
    auto *female = input::Add<OptionButton>(frame, "Female");
    auto *male = input::Add<OptionButton>(frame, "Male");
    auto *after = input::Add<TextBox>(&window);
    // Each call puts its second widget right after its first, so the chain has to be built from
    // front to back: before, male, female, after.
    if (secondFirstInTabOrder) {
        QWidget::setTabOrder(before, male);
        QWidget::setTabOrder(male, female);
        QWidget::setTabOrder(female, after);
    }
    // First and second mean the place in the tab order, not the order of creation; the checks
    // below hold for both rows that way.
    OptionButton *first = secondFirstInTabOrder ? male : female;
    OptionButton *second = secondFirstInTabOrder ? female : male;
    QVERIFY(input::ShowActive(&window));
    QVERIFY(!female->isChecked() && !male->isChecked());

    // One stop in the tab order: the first option while none is selected.
    SetFocus(before);
    input::Click(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), first);
    // One Tab goes from the first option straight out of the group, passing over the second.
    // Coming back with Shift+Tab stops at the first again, and arriving there must not select it.
    input::Click(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
    input::Click(after, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), first);
    QVERIFY(!first->isChecked());

    // Space selects; the arrows move the selection within the group.
    input::Click(first, Qt::Key_Space);
    QVERIFY(first->isChecked());
    // The arrows follow the order in which the options were added, Female then Male, whatever the
    // tab order. With the order swapped, second is Female, so it is reached with Up and not Down.
    const Qt::Key towardsSecond = secondFirstInTabOrder ? Qt::Key_Up : Qt::Key_Down;
    input::Click(first, towardsSecond);
    QCOMPARE(QApplication::focusWidget(), second);
    QVERIFY(second->isChecked());
    QVERIFY(!first->isChecked());

    // Clicking the selected option does not clear it.
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(second->isChecked());

    // The stop is now the selected option.
    SetFocus(before);
    input::Click(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), second);
    input::Click(second, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);

    // Selected by the program: the stop follows.
    first->setChecked(true);
    SetFocus(before);
    input::Click(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), first);
}

// ----------------------------------------------------------- focus

void KeysTest::setFocus_data()
{
    QTest::addColumn<QString>("state");
    // Used twice: as the value SetFocus must return, and to choose the control that must hold the
    // focus afterwards.
    QTest::addColumn<bool>("moves");
    QTest::newRow("enabled and visible") << "normal" << true;
    QTest::newRow("disabled") << "disabled" << false;
    QTest::newRow("hidden") << "hidden" << false;
    QTest::newRow("in a disabled frame") << "disabled frame" << false;
}

void KeysTest::setFocus()
{
    QFETCH(QString, state);
    QFETCH(bool, moves);
    QWidget window;
    auto *start = input::Add<TextBox>(&window);
    auto *frame = input::Add<Frame>(&window, "Frame");
    auto *target = input::Add<TextBox>(frame);
    QVERIFY(input::ShowActive(&window));
    SetFocus(start);
    // The state is changed once the window is shown and start has the focus, so a refused call has
    // a known place to leave it. "normal" matches no branch and changes nothing.
    if (state == "disabled")
        target->setEnabled(false);
    else if (state == "hidden")
        target->setVisible(false);
    else if (state == "disabled frame")
        frame->setEnabled(false);

    QCOMPARE(SetFocus(target), moves);
    QCOMPARE(QApplication::focusWidget(), moves ? static_cast<QWidget *>(target) : start);
}

void KeysTest::gotAndLostFocus()
{
    QWidget window;
    auto *before = input::Add<TextBox>(&window);
    auto *box = input::Add<TextBox>(&window);
    int got = 0, lost = 0;
    OnGotFocus(box, [&] { ++got; });
    OnLostFocus(box, [&] { ++lost; });
    QVERIFY(input::ShowActive(&window));
    // Starts the focus outside the box, so that the Tab below is a real change and brings got from
    // 0 to 1.
    SetFocus(before);

    input::Click(before, Qt::Key_Tab);
    QCOMPARE(got, 1);

    // Another window taking the activation and giving it back is no focus change.
    QWidget other;
    // Qt sends focus events for a change of active window too. The handlers must leave those out,
    // or got would be 2 and lost 1 after the window comes back.
    QVERIFY(input::ShowActive(&other));
    QVERIFY(input::ShowActive(&window));
    QVERIFY(box->hasFocus());
    QCOMPARE(got, 1);
    QCOMPARE(lost, 0);

    // Leaving the box inside its own window does count: lost becomes 1, and the SetFocus that
    // follows brings got to 2.
    input::Click(box, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(lost, 1);
    QVERIFY(SetFocus(box));
    QCOMPARE(got, 2);
}

// The Q_OBJECT class is defined in this source file and not in a header, so its moc output has to
// be included here, below the class.
KQ_TEST_MAIN(KeysTest)
#include "tst_keys.moc"
