/*
 * Checks the ui widgets and helpers by driving real windows and comparing what they show, select
 * or draw with expected values. QtTest runs the private slots in order, each building its own
 * windows; input.h supplies the layout, the focus and the keys. Steps that block, such as a modal
 * window or a message box, are examined from a timer started beforehand, because the test body
 * stands still until they close. Data windows are mostly held through QPointer, which turns null
 * when a close deletes them. The main window set on DataWindow is state outside a single test, so
 * the test that sets it also clears it.
 */
#include "input.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/common/application.h"
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/picturebox.h"
#include "windows/common/pictures.h"
#include "windows/common/listview.h"
#include "windows/common/events.h"
#include "windows/common/datawindow.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"
#include <QFontInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTimer>
#include <stdexcept>

using namespace ui;

// Lets addColumn and QFETCH carry the enum through a test table, which stores its values by
// metatype. Has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(base::MessageKind)

// The data-window frame, the application object's failure handling and
// message box, the list view, pictures, labels, twips and fonts.
class WindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void twipsFollowTheScreen();
    // QtTest pairs a slot with its table by the _data suffix and runs the test once for each row,
    // so both names must change together.
    void fonts_data();
    void fonts();

    void dataWindowFrame();
    void dataWindowCentresOverTheMainWindow();
    void dataWindowFocusesFirstControl();
    void dataWindowKeepsTheFocusItsOpenerChose();
    void escapeDoesNotCloseADataWindow();
    void closingDeletesTheWindow();
    void showModalWaitsUntilClosed();

    void failureInAHandlerIsShown_data();
    void failureInAHandlerIsShown();
    void realMessageBox_data();
    void realMessageBox();

    void listViewRows();
    void listViewFillsManyRows();
    void listViewDrawsAsTheStyle_data();
    void listViewDrawsAsTheStyle();

    void pictures_data();
    void pictures();
    void pictureAndLabelClicks();
    void labelAutoSize();
    void commonStyles();
};

// ------------------------------------------------- twips and fonts

void WindowsTest::twipsFollowTheScreen()
{
    // Logical dots per inch vary with the screen, so the expected values are computed from them:
    // 1440 twips are one inch.
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    QCOMPARE(Px(1440), qRound(dpi));
    QCOMPARE(Px(-1440), -qRound(dpi));
    // Px gives whole pixels, so the way back is exact only for a whole dpi. At 100.4 dpi an inch
    // becomes 100 pixels, and these are about 1434.3 twips.
    QCOMPARE(Twips(Px(1440)), 1440.0 * qRound(dpi) / dpi);
    // The literal values below hold at 96 dpi only, where a pixel is 15 twips; other screens skip
    // them. Rounding is to the nearest pixel: 7 twips are 0.47 and give 0, 8 twips are 0.53 and
    // give 1.
    if (qFuzzyCompare(dpi, 96.0)) {
        QCOMPARE(Px(15), 1);
        QCOMPARE(Px(870), 58);
        QCOMPARE(Px(7), 0);
        QCOMPARE(Px(8), 1);
        QCOMPARE(TwipsRect(240, 240, 720, 720), QRect(16, 16, 48, 48));
        QWidget parent;
        auto *child = new QWidget(&parent);
        // Each edge and length is converted by itself: 1080 / 15 = 72, 360 / 15 = 24, 3000 / 15 =
        // 200 and 375 / 15 = 25, relative to the parent.
        Place(child, 1080, 360, 3000, 375);
        QCOMPARE(child->geometry(), QRect(72, 24, 200, 25));
    }
}

void WindowsTest::fonts_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::newRow("Arial 9.75") << Arial(9.75) << 9.75 << false;
    QTest::newRow("Arial 18 bold") << Arial(18, true) << 18.0 << true;
    // ArialBlack is given no bold argument, yet has to come out bold.
    QTest::newRow("Arial Black 27.75") << ArialBlack(27.75) << 27.75 << true;
    QTest::newRow("MS Sans Serif 9.75") << MsSansSerif(9.75) << 9.75 << false;
}

