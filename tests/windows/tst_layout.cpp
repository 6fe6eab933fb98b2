// Every window against its design tables: caption, place and size (twips),
// font, colours and place in the tab order of each control, row by row; and
// the access keys of every window pressed with Alt and the letter.
#include "core/base/clock.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windowcontrols.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/twips.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <memory>

using namespace testsupport;

namespace {

// Finds the text by trying one widget class after another. For a text box the "caption" is its
// content, so txtAmount's row expects "0000". Captions come back raw, with the "&" of the access
// key and any padding spaces, and the tables must spell them so. Lists and pictures fall through
// to the empty string, which equals the "" in their rows.
QString CaptionOf(QWidget *w)
{
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *frame = qobject_cast<QGroupBox *>(w))
        return frame->title();
    if (auto *box = qobject_cast<QLineEdit *>(w))
        return box->text();
    if (auto *box = qobject_cast<QPlainTextEdit *>(w))
        return box->toPlainText();
    return {};
}

// An option button's stop in the tab order is its group's: the frame it lies in.
QWidget *StopOf(QWidget *control)
{
    // The frame is not a radio button and so stands for itself. Frame3, optGender(0) and
    // optGender(1) therefore all lead to the same widget and can carry the same tab number, 3, in
    // their rows.
    return qobject_cast<QRadioButton *>(control) ? control->parentWidget() : control;
}

// The stops of the named controls in the order Tab visits them, from the one
// that has the focus when the window opens. An option group is one stop.
QList<QWidget *> TabChain(QWidget *first, const Named &controls)
{
    // Only the widgets are kept. They serve as a filter, because Qt's focus chain also runs
    // through widgets that no table names.
    QList<QWidget *> named;
    for (const auto &pair : controls)
        named.append(pair.second);
    // The chain is a ring, so the walk handles the first widget before it steps on and ends when
    // it comes round again. The first widget must not be null, since it is used before any test;
    // CheckRow verifies that beforehand.
    QList<QWidget *> chain;
    QWidget *w = first;
    do {
        // Three conditions: Tab may stop here, the control is named, and its stop is not yet
        // listed. The last makes the second option of a group add nothing, so later controls move
        // up by one place, not two. Visibility and enabled state play no part.
        if ((w->focusPolicy() & Qt::TabFocus) && named.contains(w) && !chain.contains(StopOf(w)))
            chain.append(StopOf(w));
        w = w->nextInFocusChain();
    } while (w && w != first);
    // A position in this list is what the tab column of a design row holds, counted from 0.
    return chain;
}

// The family a control asks for: where a face is missing on this machine the
// program's font helpers name the nearest installed one.
QString FamilyFor(const QString &designed, double points)
{
    // The helper is asked with the same point size as the row, and only the family of its font is
    // used. Any other name is returned unchanged: QFont::family() reports the requested family, so
    // "Arial" compares equal even on a machine that lacks it.
    if (designed == "Arial Black")
        return ui::ArialBlack(points).family();
    if (designed == "MS Sans Serif")
        return ui::MsSansSerif(points).family();
    return designed;
}

// The colour behind a control: its own background, or its box's where it
// lets that show through.
QColor BackgroundBehind(QWidget *w)
{
    // Climbs until a widget fills its own background or the window is reached. The isWindow test
    // keeps a window that has a parent from handing the search on to another window. A label in a
    // frame thus yields the frame's colour, as the rows with #FFC0C0 in the log book's table
    // expect.
    while (w->parentWidget() && !w->autoFillBackground() && !w->isWindow())
        w = w->parentWidget();
    return w->palette().color(QPalette::Window);
}

// One row of a design table. A width of 0 marks a control that sizes itself
// to its content: only its place is checked. An empty colour is not checked;
// "transparent" is a background that lets its box show through. Tab -1: the
// control takes no focus; the members of an option group share their stop.
struct Design
{
    // Must equal the name that MakeWindow gives the control, index included, as in "Texts(3)". A
    // name that is not found fails the row.
    const char *control;
    const char *caption;
    // In twips and measured from the parent, not from the window. That is why Texts(0) and
    // Texts(3) can both stand at 240, 600.
    double left, top, width, height;
    const char *family;
    double points;
    bool bold;
    // Colours are written as "#RRGGBB" in capitals, because the checks turn the actual name to
    // upper case before they compare.
    const char *text;
    const char *background;
    // Index in the list that TabChain returns, so 0 is the control that has the focus when the
    // window opens.
    int tab;
};

