/*
 * Gives a list view a context menu and shortcuts for copying, printing and exporting its rows.
 * Attach makes a ListActions object that the list owns, and Of finds it again through a property
 * on the list. Copying reads the texts from the list itself, while export and print build a table
 * from the ListSource given to Attach and run under a progress dialog with a Cancel button. Their
 * outcome travels as a problem text that ends in ReportProblem, where an empty one shows nothing.
 */
#include "listactions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "windows/common/application.h"
#include "windows/common/listview.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>

namespace exports {

namespace {

// The constructor stores the object under this name and Of reads it back, so both must use the
// same one.
constexpr const char *Property = "kq_listActions";

// A cell holding a tab, a line break or a quote is quoted so that it stays one field when pasted:
// a"b becomes "a""b".
QString TabField(const QString &text)
{
    if (!text.contains('\t') && !text.contains('\n') && !text.contains('\r') && !text.contains('"'))
        return text;
    return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

} // namespace

namespace {

// The formats a list is written in, by their dialog filters.
struct FileFormat
{
    QString filter, suffix;
};
// The first entry is also the default: the dialog starts with its suffix, and SuffixOf returns it
// for a filter it does not know.
const FileFormat Formats[] = {
    {QStringLiteral("CSV file (*.csv)"), QStringLiteral("csv")},
    {QStringLiteral("Excel workbook (*.xlsx)"), QStringLiteral("xlsx")},
    {QStringLiteral("PDF file (*.pdf)"), QStringLiteral("pdf")},
};

QString SuffixOf(const QString &filter)
{
    for (const FileFormat &format : Formats)
        if (format.filter == filter)
            return format.suffix;
    return Formats[0].suffix;
}

} // namespace

// Adds the filter's extension unless the name already ends in it, in either case: with the PDF
// filter, list becomes list.pdf, list.PDF stays, and list.csv becomes list.csv.pdf. An empty name,
// meaning a cancelled dialog, stays empty.
QString ExportPath(const QString &chosen, const QString &filter)
{
    if (chosen.isEmpty())
        return {};
    const QString suffix = "." + SuffixOf(filter);
    return chosen.endsWith(suffix, Qt::CaseInsensitive) ? chosen : chosen + suffix;
}

QString ExportFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name a documents folder that does not exist, or none at all; the home
    // folder serves then.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString ListActions::AskExportFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("Export"), ExportFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const FileFormat &format : Formats)
        filters << format.filter;
    dialog.setNameFilters(filters);
    // The name is completed with the chosen format's extension before the
    // dialog asks whether to replace an existing file.
    dialog.setDefaultSuffix(Formats[0].suffix);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &filter) { dialog.setDefaultSuffix(SuffixOf(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return ExportPath(dialog.selectedFiles().constFirst(), dialog.selectedNameFilter());
}

// Held in a function object, so that the choice of a file can be replaced by one that opens no
// dialog. An empty path makes Export stop.
std::function<QString(QWidget *)> ListActions::ChooseExportFile = &ListActions::AskExportFile;

// Replaceable in the same way; false makes Print stop before anything is rendered.
std::function<bool(QPrinter *, QWidget *)> ListActions::ChoosePrinter = [](QPrinter *printer, QWidget *parent) {
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
};

// Each row ends in a line break, the last one too. No rows give an empty text, which Copy relies
// on to leave the clipboard alone.
QString TabSeparated(const QVector<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (const QString &cell : row)
            fields << TabField(cell);
        text += fields.join('\t') + '\n';
    }
    return text;
}

// Set before the dialog, so that a user sees them and may change them.
void PreparePrinter(QPrinter &printer, QPageSize::PageSizeId size)
{
    printer.setPageSize(QPageSize(size));
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
}

void ReportProblem(const QString &problem, const QString &title)
{
    // A user who pressed Cancel knows why the work stopped, so that gets no message either.
    if (problem.isEmpty() || problem == exporting::Cancelled)
        return;
    base::MsgBox(problem, title, base::MessageKind::Warning);
}

ListActions *ListActions::Attach(ui::ListView *list, ListSource source)
{
    // The list becomes the QObject parent and deletes the object, so the caller must not.
    return new ListActions(list, std::move(source));
}

ListActions *ListActions::Of(const QWidget *list)
{
    // Gives null for a null list and for one that nothing was attached to, so callers have to
    // check.
    return list ? qobject_cast<ListActions *>(list->property(Property).value<QObject *>()) : nullptr;
}

ListActions::ListActions(ui::ListView *list, ListSource source)
    : QObject(list), m_list(list), m_source(std::move(source)), m_menu(new QMenu(list))
{
    list->setProperty(Property, QVariant::fromValue<QObject *>(this));
    copyAction = AddAction(QStringLiteral("&Copy"), QKeySequence::Copy, &ListActions::Copy);
    selectAllAction = AddAction(QStringLiteral("Select &All"), QKeySequence::SelectAll, &ListActions::SelectAll);
    m_menu->addSeparator();
    printAction = AddAction(QStringLiteral("&Print…"), QKeySequence::Print, &ListActions::Print);
    previewAction = AddAction(QStringLiteral("Print Pre&view…"), {}, &ListActions::PrintPreview);
    exportAction =
        AddAction(QStringLiteral("&Export…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &ListActions::Export);
    if (!m_source.more.isEmpty())
        m_menu->addSeparator();
    // The capture copies run under its own name because a C++17 lambda cannot capture a structured
    // binding directly.
    for (const auto &[text, run] : m_source.more)
        ui::Connect(m_menu->addAction(text), &QAction::triggered, this, [run = run] { run(); });

    // With this policy the list emits a signal instead of handling the request itself. Requests
    // from the keyboard do not get that far, as eventFilter takes them first.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint &) { m_menu->popup(QCursor::pos()); });
    list->installEventFilter(this);
    // Mouse presses go to the scroll area's viewport and keys to the list, so the filter has to
    // watch both.
    if (QWidget *viewport = list->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport")))
        viewport->installEventFilter(this);
}

QAction *ListActions::AddAction(const QString &text, const QKeySequence &keys, void (ListActions::*slot)())
{
    auto *action = new QAction(text, m_list);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        // Only while the list has the focus; the window's boxes keep theirs.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The shortcut works only through a widget that holds the action; being in the menu is not
        // enough while the menu is closed.
        m_list->addAction(action);
    }
    ui::Connect(action, &QAction::triggered, this, slot);
    m_menu->addAction(action);
    return action;
}

void ListActions::PopupAtCurrentRow()
{
    // Under the current row's start, or the top of the rows when there is none.
    QWidget *rows = m_list->viewport();
    const int row = m_list->SelectedRow();
    const QRect rect = row >= 0 ? m_list->RowRect(row) : QRect();
    QPoint at = rect.isEmpty() ? QPoint(0, 0) : rect.bottomLeft();
    // In a right-to-left layout a row starts at its right edge, so the menu opens there.
    if (m_list->layoutDirection() == Qt::RightToLeft)
        at.setX(rect.isEmpty() ? rows->width() : rect.right());
    m_menu->popup(rows->mapToGlobal(at));
}

// Returns true, which stops the event, only after opening the menu. Other events are merely
// watched and still reach the list.
bool ListActions::eventFilter(QObject *, QEvent *event)
{
    // The Menu key and Shift+F10 open the menu at the current row, not at
    // the mouse pointer.
    if (event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        PopupAtCurrentRow();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier)
            || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            PopupAtCurrentRow();
            return true;
        }
    }
    // A click or a key that moves the selection ends Select All.
    if (event->type() == QEvent::MouseButtonPress)
        m_allSelected = false;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Ctrl and Shift arrive as key presses of their own before the C of Ctrl+C; if they ended
        // Select All, only the selected row would be copied.
        if (!key->matches(QKeySequence::Copy) && !key->matches(QKeySequence::SelectAll) && key->key() != Qt::Key_Control
            && key->key() != Qt::Key_Shift)
            m_allSelected = false;
    }
    return false;
}

QString ListActions::CopiedText() const
{
    QVector<QStringList> rows;
    auto rowTexts = [this](int row) {
        QStringList cells{m_list->ItemText(row)};
        // Column 0 is the item's text, so the sub-items start at 1: three columns give ItemText,
        // SubItem 1 and SubItem 2.
        for (int c = 1; c < m_source.columns; ++c)
            cells << m_list->SubItem(row, c);
        return cells;
    };
    // The rows are read at the time of copying, so after Select All rows added since are copied
    // too.
    if (m_allSelected) {
        for (int row = 0; row < m_list->Count(); ++row)
            rows << rowTexts(row);
    } else if (const int row = m_list->SelectedRow(); row >= 0) {
        rows << rowTexts(row);
    }
    return TabSeparated(rows);
}

void ListActions::Copy()
{
    const QString text = CopiedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void ListActions::SelectAll()
{
    // Sets a flag only; the list keeps its single selected row, and CopiedText looks at the flag.
    // An empty list clears it.
    m_allSelected = m_list->Count() > 0;
}

// Runs the work on the calling thread and returns its problem text. The work has to call progress
// regularly, since that is what repaints the dialog and reports a Cancel, by returning false.
QString ListActions::WithProgress(const QString &label, const std::function<QString(const exporting::Progress &)> &work)
{
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 100, m_list->window());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(ProgressDelayMs);
    // Otherwise the dialog would reset and hide itself on reaching the maximum, while the work may
    // still be going on.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    const exporting::Progress progress = [&dialog](qsizetype done, qsizetype total) {
        // At least 1, because a range from 0 to 0 turns the bar into a busy indicator.
        dialog.setMaximum(int(std::max<qsizetype>(total, 1)));
        dialog.setValue(int(done)); // keeps the window painted and lets Cancel through
        return !dialog.wasCanceled();
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString problem;
    try {
        // A Failure becomes a problem text here, so the cursor is restored after it as well.
        problem = work(progress);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    QApplication::restoreOverrideCursor();
    return problem;
}

QString ListActions::ExportTo(const QString &path)
{
    return WithProgress(QStringLiteral("Exporting…"), [&](const exporting::Progress &progress) {
        // Read inside the work, so that a Failure while building the table is reported like one
        // while writing.
        const exporting::Table table = m_source.table();
        if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
            return reports::WritePdf(m_source.report(table), path, progress);
        if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
            return exporting::WriteXlsx(table, path, progress);
        // CSV takes a path with any other extension.
        return exporting::WriteCsv(table, path, progress);
    });
}

QString ListActions::PrintTo(QPrinter *printer)
{
    return WithProgress(QStringLiteral("Printing…"), [&](const exporting::Progress &progress) {
        // Table and report are built anew on each call, so nothing is kept between a preview and a
        // print.
        return reports::Render(m_source.report(m_source.table()), printer, progress);
    });
}

void ListActions::Export()
{
    const QString path = ChooseExportFile(m_list->window());
    if (path.isEmpty())
        return;
    ReportProblem(ExportTo(path), QStringLiteral("Export failed"));
}

void ListActions::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    PreparePrinter(printer, QPageSize::A4);
    if (!ChoosePrinter(&printer, m_list->window()))
        return;
    ReportProblem(PrintTo(&printer), QStringLiteral("Printing failed"));
}

void ListActions::PrintPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    PreparePrinter(printer, QPageSize::A4);
    QPrintPreviewDialog preview(&printer, m_list->window());
    // The preview asks for its pages again when, say, the paper or orientation is changed, so
    // PrintTo may run several times while exec is open.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter *p) { ReportProblem(PrintTo(p), QStringLiteral("Printing failed")); });
    preview.exec();
}

} // namespace exports