void WindowsTest::fonts()
{
    QFETCH(QFont, font);
    QFETCH(double, points);
    QFETCH(bool, bold);
    // QFont holds what was asked for, QFontInfo what the system matched. The size is therefore
    // checked on the request, weight and family on the match.
    const QFontInfo info(font);
    QCOMPARE(font.pointSizeF(), points);
    QCOMPARE(info.bold(), bold);
    // Arial's metric-compatible face where Arial itself is missing.
    const QStringList arialLike = {"Arial",       "Liberation Sans", "Arimo",
                                   "Arial Black", "MS Sans Serif",   "Microsoft Sans Serif"};
    QVERIFY2(arialLike.contains(info.family()), qPrintable(info.family()));
}

// ------------------------------------------------------ data window

void WindowsTest::dataWindowFrame()
{
    // Created with new because the window deletes itself on close; one on the stack would be
    // destroyed twice if it were closed.
    QPointer<DataWindow> window = new DataWindow("Cash Statements", 8685, 7200, QColor("#C0FFC0"));
    QCOMPARE(window->windowTitle(), QString("Cash Statements"));
    QCOMPARE(window->size(), QSize(Px(8685), Px(7200)));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!window->parentWidget());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::Window);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->palette().color(QPalette::Window), QColor("#C0FFC0"));
    QVERIFY(window->autoFillBackground());
    QCOMPARE(window->font().pointSizeF(), 9.75);
    QVERIFY(!window->font().bold());
    // The window was never closed, so delete-on-close has not run and the test has to free it.
    delete window;
}

void WindowsTest::dataWindowCentresOverTheMainWindow()
{
    QWidget main;
    main.setGeometry(100, 80, 700, 500);
    main.show();
    // Set before Show, as the new window has to find the main window when it is placed.
    DataWindow::SetMainWindow(&main);
    QPointer<DataWindow> window = new DataWindow("Search patient", 6000, 4500, Qt::white);
    window->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Frame geometry includes the title bar and borders, so the windows are compared as the user
    // sees them, not by their client areas.
    const QPoint offset = window->frameGeometry().center() - main.frameGeometry().center();
    // Allows a few pixels for rounding and frames. The limit is on the sum of both distances:
    // (2,-2) passes with 4, (3,-2) fails with 5.
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    // main is a local about to be destroyed, so the setting must not outlast this test.
    DataWindow::SetMainWindow(nullptr);
    delete window;
}

void WindowsTest::dataWindowFocusesFirstControl()
{
    QPointer<DataWindow> window = new DataWindow("Patient Create New Log", 10815, 7725, Qt::white);
    // The order of the controls matters: a label, a disabled box and a hidden box come before the
    // expected one, and one more usable box after it. Taking the very first or the last control
    // would both fail.
    input::Add<Label>(window, "Serial");
    auto *disabled = input::Add<TextBox>(window);
    auto *hidden = input::Add<TextBox>(window);
    auto *first = input::Add<TextBox>(window);
    input::Add<TextBox>(window);
    disabled->setEnabled(false);
    hidden->setVisible(false);
    // Select-all and the text are set before Show, since the focus arrives while the window opens
    // and the selection can only cover text already there.
    first->SetSelectAllOnFocus(true);
    first->setText("18-Mar-2014");

    window->Show();
    // QApplication::focusWidget() is null until one of the program's windows is active, so being
    // exposed would not be enough here.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), first);
    // Its GotFocus ran: the text is selected.
    QCOMPARE(first->selectedText(), QString("18-Mar-2014"));
    delete window;
}

void WindowsTest::dataWindowKeepsTheFocusItsOpenerChose()
{
    QPointer<DataWindow> window = new DataWindow("Patient Log Book", 10815, 8100, Qt::white);
    input::Add<TextBox>(window);
    auto *chosen = input::Add<TextBox>(window);
    // Chosen before the window is shown, and the second box rather than the first, so that the
    // default choice of Show would be noticed.
    QVERIFY(SetFocus(chosen));
    window->Show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), chosen);
    delete window;
}

void WindowsTest::escapeDoesNotCloseADataWindow()
{
    QPointer<DataWindow> window = new DataWindow("New patient profile", 9285, 6855, Qt::white);
    auto *box = input::Add<TextBox>(window);
    auto *button = input::Add<CommandButton>(window, "&Close");
    window->Show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Tried from both controls because the focused one sees the key first and could treat it
    // differently. The casts give the list a single element type.
    for (QWidget *focus : {static_cast<QWidget *>(box), static_cast<QWidget *>(button)}) {
        SetFocus(focus);
        input::Click(focus, Qt::Key_Escape);
        QCoreApplication::processEvents();
        // The pointer is checked before it is used, as a deleted window leaves it null. The
        // visibility check then catches a window that is closed but still waiting for its
        // deletion.
        QVERIFY(window);
        QVERIFY(window->isVisible());
    }
    delete window;
}