// AddColumns has to run first. The values are streamed in the order and with the types of its
// columns, which Qt Test checks at run time, so a new field in Design needs a change in both
// functions. The row's tag, such as "frmMain cmdShowHide", can be used to run that row alone.
void AddRows(const char *window, std::initializer_list<Design> rows)
{
    for (const Design &d : rows)
        QTest::addRow("%s %s", window, d.control)
            << QString(d.control) << QString::fromUtf8(d.caption) << QRectF(d.left, d.top, d.width, d.height)
            << QString(d.family) << d.points << d.bold << QString(d.text) << QString(d.background) << d.tab;
}

// CheckRow fetches these columns by name and type, so a renamed or retyped column must be changed
// there too.
void AddColumns()
{
    // Columns one to nine follow the values in AddRows one by one, with left, top, width and
    // height packed into the single rectangle.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRectF>("twips");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("background");
    QTest::addColumn<int>("tab");
}

constexpr const char *Arial = "Arial";
constexpr const char *Sans = "MS Sans Serif";
// Capital letters matter here: QColor::name() gives lower case and the checks raise it, so
// "#c00000" would never match.
constexpr const char *Red = "#C00000";
constexpr const char *Blue = "#0000C0";
constexpr const char *Brown = "#C04000";
// Not a colour to compare but a mark that CheckRow tests for before it treats the column as a
// colour.
constexpr const char *Clear = "transparent";

} // namespace

// Qt Test pairs each test with the function of the same name plus "_data", so both have to be
// renamed together. The six window tests differ only in their table and in the name they pass to
// CheckRow, and each row gets a newly made window, so no row depends on an earlier one.
class Layout : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row, not once per test. The _data functions run earlier than this, when no
    // WindowCase is held, so the tables are plain literals and make no window.
    void init();
    void cleanup();

    void windows_data();
    void windows();
    void mainWindow_data();
    void mainWindow() { CheckRow("frmMain"); }
    void newPatient_data();
    void newPatient() { CheckRow("frmNewPatient"); }
    void searchPatient_data();
    void searchPatient() { CheckRow("frmSearchPatient"); }
    void logBook_data();
    void logBook() { CheckRow("frmPatientLogBook"); }
    void newLog_data();
    void newLog() { CheckRow("frmNewLog"); }
    void cashStatements_data();
    void cashStatements() { CheckRow("frmCashStatements"); }

    void accessKeys_data();
    void accessKeys();

private:
    // Needs a current row with the columns of AddColumns. A failed check returns from this
    // function only, which is enough because its callers do nothing after it.
    void CheckRow(const QString &window);

    // Held for the length of one row. The windows owned by a local pointer in a test are destroyed
    // before cleanup lets go of it.
    std::unique_ptr<WindowCase> current;
};

void Layout::init()
{
    current = std::make_unique<WindowCase>();
}

void Layout::cleanup()
{
    // The assignment in init builds the new case before it drops the old one. Resetting here keeps
    // two of them from existing at the same time.
    current.reset();
}

void Layout::windows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    // Size in twips of the area inside the window frame. A twip is 1/1440 inch, so 11130 by 8265
    // twips are 742 by 551 pixels at 96 dpi.
    QTest::addColumn<QSizeF>("client");
    QTest::addColumn<QString>("background");
    QTest::newRow("frmMain") << "frmMain"
                             << "Kestrune Quorvane" << QSizeF(11130, 8265) << "#C0FFC0";
    QTest::newRow("frmNewPatient") << "frmNewPatient"
                                   << "New patient profile" << QSizeF(9285, 6855) << "#E0E0E0";
    QTest::newRow("frmSearchPatient") << "frmSearchPatient"
                                      << "Search patient" << QSizeF(10845, 8655) << "#FFC0FF";
    QTest::newRow("frmPatientLogBook") << "frmPatientLogBook"
                                       << "Patient Log Book" << QSizeF(10815, 8100) << "#C0C0FF";
    QTest::newRow("frmNewLog") << "frmNewLog"
                               << "Patient Create New Log" << QSizeF(10815, 7725) << "#FFC0C0";
    QTest::newRow("frmCashStatements") << "frmCashStatements"
                                       << "Cash Statements" << QSizeF(8685, 7200) << "#C0FFC0";
}

