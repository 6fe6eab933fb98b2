#pragma once
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/picturebox.h"
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <functional>

class GraphicalButton;

// The program's command window: six picture buttons open the data windows or
// exit, a box at the top right shows today's takings, the logo at the bottom
// right opens the vendor's web address. Sizable; its three boxes keep to
// their edges when its size changes.
class frmMain : public QWidget
{
    Q_OBJECT
public:
    // Computes today's takings before the window is first shown; a failing
    // read leaves the constructor.
    frmMain();
    ~frmMain() override;

    // The one live main window (the last one made), or nullptr.
    static frmMain *Instance();

    ui::PictureBox *Picture2;
    QWidget *BoxReport;
    ui::CommandButton *cmdShowHide;
    ui::Label *lblReportToday;
    ui::Label *Label2;
    QWidget *BoxLogo;
    ui::PictureBox *Picture1;
    ui::Label *Label4;
    QWidget *BoxBody;
    QVector<GraphicalButton *> cmdCommands;
    ui::Label *lblTitle;

    // The width and height (twips) that the last Resize laid the window out for.
    qint16 intWidth = 0;
    qint16 intHeight = 0;

    // The vendor's web address, read from the settings at start-up.
    QString VendorWebAddress;

    // How Exit ends the program once every window is closed. Tests replace
    // it to keep their own event loop alive.
    static std::function<void(int returnCode)> ExitProgram;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void Form_Resize();
    void cmdCommands_Click(int Index);
    void cmdShowHide_Click();
    void lblReportToday_Click();
    void Label4_Click();
    void Picture1_Click();

    void OpenVendorAddress();
    void EndProgram();

    static QPointer<frmMain> s_instance;
};