void WindowsTest::closingDeletesTheWindow()
{
    QPointer<DataWindow> window = new DataWindow("Search patient", 10845, 8655, Qt::white);
    auto *close = input::Add<CommandButton>(window, "&Close");
    connect(close, &QPushButton::clicked, window, &QWidget::close);
    window->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(close, Qt::LeftButton);
    // Deletion on close is deferred until control is back in the event loop, so this keeps running
    // events until the pointer is null. Nothing is left to delete afterwards.
    QTRY_VERIFY(window.isNull());
}

void WindowsTest::showModalWaitsUntilClosed()
{
    QWidget opener;
    opener.show();
    QPointer<DataWindow> editor = new DataWindow("Patient Create New Log", 10815, 7725, Qt::white);
    QStringList steps;
    // Queued before ShowModal, which does not return while the editor is open; the lambda runs
    // inside that wait. The order of the entries in steps shows that the wait was real.
    QTimer::singleShot(50, this, [&] {
        steps << "while open";
        QCOMPARE(QApplication::activeModalWidget(), editor.data());
        QVERIFY(editor->isVisible());
        editor->close();
    });
    editor->ShowModal();
    steps << "after";
    QCOMPARE(steps, (QStringList{"while open", "after"}));
    // The editor is already gone when ShowModal returns, so a caller must not read from it
    // afterwards.
    QVERIFY(editor.isNull());
    QVERIFY(!QApplication::activeModalWidget());
}

// ------------------------------------------------------- failures

void WindowsTest::failureInAHandlerIsShown_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("message");
    // The first column picks what the handler throws, the second how it is triggered. Failures and
    // standard exceptions show their own text, anything else a fixed one.
    QTest::newRow("failure in a click") << "failure"
                                        << "click"
                                        << "No current record.";
    QTest::newRow("standard exception in a click") << "std"
                                                   << "click"
                                                   << "out of range";
    QTest::newRow("anything else in a click") << "int"
                                              << "click"
                                              << "An unexpected error occurred.";
    QTest::newRow("failure in a key handler") << "failure"
                                              << "keyup"
                                              << "No current record.";
}

void WindowsTest::failureInAHandlerIsShown()
{
    QFETCH(QString, thrown);
    QFETCH(QString, event);
    QFETCH(QString, message);
    // Collects the messages for the checks below, so it has to exist before the first event is
    // sent.
    testsupport::MessageRecorder messages;
    QWidget window;
    auto *button = input::Add<CommandButton>(&window, "&Show");
    auto *box = input::Add<TextBox>(&window);
    int handled = 0;
    auto fail = [&] {
        // Counted before the throw, so the failing call is included and the total of 2 proves that
        // the handler ran again.
        ++handled;
        if (handled > 1)
            return; // the second time the handler works
        if (thrown == "failure")
            throw Failure("No current record.");
        if (thrown == "std")
            throw std::out_of_range("out of range");
        // An int has no what(), so this reaches the handling for values of unknown type.
        throw 42;
    };
    // The handlers are attached through the ui helpers, not plain QObject::connect, so that the
    // route the program's own handlers take is tested.
    Connect(button, &QPushButton::clicked, &window, fail);
    OnKeyUp(box, [&](int, Qt::KeyboardModifiers) { fail(); });
    QVERIFY(input::ShowActive(&window));

    for (int time = 0; time < 2; ++time) {
        if (event == "click") {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            // Keys go to whichever control has the focus, and the button comes first in the
            // window. The handler waits for the key's release, which Click sends after the press.
            SetFocus(box);
            input::Click(box, Qt::Key_Return);
        }
    }
    // Shown once, and the program went on to handle the next event.
    QCOMPARE(handled, 2);
    QCOMPARE(messages.messages.size(), 1);
    QCOMPARE(messages.Last().text, message);
    QCOMPARE(messages.Last().title, QString("Error"));
    QCOMPARE(messages.Last().kind, base::MessageKind::Warning);
    QVERIFY(window.isVisible());
}

void WindowsTest::realMessageBox_data()
{
    QTest::addColumn<base::MessageKind>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("warning") << base::MessageKind::Warning << QMessageBox::Warning;
    QTest::newRow("information") << base::MessageKind::Information << QMessageBox::Information;
}