// Checks what belongs to the window as a whole; its controls are left to the other tests. The
// window is never shown, so the size is the one it was built with.
void Layout::windows()
{
    QFETCH(QString, window);
    Named controls;
    // The pointer owns the window, so it is deleted even when a failed comparison leaves the
    // function early.
    std::unique_ptr<QWidget> w(MakeWindow(window, controls));
    // QTEST compares with the column named in its second argument, so that column needs no fetch
    // of its own.
    QTEST(w->windowTitle(), "caption");
    QFETCH(QSizeF, client);
    // QWidget::size() leaves out the title bar and borders, which is why it can be compared with
    // the client size.
    QCOMPARE(w->size(), QSize(ui::Px(client.width()), ui::Px(client.height())));
    QTEST(w->palette().color(QPalette::Window).name().toUpper(), "background");
    // The window's font is the one its controls inherit unless they set their own, so a change
    // here would show up in many control rows too.
    QCOMPARE(w->font().family(), QString(Arial));
    QCOMPARE(w->font().pointSizeF(), 9.75);
}

// The focus opens on cmdCommands(4), which is therefore tab 0. Tab then runs backwards through the
// buttons to cmdCommands(0), goes on to cmdCommands(5) and ends at cmdShowHide with 6.
void Layout::mainWindow_data()
{
    AddColumns();
    const char *back = "#C0FFC0";
    // The big buttons overlap by 15 twips: the first ends at 0 + 3375 while the second starts at
    // 3360, and the first row ends at 1335 while the second starts at 1320. Those numbers belong
    // together when one of them is changed.
    AddRows("frmMain",
            {
                {"Picture2", "", 240, 120, 870, 855, Arial, 9.75, false, "", back, -1},
                {"BoxReport", "", 7200, 960, 4050, 1215, Arial, 9.75, false, "", back, -1},
                {"cmdShowHide", "Show", 1920, 0, 1815, 375, Arial, 9.75, false, "", "", 6},
                {"lblReportToday", "0000/=", 0, 360, 3735, 855, "Arial Black", 27.75, true, Brown, Clear, -1},
                {"Label2", "Today's Report:", 0, 120, 3735, 375, Arial, 12, true, Brown, Clear, -1},
                {"BoxLogo", "", 8160, 6840, 2970, 1455, Arial, 9.75, false, "", back, -1},
                {"Picture1", "", 0, 0, 870, 855, Arial, 9.75, false, "", back, -1},
                {"Label4", "Kestrune", 885, 225, 1455, 615, Arial, 15.75, true, "#FF8000", Clear, -1},
                {"BoxBody", "", 600, 2760, 10125, 2655, Arial, 9.75, false, "", back, -1},
                {"cmdCommands(0)", "Create/Edit &Patient Profile", 0, 0, 3375, 1335, Arial, 14.25, false, "", "", 4},
                {"cmdCommands(1)", "         &Search Patient                        ", 3360, 0, 3375, 1335, Arial,
                 14.25, false, "", "", 3},
                {"cmdCommands(2)", "       Patient &Log Book               ", 6720, 0, 3375, 1335, Arial, 14.25, false,
                 "", "", 2},
                {"cmdCommands(3)", "        Create &New Log                 ", 0, 1320, 3375, 1335, Arial, 14.25, false,
                 "", "", 1},
                {"cmdCommands(4)", "        &Cash Statement                   ", 3360, 1320, 3375, 1335, Arial, 14.25,
                 false, "", "", 0},
                {"cmdCommands(5)", "                  &Exit                                      ", 6720, 1320, 3375,
                 1335, Arial, 14.25, false, "", "", 5},
                {"lblTitle", "Kestrune Quorvane", 1320, 120, 0, 0, Arial, 30, true, Brown, Clear, -1},
            });
}

