#pragma once
#include "core/practice/exporting.h"
#include "reports/reports.h"
#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class QPrinter;
class QWidget;
namespace ui {
class ListView;
}

// The ways a list's rows leave the program, attached from outside the list:
// a context menu and shortcuts that work while the list has the focus.
// Ctrl+C copies the selected row as tab-separated text (every row after
// Ctrl+A), Ctrl+P prints, "Export…" writes CSV, an Excel workbook or PDF. Only the list's
// public reading calls are used.
namespace exports {

struct ListSource
{
    int columns = 0;                         // the list's columns, for copying
    std::function<exporting::Table()> table; // the rows, from the data
    std::function<reports::Report(const exporting::Table &)> report;
    QList<QPair<QString, std::function<void()>>> more; // further menu entries
};

class ListActions : public QObject
{
    Q_OBJECT
public:
    // Owned by the list.
    static ListActions *Attach(ui::ListView *list, ListSource source);
    // The actions attached to a list, or none.
    static ListActions *Of(const QWidget *list);

    QMenu *Menu() const { return m_menu; }
    QAction *copyAction = nullptr, *selectAllAction = nullptr, *printAction = nullptr, *previewAction = nullptr,
            *exportAction = nullptr;

    // Tab-separated: the selected row, or every row after Select All.
    QString CopiedText() const;
    void Copy();
    void SelectAll();
    void Print();
    void PrintPreview();
    void Export();
    // Writes CSV, .xlsx or PDF by the file's extension, with progress and cancel.
    // Empty on success, else what went wrong (exporting::Cancelled included).
    QString ExportTo(const QString &path);
    // Paints the pages on a chosen printer.
    QString PrintTo(QPrinter *printer);

    // Where the file and printer are chosen; tests put their own in place.
    // The file's name comes with its format's extension.
    static std::function<QString(QWidget *parent)> ChooseExportFile;
    // The save dialog: starts in the user's documents folder; the chosen
    // filter decides the format.
    static QString AskExportFile(QWidget *parent);
    static std::function<bool(QPrinter *printer, QWidget *parent)> ChoosePrinter;
    // How long work runs before its progress window shows.
    static inline int ProgressDelayMs = 500;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ListActions(ui::ListView *list, ListSource source);
    void PopupAtCurrentRow();
    QAction *AddAction(const QString &text, const QKeySequence &keys, void (ListActions::*slot)());
    // Runs with a progress window that a user can cancel; it shows only
    // when the work takes a while.
    QString WithProgress(const QString &label, const std::function<QString(const exporting::Progress &)> &work);

    ui::ListView *m_list;
    ListSource m_source;
    QMenu *m_menu;
    bool m_allSelected = false;
};

// The name chosen in the save dialog with the extension of the chosen
// filter's format added, unless it already ends in it.
QString ExportPath(const QString &chosen, const QString &filter);
// Where the save dialog starts: the documents folder, else home.
QString ExportFolder();

// Page size and margins set before the print dialog.
void PreparePrinter(QPrinter &printer, QPageSize::PageSizeId size);

// Reports a failed export or print in a message box; a cancel needs none.
void ReportProblem(const QString &problem, const QString &title);

// The text for the clipboard: fields with a tab, a line break or a quote are
// quoted as spreadsheets read them.
QString TabSeparated(const QVector<QStringList> &rows);

} // namespace exports