void WindowsTest::realMessageBox()
{
    QFETCH(base::MessageKind, kind);
    QFETCH(QMessageBox::Icon, icon);
    QWidget window;
    window.show();
    QString seenText, seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons seenButtons;
    bool modal = false;
    // MsgBox blocks until it is answered, so the box is examined and closed from this timer, which
    // fires in the box's own event loop.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A tick may come before the box is up; the next one looks again.
        if (!box)
            return;
        // Stopped first, so that no later tick examines or answers a box again.
        poll.stop();
        // Values are only copied here and compared after MsgBox returns. A failing QCOMPARE would
        // leave the lambda before the key press, and the box would stay open.
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        seenButtons = box->standardButtons();
        modal = box->windowModality() == Qt::ApplicationModal;
        // Return presses the default button, which closes the box and lets MsgBox return.
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start(20);

    base::MsgBox("Patient record <1> has been saved.", "Congralutaion", kind);
    QCOMPARE(seenText, QString("Patient record <1> has been saved."));
    QCOMPARE(seenTitle, QString("Congralutaion"));
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
    QVERIFY(!QApplication::activeModalWidget());
}

// ------------------------------------------------------- list view

void WindowsTest::listViewRows()
{
    // Widths are given in twips, one for each heading.
    ListView list({"ID", "Dated", "Advices"}, {900, 1500, 4500});
    QCOMPARE(list.columnCount(), 3);
    QCOMPARE(list.HeaderText(1), QString("Dated"));
    QCOMPARE(list.columnWidth(0), Px(900));
    QCOMPARE(list.columnWidth(2), Px(4500));
    QVERIFY(!list.rootIsDecorated());
    QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list.font().pointSizeF(), 9.75);
    QCOMPARE(list.SelectedRow(), -1);

    // Filling an empty list selects its first row, so SelectedRow goes from -1 to 0.
    list.AddRows({{"7", "18-03-2014", "REST"}, {"8", "19-03-2014", "WATER"}, {"9", "20-03-2014", ""}});
    QCOMPARE(list.Count(), 3);
    QCOMPARE(list.SelectedRow(), 0);
    QCOMPARE(list.ItemText(1), QString("8"));
    QCOMPARE(list.SubItem(1, 1), QString("19-03-2014"));
    QCOMPARE(list.SubItem(1, 2), QString("WATER"));
    // Reading a row that does not exist gives an empty string, not an error.
    QCOMPARE(list.SubItem(9, 1), QString());

    list.SelectRow(2);
    QCOMPARE(list.SelectedRow(), 2);
    // The earlier selection of row 0 has to be dropped, not added to.
    QCOMPARE(list.selectionModel()->selectedRows().size(), 1);
    // Removing the selected row leaves nothing selected; the selection does not move on to a
    // neighbour.
    list.RemoveRow(2);
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.SelectedRow(), -1);
    QCOMPARE(list.ItemText(1), QString("8"));

    list.Clear();
    QCOMPARE(list.Count(), 0);
    QCOMPARE(list.SelectedRow(), -1);

    // AddItem returns the index of the new row, which SetSubItem needs. The first item is selected
    // as it arrives; a second one leaves the selection where it was.
    const int row = list.AddItem("12");
    list.SetSubItem(row, 1, "01-01-2015");
    list.SetSubItem(row, 2, "SLEEP");
    QCOMPARE(row, 0);
    QCOMPARE(list.SelectedRow(), 0);
    QCOMPARE(list.SubItem(0, 2), QString("SLEEP"));
    QCOMPARE(list.AddItem("13"), 1);
    QCOMPARE(list.SelectedRow(), 0);

    list.Tag = "5";
    QCOMPARE(list.Tag, QString("5"));
}

void WindowsTest::listViewFillsManyRows()
{
    ListView list({"Dated", "Amount"}, {2000, 2000});
    // Shown before it is filled, so the rows go into a visible list.
    list.show();
    QVector<QStringList> rows;
    for (int i = 1; i <= 32767; ++i)
        rows.append({QString::number(i), QString::number(i * 10)});
    list.AddRows(rows);
    QCOMPARE(list.Count(), 32767);
    QCOMPARE(list.SelectedRow(), 0);
    // Rows count from 0 while the values start at 1: row 32766 holds 32767 and 32767 * 10 =
    // 327670.
    QCOMPARE(list.SubItem(32766, 1), QString("327670"));
}