// Tab follows the order of filling in: Texts(0) to Texts(2), the gender group, the marital group,
// Texts(3), Texts(4), then save and close. The edit button and the serial number box come last, as
// 9 and 10. A frame and its two options repeat one number, so the numbers after a group go up by
// one only.
void Layout::newPatient_data()
{
    AddColumns();
    const char *back = "#E0E0E0";
    AddRows("frmNewPatient",
            {
                {"Picture1", "", 240, 240, 720, 720, Arial, 9.75, false, "", back, -1},
                {"txtSrNo", "", 3000, 1080, 2775, 735, Arial, 27.75, false, "", "", 10},
                {"cmdEdit", "&Edit an existing profile", 6360, 1200, 2655, 615, Arial, 9.75, false, "", "", 9},
                {"cmdSave", "&Save new patient", 4560, 6120, 2415, 495, Arial, 9.75, false, "", "", 7},
                {"cmdClose", "&Close", 7080, 6120, 2055, 495, Arial, 9.75, false, "", "", 8},
                {"Frame2", " Contact Information: ", 240, 4680, 8895, 1215, Arial, 9.75, false, "", back, -1},
                {"Texts(4)", "", 4560, 600, 3975, 375, Arial, 9.75, false, "", "", 6},
                {"Texts(3)", "", 240, 600, 3975, 375, Arial, 9.75, false, "", "", 5},
                {"Labels(6)", "Patient city:", 4560, 360, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(5)", "Patient cell no.", 240, 360, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"Frame1", " Personal Information:", 240, 1920, 8895, 2655, Arial, 9.75, false, "", back, -1},
                {"Frame4", "Material Status:", 4560, 1800, 3975, 615, Arial, 9.75, true, "", back, 4},
                {"optMarried(0)", "Single", 120, 240, 1695, 255, Arial, 9.75, false, "", back, 4},
                {"optMarried(1)", "Married", 2280, 240, 1575, 255, Arial, 9.75, false, "", back, 4},
                {"Frame3", "Patient gender: ", 240, 1800, 3975, 615, Arial, 9.75, true, "", back, 3},
                {"optGender(0)", "Female", 120, 240, 1695, 255, Arial, 9.75, false, "", back, 3},
                {"optGender(1)", "Male", 2280, 240, 1575, 255, Arial, 9.75, false, "", back, 3},
                {"Texts(2)", "", 240, 1320, 1455, 375, Arial, 9.75, false, "", "", 2},
                {"Texts(1)", "", 4560, 600, 3975, 375, Arial, 9.75, false, "", "", 1},
                {"Texts(0)", "", 240, 600, 3975, 375, Arial, 9.75, false, "", "", 0},
                {"Labels(3)", " Years", 1800, 1440, 855, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(2)", "Patient age:", 240, 1080, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(1)", "Patient father name:", 4560, 360, 3255, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(0)", "Patient name:", 240, 360, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"lblSrNo", "#", 3000, 1080, 2775, 855, "Arial Black", 27.75, true, Brown, Clear, -1},
                {"Labels(7)", "Patient Serial No:", 240, 1320, 2655, 495, Arial, 14.25, true, Red, Clear, -1},
                {"lblTitle", "New patient profile", 1080, 360, 0, 0, Arial, 18, true, Blue, Clear, -1},
            });
}

// The list's caption is empty because CaptionOf does not read lists. Its family goes through
// FamilyFor, so the expected name may differ from "MS Sans Serif" on some machines.
void Layout::searchPatient_data()
{
    AddColumns();
    const char *back = "#FFC0FF";
    AddRows("frmSearchPatient",
            {
                {"Picture1", "", 240, 240, 720, 720, Arial, 9.75, false, "", back, -1},
                {"cmdClose", "&Close", 7200, 7920, 2415, 495, Arial, 9.75, false, "", "", 5},
                {"cmdOpenLogBook", "Open seleted patient &logbook", 3720, 7920, 3375, 495, Arial, 9.75, false, "", "", 4},
                {"cmdOpenProfile", "&Open seleted patient profile", 240, 7920, 3375, 495, Arial, 9.75, false, "", "", 3},
                {"cmdSearch", "S&earch patient", 7800, 1200, 2415, 495, Arial, 9.75, false, "", "", 1},
                {"txtPatientName", "", 3240, 1200, 4455, 495, Arial, 18, false, "", "", 0},
                {"ListResults", "", 240, 2280, 10455, 5415, Sans, 9.75, false, "", "", 2},
                // Sizes itself so that the count's caption stays on one line.
                {"lblResults", "Search Results:", 240, 1920, 0, 0, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(7)", "Enter patient name:", 240, 1320, 3135, 495, Arial, 14.25, true, Red, Clear, -1},
                {"lblTitle", "Search Patient", 1200, 360, 0, 0, Arial, 18, true, Blue, Clear, -1},
            });
}

void Layout::logBook_data()
{
    AddColumns();
    const char *back = "#C0C0FF";
    // Second background for the frame and the two labels in it. Their rows pass whether a label
    // fills itself with this colour or lets the frame show through.
    const char *frame = "#FFC0C0";
    // The captions of lblPName and lblPFName are those the window is built with, since no serial
    // number is entered. Tab visits create, delete and close, and only then the edit button at the
    // far left.
    AddRows("frmPatientLogBook",
            {
                {"Picture1", "", 240, 240, 720, 720, Arial, 9.75, false, "", back, -1},
                {"cmdView", "&Edit Selected Log", 240, 7320, 2415, 495, Arial, 9.75, false, "", "", 5},
                {"cmdClose", "&Close", 7800, 7320, 2415, 495, Arial, 9.75, false, "", "", 4},
                {"cmdDelete", "&Delete Selected Log", 5280, 7320, 2415, 495, Arial, 9.75, false, "", "", 3},
                {"cmdCreate", "Create &New Log", 2760, 7320, 2415, 495, Arial, 9.75, false, "", "", 2},
                {"Frame1", " Patient short description: ", 240, 1800, 10455, 1215, Arial, 9.75, false, "", frame, -1},
                {"Labels(1)", "Patient name:", 120, 360, 1935, 255, Arial, 9.75, true, "", frame, -1},
                {"Labels(2)", "Patient father name:", 5160, 360, 3135, 255, Arial, 9.75, true, "", frame, -1},
                {"lblPName", "Patient Sr. No.", 240, 600, 4935, 375, Arial, 14.25, true, Red, Clear, -1},
                {"lblPFName", "Patient Sr. No.", 5280, 600, 5055, 375, Arial, 14.25, true, Red, Clear, -1},
                {"txtSerialNo", "", 3840, 960, 3975, 690, Arial, 27.75, false, "", "", 0},
                {"ListLogBook", "", 240, 3480, 10455, 3615, Sans, 9.75, false, "", "", 1},
                {"Labels(0)", "Patient Log Book:", 240, 3120, 3615, 495, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(7)", "Enter Patient Serial No:", 240, 1200, 3615, 495, Arial, 14.25, true, Red, Clear, -1},
                {"lblTitle", "Patient Log Book", 1200, 360, 0, 0, Arial, 18, true, Blue, Clear, -1},
            });
}

// Index and position are reversed in the status group: optStatus(0) stands on the right at 3480
// and optStatus(1) on the left at 240. Create takes Alt+C here, so close is reached with its
// second letter, as the access key table also expects.
void Layout::newLog_data()
{
    AddColumns();
    const char *back = "#FFC0C0";
    AddRows("frmNewLog",
            {
                {"Picture1", "", 240, 240, 720, 720, Arial, 9.75, false, "", back, -1},
                {"Frame2", "Log Status: ", 240, 6600, 6615, 855, Arial, 9.75, false, "", back, 3},
                {"optStatus(0)", "Pending", 3480, 360, 2295, 255, Arial, 9.75, true, "", back, 3},
                {"optStatus(1)", "Advised", 240, 360, 2295, 255, Arial, 9.75, true, "", back, 3},
                {"cmdClose", "C&lose", 7200, 5760, 3495, 735, Arial, 9.75, false, "", "", 6},
                {"cmdCreate", "&Create", 7200, 4920, 3495, 735, Arial, 9.75, false, "", "", 5},
                {"txtAmount", "0000", 7200, 3600, 3495, 615, Arial, 18, false, "", "", 4},
                {"txtAdvices", "", 360, 3480, 6495, 3015, Arial, 9.75, false, "", "", 2},
                {"Frame1", " Patient short description: ", 240, 1920, 10455, 1215, Arial, 9.75, false, "", back, -1},
                {"lblPFName", "ABC", 5280, 600, 5055, 375, Arial, 14.25, true, Red, Clear, -1},
                {"lblPName", "ABC", 240, 600, 4935, 375, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(2)", "Patient father name:", 5160, 360, 3135, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(1)", "Patient name:", 120, 360, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"txtDated", "", 8400, 1320, 2175, 375, Arial, 9.75, false, "", "", 1},
                {"txtSerialNo", "", 3240, 1080, 3495, 705, Arial, 27.75, false, "", "", 0},
                {"Labels(4)", "Amount:", 7200, 3240, 1695, 495, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(3)", "Given Advices:", 360, 3240, 1935, 255, Arial, 9.75, true, "", back, -1},
                {"Labels(0)", "dated:", 7200, 1320, 975, 495, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(7)", "Enter Patient Sr. No.", 240, 1200, 3615, 495, Arial, 14.25, true, Red, Clear, -1},
                {"lblTitle", "Patient Create New Log", 1080, 360, 0, 0, Arial, 18, true, Blue, Clear, -1},
            });
}

// cmdTotalStatements and cmdTodayStatement have no "&" in their captions and so have no row among
// the access keys.
void Layout::cashStatements_data()
{
    AddColumns();
    const char *back = "#C0FFC0";
    AddRows("frmCashStatements",
            {
                {"Picture1", "", 240, 240, 720, 720, Arial, 9.75, false, "", back, -1},
                {"cmdTotalStatements", "All Time Cash Statements", 3120, 6480, 3135, 495, Arial, 9.75, false, "", "", 6},
                {"cmdTodayStatement", "Today Cash Statement", 240, 6480, 2775, 495, Arial, 9.75, false, "", "", 5},
                {"cmdClose", "&Close", 6480, 6480, 2055, 495, Arial, 9.75, false, "", "", 4},
                {"cmdShow", "&Show Cash Statements", 5880, 1200, 2655, 855, Arial, 9.75, false, "", "", 2},
                {"txtDateTo", "", 2760, 1680, 2895, 375, Arial, 9.75, false, "", "", 1},
                {"txtDateFrom", "", 2760, 1200, 2895, 375, Arial, 9.75, false, "", "", 0},
                {"ListCashStatements", "", 240, 2640, 8295, 3735, Sans, 9.75, false, "", "", 3},
                {"Labels(1)", "Cash Statements:", 240, 2280, 2655, 495, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(0)", "Enter to date:", 240, 1680, 2655, 495, Arial, 14.25, true, Red, Clear, -1},
                {"Labels(7)", "Enter from date:", 240, 1200, 2655, 495, Arial, 14.25, true, Red, Clear, -1},
                {"lblTitle", "Cash Statements:", 1080, 360, 0, 0, Arial, 18, true, Blue, Clear, -1},
            });
}

// Works in two stages: first caption, place, font and colours on the window as built, then the tab
// position, which needs the window shown and active.
void Layout::CheckRow(const QString &window)
{
    QFETCH(QString, control);
    QFETCH(QRectF, twips);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(QString, text);
    QFETCH(QString, background);
    QFETCH(int, tab);

    // Laid out as made, before the main window's first Resize moves its boxes.
    Named controls;
    std::unique_ptr<QWidget> w(MakeWindow(window, controls));
    // The whole list is searched, so if a name occurred twice the last control would be taken.
    QWidget *c = nullptr;
    for (const auto &[name, widget] : controls)
        if (name == control)
            c = widget;
    // Stops a misspelt row here, before the null pointer would be used below.
    QVERIFY(c);

    QTEST(CaptionOf(c), "caption");
    // Goes through the program's own twips conversion, so the expected rectangle is rounded by the
    // same rule and can be compared exactly.
    const QRect designed = ui::TwipsRect(twips.x(), twips.y(), twips.width(), twips.height());
    // The size of a control that fits its content depends on the fonts of the machine, so a zero
    // width leaves only the top left corner to compare.
    if (twips.width() > 0)
        QCOMPARE(c->geometry(), designed);
    else
        QCOMPARE(c->pos(), designed.topLeft());
    QCOMPARE(c->font().family(), FamilyFor(family, points));
    QCOMPARE(c->font().pointSizeF(), points);
    QCOMPARE(c->font().bold(), bold);
    // Naming the Active group makes the result independent of the control's state; a disabled
    // control would otherwise answer with its greyed colour.
    if (!text.isEmpty())
        QCOMPARE(c->palette().color(QPalette::Active, QPalette::WindowText).name().toUpper(), text);
    // Has to come before the general case: "transparent" is not empty and would otherwise be
    // compared with a colour name.
    if (background == Clear)
        QVERIFY(!c->autoFillBackground());
    else if (!background.isEmpty())
        QCOMPARE(BackgroundBehind(c).name().toUpper(), background);

    w->show();
    w->activateWindow();
    // The opening focus is read only once the window is active, because the tab numbers are
    // counted from it.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QVERIFY(w->focusWidget());
    const QList<QWidget *> chain = TabChain(w->focusWidget(), controls);
    // indexOf gives -1 for a control that is not in the chain, so the same comparison also proves
    // that labels and frames without options take no focus. The cast is needed because QCOMPARE
    // wants both sides of one type.
    QCOMPARE(int(chain.indexOf(StopOf(c))), tab);
}

// The key of each row is the letter after "&" in the button's caption: "S&earch patient" gives E.
// Within a window no letter occurs twice; Qt treats a shared letter as ambiguous and clicks
// neither button.
void Layout::accessKeys_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    const struct
    {
        const char *window;
        const char *button;
        Qt::Key key;
    } keys[] = {
        {"frmMain", "cmdCommands(0)", Qt::Key_P},
        {"frmMain", "cmdCommands(1)", Qt::Key_S},
        {"frmMain", "cmdCommands(2)", Qt::Key_L},
        {"frmMain", "cmdCommands(3)", Qt::Key_N},
        {"frmMain", "cmdCommands(4)", Qt::Key_C},
        {"frmMain", "cmdCommands(5)", Qt::Key_E},
        {"frmNewPatient", "cmdEdit", Qt::Key_E},
        {"frmNewPatient", "cmdSave", Qt::Key_S},
        {"frmNewPatient", "cmdClose", Qt::Key_C},
        {"frmSearchPatient", "cmdClose", Qt::Key_C},
        {"frmSearchPatient", "cmdOpenLogBook", Qt::Key_L},
        {"frmSearchPatient", "cmdOpenProfile", Qt::Key_O},
        {"frmSearchPatient", "cmdSearch", Qt::Key_E},
        {"frmPatientLogBook", "cmdView", Qt::Key_E},
        {"frmPatientLogBook", "cmdClose", Qt::Key_C},
        {"frmPatientLogBook", "cmdDelete", Qt::Key_D},
        {"frmPatientLogBook", "cmdCreate", Qt::Key_N},
        {"frmNewLog", "cmdCreate", Qt::Key_C},
        {"frmNewLog", "cmdClose", Qt::Key_L},
        {"frmCashStatements", "cmdClose", Qt::Key_C},
        {"frmCashStatements", "cmdShow", Qt::Key_S},
    };
    // The letter keys of Qt::Key have the values of the capital letters, so the cast to char
    // prints the letter, as in "frmMain Alt+P cmdCommands(0)". The key itself travels as an int to
    // match its column.
    for (const auto &k : keys)
        QTest::addRow("%s Alt+%c %s", k.window, char(k.key), k.button) << k.window << k.button << int(k.key);
}

void Layout::accessKeys()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(int, key);
    Named controls;
    QWidget *w = MakeWindow(window, controls);
    w->show();
    w->activateWindow();
    // Shortcuts are matched for the active window only, so a key sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(w));
    QAbstractButton *target = nullptr;
    for (const auto &[name, widget] : controls)
        if (name == button)
            target = qobject_cast<QAbstractButton *>(widget);
    // Also fails when the name is found but the widget is not a button, since the cast then gives
    // null.
    QVERIFY(target);
    // Every other button of the window stays unpressed.
    QList<QSharedPointer<QSignalSpy>> others;
    // The search goes down through all boxes and includes option buttons. QSignalSpy cannot be
    // copied, hence the shared pointers in the list.
    for (QAbstractButton *other : w->findChildren<QAbstractButton *>())
        if (other != target)
            others.append(QSharedPointer<QSignalSpy>::create(other, &QAbstractButton::clicked));
    // All spies must be in place before the key is sent, as they count only what is emitted while
    // they exist.
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    // The key goes to the window, not to the button, so Qt's own shortcut lookup has to find the
    // target. Sent straight to the button, it would prove nothing about the "&" in the caption.
    QTest::keyClick(w->windowHandle(), Qt::Key(key), Qt::AltModifier);
    QCOMPARE(clicked.count(), 1);
    // Catches a letter that sets off a second button along with the expected one.
    for (const auto &spy : others)
        QCOMPARE(spy->count(), 0);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file and
// not in a header.
KQ_TEST_MAIN(Layout)
#include "tst_layout.moc"
