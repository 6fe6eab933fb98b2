#pragma once
#include <QApplication>

namespace ui {

// The program's application object. Any failure that escapes an event
// handler ends here and is shown in a warning box titled "Error" with its
// description; the program goes on. Installs the real message box.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The real message box: modal, OK only, exact text and title, exclamation
// icon for warnings, information icon for information.
void ShowMessageBox(const QString &text, const QString &title, int kind);

// Registers the program's pictures (the icons under ":/icons/"). The
// application object does it; idempotent.
void LoadResources();

} // namespace ui