// The list draws its cells itself, quicker than the style: the same pixels,
// whatever the row height, selection, focus and text.
void WindowsTest::listViewDrawsAsTheStyle_data()
{
    QTest::addColumn<QString>("firstAdvice"); // the first row sets every row's height
    QTest::newRow("rows of one line") << "BLOOD TEST; REVIEW IN ONE WEEK.";
    QTest::newRow("rows of two lines") << "REST FOR THREE DAYS.\r\nPARACETAMOL 500 MG TWICE DAILY.";
}

void WindowsTest::listViewDrawsAsTheStyle()
{
    QFETCH(QString, firstAdvice);
    // Wider than its column, so the text has to be cut off. It is used alone and with a second
    // line after each kind of line break.
    const QString cut = "X-RAY CHEST. COUGH SYRUP 10 ML THRICE DAILY, THEN A TEXT TOO LONG FOR ITS CELL";
    // Covers the cases where drawing could differ: both line endings, a lone return, an empty
    // cell, a leading and a doubled break, and right-to-left text.
    const QStringList advices{firstAdvice,
                              "REST FOR THREE DAYS.\r\nPARACETAMOL 500 MG TWICE DAILY.",
                              cut + "\nSECOND",
                              cut + "\r\nSECOND",
                              "",
                              "BP 130/85.\nSALT",
                              "\nAFTER A BREAK",
                              "A\r\n\r\nB",
                              "LONE\rRETURN",
                              QString::fromUtf8("\u0627\u0644\u0639\u0631\u0628\u064a\u0629\nSECOND"),
                              cut};
    QWidget window;
    window.resize(720, 260);
    // Exists to take the focus from the list later. It sits below the list, so it does not cover
    // the part that is compared.
    auto *other = new QPushButton("x", &window);
    other->setGeometry(0, 230, 50, 25);
    auto *list = new ListView({"ID", "Dated:", "Advices:", "Amount"}, {500, 1440, 6000, 1440}, &window);
    list->setGeometry(0, 0, 700, 220);
    QVector<QStringList> rows;
    // 22 rows use each of the 11 texts twice, as the index wraps: row 12 gets advices[12 % 11],
    // the second text.
    for (int i = 0; i < 22; ++i)
        rows << QStringList{QString::number(1000 + i), "01-02-2020", advices[i % advices.size()], QString::number(i)};
    list->AddRows(rows);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // setItemDelegate takes no ownership, so the list's own delegate survives being replaced and
    // can be put back.
    QAbstractItemDelegate *own = list->itemDelegate();
    QStyledItemDelegate styled;
    // Grabs the same state twice, once with each delegate, and demands identical pixels. Pending
    // layout, scroll and focus changes are handled first so that both pictures show the same
    // state. The list's delegate is restored before returning, which the next call relies on.
    const auto both = [&] {
        QApplication::processEvents();
        const QImage drawn = list->viewport()->grab().toImage();
        list->setItemDelegate(&styled);
        const QImage byStyle = list->viewport()->grab().toImage();
        list->setItemDelegate(own);
        return drawn == byStyle;
    };
    // The first comparison has row 0 selected, as AddRows left it.
    list->setFocus();
    QVERIFY(both());
    list->SelectRow(1);
    QVERIFY(both());
    list->SelectRow(2);
    QVERIFY(both());
    list->scrollToBottom();
    list->SelectRow(12);
    QVERIFY(both());
    // The selected row is now drawn for a list without the focus, and after that for a disabled
    // one.
    other->setFocus();
    QVERIFY(both());
    list->setEnabled(false);
    QVERIFY(both());
}

// ------------------------------------------------ pictures, labels

void WindowsTest::pictures_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("size");
    QTest::addColumn<QSize>("expected");
    for (const char *icon : {icons::Patient, icons::Search, icons::LogBook, icons::NewLog, icons::Cash})
        QTest::newRow(icon) << icon << 48 << QSize(48, 48);
    QTest::newRow("button icon") << QString(icons::Exit) << 32 << QSize(32, 32);
    // The logo is not square: the size of 58 is its width, and the height follows as 57.
    QTest::newRow("logo") << QString(icons::Logo) << 58 << QSize(58, 57);
}

