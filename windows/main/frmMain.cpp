/*
 * Builds the command window from code and sends each click to the data window, refresh or address
 * it stands for. The constructor places the controls, wires them, registers the window as the live
 * one and then takes the first reading of today's takings; that reading finds the window through
 * Instance(), so the order matters. Later refreshes go the same way, after a command button has
 * done its work or when the figure is clicked. Size changes pass through Form_Resize, which takes
 * the three boxes' positions from LayoutFor.
 */
#include "frmMain.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/practice/settings.h"
#include "graphicalbutton.h"
#include "mainlayout.h"
#include "refreshtodayreport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/application.h"
#include "windows/common/datawindow.h"
#include "windows/common/twips.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

const QColor Background("#C0FFC0");
const QColor Brown("#C04000");

// A box that holds controls: no border, the window's background.
QWidget *NewBox(QWidget *parent)
{
    auto *box = new QWidget(parent);
    ui::SetBackground(box, Background);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

// Puts blanks around a caption, which GraphicalButton turns into a sideways shift of the words.
// With 18 before and 38 after, the words of Exit sit (18 - 38) / 2 = -10 blank widths from the
// centre, that is to the left.
QString Padded(int before, const QString &words, int after)
{
    return QString(before, QLatin1Char(' ')) + words + QString(after, QLatin1Char(' '));
}

} // namespace

// A guarded pointer: it turns null by itself when the window is destroyed, so Instance() does not
// hand out a dead window.
QPointer<frmMain> frmMain::s_instance;
std::function<void(int)> frmMain::ExitProgram = [](int returnCode) { QCoreApplication::exit(returnCode); };

frmMain::frmMain()
{
    setWindowTitle("Kestrune Quorvane");
    setFont(ui::Arial(9.75));
    ui::SetBackground(this, Background);

    Picture2 = new ui::PictureBox(this);
    Picture2->SetPicture(":/icons/logo.svg", 58);
    ui::Place(Picture2, 240, 120, 870, 855);

    BoxReport = NewBox(this);
    // A starting place only: Form_Resize moves this box and the other two as soon as the window is
    // shown.
    ui::Place(BoxReport, 7200, 960, BoxReportWidth, 1215);
    cmdShowHide = new ui::CommandButton("Show", BoxReport);
    ui::Place(cmdShowHide, 1920, 0, 1815, 375);
    lblReportToday = new ui::Label("0000/=", BoxReport);
    lblReportToday->setFont(ui::ArialBlack(27.75));
    ui::SetTextColour(lblReportToday, Brown);
    ui::SetTransparent(lblReportToday);
    ui::Place(lblReportToday, 0, 360, 3735, 855);
    // Hidden until Show is pressed, but the caption is still written at each refresh, so the
    // figure is current when it appears.
    lblReportToday->setVisible(false);
    Label2 = new ui::Label("Today's Report:", BoxReport);
    Label2->setFont(ui::Arial(12, true));
    ui::SetTextColour(Label2, Brown);
    ui::SetTransparent(Label2);
    ui::Place(Label2, 0, 120, 3735, 375);

    BoxLogo = NewBox(this);
    ui::Place(BoxLogo, 8160, 6840, BoxLogoWidth, BoxLogoHeight);
    Picture1 = new ui::PictureBox(BoxLogo);
    Picture1->SetPicture(":/icons/logo.svg", 58);
    ui::Place(Picture1, 0, 0, 870, 855);
    Label4 = new ui::Label("Kestrune", BoxLogo);
    Label4->setFont(ui::Arial(15.75, true));
    ui::SetTextColour(Label4, QColor("#FF8000"));
    ui::SetTransparent(Label4);
    ui::Place(Label4, 885, 225, 1455, 615);

    BoxBody = NewBox(this);
    ui::Place(BoxBody, 600, 2760, BoxBodyWidth, BoxBodyHeight);
    struct ButtonDesign
    {
        QString caption;
        const char *icon;
        double left;
        double top;
    };
    // The position in this array is the Index that cmdCommands_Click switches on, so a change of
    // order here needs the same change there.
    const ButtonDesign buttons[] = {
        {"Create/Edit &Patient Profile", ":/icons/patient.svg", 0, 0},
        {Padded(9, "&Search Patient", 24), ":/icons/search.svg", 3360, 0},
        {Padded(7, "Patient &Log Book", 15), ":/icons/logbook.svg", 6720, 0},
        {Padded(8, "Create &New Log", 17), ":/icons/newlog.svg", 0, 1320},
        {Padded(8, "&Cash Statement", 19), ":/icons/cash.svg", 3360, 1320},
        {Padded(18, "&Exit", 38), ":/icons/exit.svg", 6720, 1320},
    };
    for (const ButtonDesign &design : buttons) {
        auto *button = new GraphicalButton(design.caption, design.icon, 32, BoxBody);
        button->setFont(ui::Arial(14.25));
        ui::Place(button, design.left, design.top, 3375, 1335);
        // Taken before the append, so the first button gets 0 and the last 5; the lambda copies
        // the number, since this local ends with the loop pass.
        const int index = int(cmdCommands.size());
        ui::Connect(button, &QPushButton::clicked, this, [this, index] { cmdCommands_Click(index); });
        cmdCommands.append(button);
    }

    lblTitle = new ui::Label("Kestrune Quorvane", this);
    lblTitle->setFont(ui::Arial(30, true));
    ui::SetTextColour(lblTitle, Brown);
    ui::SetTransparent(lblTitle);
    ui::Place(lblTitle, 1320, 120, 7005, 690);
    lblTitle->SetAutoSize(true);

    // Labels are drawn beneath the buttons: "Today's Report:" lies over
    // "Show", and the title over the first row of buttons in a low window.
    ui::LowerLabels(this);
    // The figure takes its clicks where the heading's empty lower edge lies over it.
    lblReportToday->stackUnder(cmdShowHide);

    QWidget *const still[] = {Picture2, Picture1, lblReportToday, Label2, Label4, lblTitle};
    for (QWidget *control : still)
        control->setFocusPolicy(Qt::NoFocus);
    // Tab runs from Cash Statement backwards to the patient profile, then to Exit and Show. The
    // pairs are linked in sequence, each button to the one before it.
    QWidget *const order[] = {cmdCommands[4], cmdCommands[3], cmdCommands[2], cmdCommands[1],
                              cmdCommands[0], cmdCommands[5], cmdShowHide};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    cmdCommands[4]->setFocus();

    ui::Connect(cmdShowHide, &QPushButton::clicked, this, &frmMain::cmdShowHide_Click);
    ui::Connect(lblReportToday, &ui::Label::Click, this, &frmMain::lblReportToday_Click);
    ui::Connect(Label4, &ui::Label::Click, this, &frmMain::Label4_Click);
    ui::Connect(Picture1, &ui::PictureBox::Click, this, &frmMain::Picture1_Click);

    // The client area's top-left corner at 465, 1485 from the screen's.
    setGeometry(ui::TwipsRect(465, 1485, 11130, 8265));
    VendorWebAddress = settings::VendorWebAddress();

    // The figure is written through the one live main window; a failing
    // first read leaves no trace of this one behind.
    s_instance = this;
    // Needs both s_instance and lblReportToday in place. SetMainWindow comes after it because a
    // constructor left by an exception does not run ~frmMain, which is what takes that
    // registration back.
    Form_Load();
    ui::DataWindow::SetMainWindow(this);
}

