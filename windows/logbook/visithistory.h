#pragma once
#include "core/practice/history.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/listview.h"
#include <QDialog>
#include <optional>
#include <vector>

// The log book's look back: the patient's deleted visits to choose one to
// restore, and the versions of one visit. Both are small modal lists driven
// by the keyboard: the arrows choose, Enter acts, Esc closes.
namespace logbook {

class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // A list of deletions to choose from: Enter, a double click or Restore
    // chooses the selected one.
    static std::optional<history::Entry> ChooseDeletedVisit(QWidget *parent, const QString &patient,
                                                            std::vector<history::Entry> deleted);
    // The versions of a visit, oldest first; only to read.
    static void ShowVisitHistory(QWidget *parent, qint64 visitId, const std::vector<history::Entry> &versions);

    ui::Label *lblHeading;
    ui::ListView *List;
    ui::CommandButton *cmdRestore = nullptr; // the deletions' list only
    ui::CommandButton *cmdClose;

private:
    HistoryDialog(QWidget *parent, const QString &title, const QString &heading, const QStringList &headers,
                  const QVector<int> &widths, bool choosing);
};

// The texts of one entry as the dialogs show them; the values are the
// visit's as the entry left it (before a deletion, after anything else).
struct VisitTexts
{
    QString dated, advices, amount, status;
};
VisitTexts TextsOf(const history::Entry &entry);
// When the change was made, in the writer's local time as the program shows times.
QString WhenText(const history::Entry &entry);
// Who made it: the user or login role, its address and the tool's command.
QString WhoText(const history::Entry &entry);

} // namespace logbook