void WindowsTest::pictures()
{
    QFETCH(QString, resource);
    QFETCH(int, size);
    QFETCH(QSize, expected);
    PictureBox picture;
    picture.SetPicture(resource, size);
    QCOMPARE(picture.size(), expected);
    const QImage image = picture.pixmap().toImage();
    // The image counts device pixels while the control is sized in logical ones: at a ratio of 2,
    // a 48 pixel picture has 96 by 96.
    QCOMPARE(image.size(), expected * image.devicePixelRatio());
    // Transparent around the subject, opaque in it.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // Counts pixels that are nearly opaque, leaving out soft edges. More than a fifth must be: for
    // 48 by 48 that is over 2304 / 5 = 460.
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 200;
    QVERIFY2(opaque > image.width() * image.height() / 5, qPrintable(QString::number(opaque)));
    QCOMPARE(picture.frameShape(), QFrame::NoFrame);
    QVERIFY(!picture.autoFillBackground());
}

void WindowsTest::pictureAndLabelClicks()
{
    QWidget window;
    auto *picture = new PictureBox(&window);
    picture->SetPicture(icons::Logo, 58);
    auto *label = new Label("Kestrune", &window);
    // There is no layout, so without the move the label would lie over the picture at the origin
    // and take its clicks.
    label->move(100, 0);
    QSignalSpy pictureClicks(picture, &PictureBox::Click);
    QSignalSpy labelClicks(label, &Label::Click);
    QVERIFY(input::ShowActive(&window));
    QTest::mouseClick(picture, Qt::LeftButton);
    QTest::mouseClick(label, Qt::LeftButton);
    // A right click must not count, so the label's total stays at 1.
    QTest::mouseClick(label, Qt::RightButton);
    QCOMPARE(pictureClicks.count(), 1);
    QCOMPARE(labelClicks.count(), 1);
}

void WindowsTest::labelAutoSize()
{
    Label label("0000/=");
    label.setFont(ArialBlack(27.75));
    // A size that cannot fit the text, so that switching auto-size on has to change it at once.
    label.resize(10, 10);
    label.SetAutoSize(true);
    QCOMPARE(label.size(), label.sizeHint());
    const int narrow = label.width();
    label.SetCaption("12345678/=");
    QVERIFY(label.width() > narrow);
    QCOMPARE(label.Caption(), QString("12345678/="));
    // A font change has to resize the label as well, not only a new caption.
    label.setFont(Arial(9.75));
    QCOMPARE(label.size(), label.sizeHint());
}

void WindowsTest::commonStyles()
{
    const QColor back("#FFC0FF");
    // May live on the stack because it is never shown or closed, so delete-on-close does not come
    // into play.
    DataWindow window("Search patient", 10845, 8655, back);
    Label *title = TitleLabel("Search Patient", &window, 1200);
    Label *section = SectionLabel("Patient name:", &window, 1200, 1320, 3000, 375);
    Label *field = FieldLabel("Age", &window, back, 240, 1080, 1455, 255);
    PictureBox *picture = WindowPicture(icons::Search, &window, back);

    // The caller gives only the left edge of a title; its top is fixed at 360 twips and its size
    // follows the text.
    QCOMPARE(title->pos(), QPoint(Px(1200), Px(360)));
    QCOMPARE(title->size(), title->sizeHint());
    QCOMPARE(title->font().pointSizeF(), 18.0);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor("#0000C0"));
    // Titles and section labels let the window show through, while a field label paints the
    // background colour it was given.
    QVERIFY(!title->autoFillBackground());

    QCOMPARE(section->geometry(), TwipsRect(1200, 1320, 3000, 375));
    QCOMPARE(section->font().pointSizeF(), 14.25);
    QCOMPARE(section->palette().color(QPalette::WindowText), QColor("#C00000"));
    QVERIFY(!section->autoFillBackground());

    QCOMPARE(field->font().pointSizeF(), 9.75);
    QVERIFY(field->font().bold());
    QVERIFY(field->autoFillBackground());
    QCOMPARE(field->palette().color(QPalette::Window), back);

    // Placed in twips, sized by its picture.
    QCOMPARE(picture->pos(), QPoint(Px(240), Px(240)));
    QCOMPARE(picture->size(), QSize(48, 48));
}

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp; it needs
// the full class definition above it.
KQ_TEST_MAIN(WindowsTest)
#include "tst_common.moc"