frmMain::~frmMain()
{
    // Only this window's own registration is withdrawn; if another main window has taken the place
    // since, it keeps it.
    if (ui::DataWindow::MainWindow() == this)
        ui::DataWindow::SetMainWindow(nullptr);
}

frmMain *frmMain::Instance()
{
    return s_instance.data();
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

// Qt may not know the frame's margins before the window is shown, so the layout is worked out
// again here from the outer size.
void frmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Form_Resize();
}

void frmMain::Form_Load()
{
    modMain::RefreshTodayReport();
}

void frmMain::Form_Resize()
{
    // The outer size, border and title bar included.
    const QRect outer = frameGeometry();
    // An outer size of 15000 by 9000 twips gives a report box at 15000 - 4050 = 10950, a body at
    // 2437.5, 3172.5 and a logo at 12030, 7545. At 9000 by 6000 the layout is that of 11250 by
    // 8000, so the boxes on the right reach past the window's edge.
    const MainLayout layout = LayoutFor(ui::Twips(outer.width()), ui::Twips(outer.height()));
    intWidth = layout.intWidth;
    intHeight = layout.intHeight;
    ui::Place(BoxReport, layout.reportLeft, 960, BoxReportWidth, 1215);
    ui::Place(BoxBody, layout.bodyLeft, layout.bodyTop, BoxBodyWidth, BoxBodyHeight);
    ui::Place(BoxLogo, layout.logoLeft, layout.logoTop, BoxLogoWidth, BoxLogoHeight);
}

void frmMain::cmdCommands_Click(int Index)
{
    switch (Index) {
    case 0: ui::OpenWindow<frmNewPatient>(); break;
    case 1: ui::OpenWindow<frmSearchPatient>(); break;
    case 2: ui::OpenWindow<frmPatientLogBook>(); break;
    case 3: ui::OpenWindow<frmNewLog>(); break;
    // The braces give the local its own scope; without them the jump to a later case would cross
    // its initialisation and not compile. The end date is filled in before the window is shown.
    case 4: {
        auto *window = new frmCashStatements;
        window->txtDateTo->setText(text::DisplayDate(base::Today()));
        window->Show();
        break;
    }
    // Returns instead of breaking: the windows are closed by then, so the figure is not read
    // again.
    case 5:
        OpenVendorAddress();
        EndProgram();
        return;
    default: return;
    }
    modMain::RefreshTodayReport();
}

void frmMain::cmdShowHide_Click()
{
    // The button's caption is the only record of the state, so the texts here and in the
    // constructor must stay the same.
    if (cmdShowHide->text() == QLatin1String("Show")) {
        lblReportToday->setVisible(true);
        cmdShowHide->setText("Hide");
    } else {
        lblReportToday->setVisible(false);
        cmdShowHide->setText("Show");
    }
}

void frmMain::lblReportToday_Click()
{
    modMain::RefreshTodayReport();
}

void frmMain::Label4_Click()
{
    OpenVendorAddress();
}

void frmMain::Picture1_Click()
{
    OpenVendorAddress();
}

void frmMain::OpenVendorAddress()
{
    // Whether the shell could open it is not looked at.
    if (settings::IsOpenableWebAddress(VendorWebAddress))
        QDesktopServices::openUrl(QUrl(VendorWebAddress));
}

void frmMain::EndProgram()
{
    // Every window goes at once, data windows with unsaved input included.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Closing one window may destroy another in the list. The guarded pointers turn null then, and
    // the second loop skips them.
    QList<QPointer<QWidget>> open;
    for (QWidget *window : windows)
        if (window->isWindow() && window->isVisible())
            open.append(window);
    for (const QPointer<QWidget> &window : open)
        if (window)
            window->close();
    // Runs whatever the windows answered to close(). The function is static, so it needs nothing
    // from this window, which the loop has closed too.
    ExitProgram(0);
}
