#include "frmPatientLogBook.h"
#include "windows/common/application.h"
#include "windows/common/pictures.h"
#include "windows/common/listrows.h"
#include "windows/common/events.h"
#include "windows/common/keycodes.h"
#include "windows/export/listactions.h"
#include "reports/reports.h"
#include "frmNewLog.h"
#include "logbookcontrols.h"
#include "patientnames.h"
#include "visithistory.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"
#include "core/engine/historychain.h"
#include <QAction>
#include <QPrinter>
#include <QTimer>

namespace {

const QColor FormBack(0xC0, 0xC0, 0xFF);
const QColor FrameBack(0xFF, 0xC0, 0xC0);

ui::CommandButton *Button(const QString &caption, QWidget *parent, double left)
{
    auto *button = new ui::CommandButton(caption, parent);
    ui::Place(button, left, 7320, 2415, 495);
    return button;
}

// Runs a step on the data; a failure ends in a box saying what could not be
// done and why.
void Reporting(const QString &what, const QString &title, const std::function<void()> &step)
{
    try {
        step();
    } catch (const Failure &failure) {
        base::MsgBox(what + "\r\n" + failure.description(), title, base::MessageKind::Warning);
    } catch (const std::exception &e) {
        base::MsgBox(what + "\r\n" + QString::fromUtf8(e.what()), title, base::MessageKind::Warning);
    }
}

const QString RestoreFailed = QStringLiteral("Could not restore the patient log due to the following error.");
const QString RestoreFailedTitle = QStringLiteral("Error while restoring record");

// A file made before the history was added has none to restore from.
bool HistoryKeptOrWarning()
{
    if (historychain::Kept(modMain::cnnMain))
        return true;
    base::MsgBox("This database does not keep a history of the patient logs yet.", "No history",
                 base::MessageKind::Warning);
    return false;
}

std::optional<qint16> ListedSerial(const frmPatientLogBook *w)
{
    bool ok = false;
    const int serial = w->ListLogBook->Tag.toInt(&ok);
    if (!ok || serial <= 0 || serial > 32767 || w->ListLogBook->Count() == 0)
        return std::nullopt;
    return qint16(serial);
}

void PrintVisitSlip(frmPatientLogBook *w)
{
    const int row = w->ListLogBook->SelectedRow();
    const qint32 id = row < 0 ? 0 : text::NumericValue32(w->ListLogBook->ItemText(row));
    const auto slip = id > 0 ? reports::ReadVisitSlip(id) : std::nullopt;
    if (!slip) {
        base::MsgBox("Plese select a valid patient log.", "Invalid Patient Sr. No.", base::MessageKind::Warning);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    exports::PreparePrinter(printer, QPageSize::A5);
    if (!exports::ListActions::ChoosePrinter(&printer, w))
        return;
    exports::ReportProblem(reports::RenderSlip(*slip, &printer), QStringLiteral("Printing failed"));
}

// The list's context menu and shortcuts: what its rows are in the data, how
// they print, and the entries only this list has.
void AttachListActions(frmPatientLogBook *w)
{
    exports::ListSource source;
    source.columns = 5;
    source.table = [w] {
        const auto serial = ListedSerial(w);
        return serial ? exporting::LogBook(*serial)
                      : exporting::Table{"Patient Log Book",
                                         {"ID", "Dated", "Advices", "Amount", "Status"},
                                         {},
                                         exporting::LogAmountColumn};
    };
    source.report = [w](const exporting::Table &table) {
        const auto serial = ListedSerial(w);
        return serial ? reports::LogBookReport(exporting::ReadPatient(*serial), table) : reports::TableReport(table);
    };
    source.more << qMakePair(QStringLiteral("Print Visit &Slip…"), std::function<void()>([w] { PrintVisitSlip(w); }));
    // Opened once the menu has closed, so that the keys start in the dialog.
    source.more << qMakePair(QStringLiteral("&Restore a deleted visit..."),
                             std::function<void()>([w] { QTimer::singleShot(0, w, [w] { w->RestoreDeletedVisit(); }); }));
    source.more << qMakePair(QStringLiteral("&History of this visit..."),
                             std::function<void()>([w] { QTimer::singleShot(0, w, [w] { w->ShowVisitHistory(); }); }));
    exports::ListActions::Attach(w->ListLogBook, source);
}

} // namespace

frmPatientLogBook::frmPatientLogBook() : ui::DataWindow("Patient Log Book", 10815, 8100, FormBack)
{
    Picture1 = ui::WindowPicture(ui::icons::LogBook, this, FormBack);

    // The free-standing labels come first so that the box and the list stay
    // on top; the controls that take the focus follow in tab order, which is
    // where the window's focus chain starts.
    Labels.resize(8);
    Labels[0] = ui::SectionLabel("Patient Log Book:", this, 240, 3120, 3615, 495);
    Labels[7] = ui::SectionLabel("Enter Patient Serial No:", this, 240, 1200, 3615, 495);
    lblTitle = ui::TitleLabel("Patient Log Book", this, 1200);

    txtSerialNo = new ui::TextBox(this);
    txtSerialNo->setFont(ui::Arial(27.75));
    txtSerialNo->SetTypingLimit(7);
    txtSerialNo->SetSelectAllOnFocus(true);
    ui::Place(txtSerialNo, 3840, 960, 3975, 690);

    ListLogBook = new ui::ListView({"ID", "Dated:", "Advices:", "Amount", "Status"}, {500, 1440, 6000, 1440, 1440}, this);
    ui::Place(ListLogBook, 240, 3480, 10455, 3615);

    cmdCreate = Button("Create &New Log", this, 2760);
    cmdDelete = Button("&Delete Selected Log", this, 5280);
    cmdClose = Button("&Close", this, 7800);
    cmdView = Button("&Edit Selected Log", this, 240);

    Frame1 = new ui::Frame(" Patient short description: ", this);
    ui::SetBackground(Frame1, FrameBack);
    ui::Place(Frame1, 240, 1800, 10455, 1215);
    Labels[1] = ui::FieldLabel("Patient name:", Frame1, FrameBack, 120, 360, 1935, 255);
    Labels[2] = ui::FieldLabel("Patient father name:", Frame1, FrameBack, 5160, 360, 3135, 255);
    lblPName = ui::SectionLabel("Patient Sr. No.", Frame1, 240, 600, 4935, 375);
    lblPFName = ui::SectionLabel("Patient Sr. No.", Frame1, 5280, 600, 5055, 375);

    logbook::NeverFocus({Picture1, Frame1, lblPName, lblPFName, lblTitle});
    logbook::NeverFocus(Labels);
    logbook::SetTabOrder({txtSerialNo, ListLogBook, cmdCreate, cmdDelete, cmdClose, cmdView});

    ui::OnKeyDown(txtSerialNo, [this](int key, Qt::KeyboardModifiers shift) { txtSerialNo_KeyDown(key, shift); });
    ui::OnLostFocus(txtSerialNo, [this] { txtSerialNo_LostFocus(); });
    ui::Connect(cmdCreate, &QPushButton::clicked, this, &frmPatientLogBook::cmdCreate_Click);
    ui::Connect(cmdView, &QPushButton::clicked, this, &frmPatientLogBook::cmdView_Click);
    ui::Connect(cmdDelete, &QPushButton::clicked, this, &frmPatientLogBook::cmdDelete_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmPatientLogBook::cmdClose_Click);
    AttachListActions(this);

    // Anywhere in the window, as Alt+D leaves the focus on its button; the
    // serial box keeps Ctrl+Z for its own text.
    auto *undo = new QAction(this);
    undo->setShortcut(QKeySequence::Undo);
    undo->setShortcutContext(Qt::WindowShortcut);
    addAction(undo);
    ui::Connect(undo, &QAction::triggered, this, &frmPatientLogBook::UndoLastDeletion);
}

void frmPatientLogBook::CommitSerial(const QString &serialText)
{
    txtSerialNo->setText(serialText);
    txtSerialNo->Tag = serialText;
    LoadLogBook();
}

// Runs on every press of Enter, auto-repeat included.
void frmPatientLogBook::txtSerialNo_KeyDown(int KeyCode, [[maybe_unused]] Qt::KeyboardModifiers Shift)
{
    if (KeyCode != ui::vbKeyReturn)
        return;
    txtSerialNo->Tag = txtSerialNo->text();
    LoadLogBook();
}

// Whatever was typed since the last Enter is dropped.
void frmPatientLogBook::txtSerialNo_LostFocus()
{
    txtSerialNo->setText(txtSerialNo->Tag);
}

void frmPatientLogBook::LoadLogBook()
{
    // A serial beyond 16 bits names no patient, as one not above 0.
    const auto serial = logbook::ValidSerial(txtSerialNo->text());
    if (!serial) {
        logbook::WarnInvalidSerial();
        ui::SetFocus(txtSerialNo);
        return;
    }

    const auto names = logbook::LookupPatientNames(*serial);
    lblPName->SetCaption(names.name);
    lblPFName->SetCaption(names.father);

    auto rs = modMain::OpenRecordset("SELECT * FROM [LogBook] WHERE PatientID=?", {qint64(*serial)});
    ListLogBook->Clear();
    m_listedVersions.clear();
    const int idField = rs->FieldIndex("ID");
    // Known versions only: the file keeps none, and a missing entry reads as
    // 0, not known, as well.
    for (int row = 0; row < rs->RecordCount(); ++row)
        if (const engine::RowVersion version = rs->Version(row))
            m_listedVersions.insert(rs->Value(row, idField).toInt(), version);
    if (rs->RecordCount() == 0) {
        base::MsgBox("Could not find any log against this patient serial number.", "No patient found",
                     base::MessageKind::Warning);
        ui::SetFocus(txtSerialNo);
        return;
    }

    // The list keeps the result and formats the rows it shows.
    using Cell = ui::RecordsetRows::Cell;
    const auto field = [&rs](const char *name) { return ui::RecordsetRows::FieldText(rs->FieldIndex(name)); };
    const int statusField = rs->FieldIndex("Status");
    const Cell status = [statusField](const engine::Recordset &r, int row) {
        // Only a stored "True" is advised; an empty status is pending too.
        const QVariant value = r.Value(row, statusField);
        return !value.isNull() && text::TextOf(value) == QLatin1String("True") ? QStringLiteral("Advised")
                                                                               : QStringLiteral("Pending");
    };
    const QVector<Cell> cells{field("ID"), field("Dated"), field("Advices"), field("Amount"), status};
    ListLogBook->SetRows(std::make_shared<ui::RecordsetRows>(std::move(rs), cells));
    ListLogBook->Tag = QString::number(*serial);
    ui::SetFocus(ListLogBook);
}

void frmPatientLogBook::cmdCreate_Click()
{
    // The editor opens only for the committed serial of a registered patient:
    // an entry under any other serial would belong to no one.
    const auto names = logbook::PatientOrWarning(txtSerialNo->Tag);
    if (!names)
        return;

    auto *editor = new frmNewLog;
    editor->txtSerialNo->setText(txtSerialNo->Tag);
    editor->txtSerialNo->setEnabled(false);
    editor->lblPName->SetCaption(names->name);
    editor->lblPFName->SetCaption(names->father);
    editor->ShowModal();
    LoadLogBook();
}

void frmPatientLogBook::cmdView_Click()
{
    const auto listed = logbook::SerialValue(ListLogBook->Tag);
    const int row = ListLogBook->SelectedRow();
    if (!listed || *listed <= 0 || row < 0) {
        base::MsgBox("Plese select a valid patient log.", "Invalid Patient Sr. No.", base::MessageKind::Warning);
        return;
    }

    auto *editor = new frmNewLog;
    editor->EditMode = true;
    editor->intID = text::NumericValue32(ListLogBook->ItemText(row));
    // The list's text read back whole: a visit stored with a time of day is
    // found only with its time.
    const auto dated = text::ReadDateTime(ListLogBook->SubItem(row, 1));
    editor->Dated = !dated ? QVariant() : dated->time() == QTime(0, 0) ? QVariant(dated->date()) : QVariant(*dated);
    editor->ShowModal();
    LoadLogBook();
}

void frmPatientLogBook::cmdDelete_Click()
{
    Reporting("Could not delete record from the database due to the following error.", "Error while deleting record",
              [this] { DeleteSelectedLog(); });
}

void frmPatientLogBook::DeleteSelectedLog()
{
    const int row = ListLogBook->SelectedRow();
    const qint32 id = row < 0 ? 0 : text::NumericValue32(ListLogBook->ItemText(row));
    if (id <= 0) {
        base::MsgBox("You must select a patient log to delete.", "Log not selected", base::MessageKind::Warning);
        return;
    }
    engine::RowVersion listed = m_listedVersions.value(id);
    modMain::cnnMain.Execute("DELETE FROM [LogBook] WHERE id=" + QString::number(id), {}, &listed);
    if (const auto serial = logbook::ValidSerial(ListLogBook->Tag))
        m_deletedHere.emplace_back(id, *serial);
    base::MsgBox("The patient log has successfully been deleted.", "Congralutaion", base::MessageKind::Information);
    ListLogBook->RemoveRow(row);
}

void frmPatientLogBook::RestoreDeletedVisit()
{
    Reporting(RestoreFailed, RestoreFailedTitle, [this] {
        if (!HistoryKeptOrWarning())
            return;
        // The committed patient's: the list is empty once the last visit is gone.
        const auto serial = logbook::ValidSerial(txtSerialNo->Tag);
        if (!serial) {
            logbook::WarnInvalidSerial();
            return;
        }
        auto deleted = history::DeletedVisits(modMain::cnnMain, *serial);
        if (deleted.empty()) {
            base::MsgBox("There is no deleted log against this patient serial number.", "No deleted log",
                         base::MessageKind::Warning);
            return;
        }
        const auto chosen =
            logbook::HistoryDialog::ChooseDeletedVisit(this, "Sr. No. " + QString::number(*serial), std::move(deleted));
        if (chosen)
            Restore(*chosen, *serial);
    });
}

void frmPatientLogBook::UndoLastDeletion()
{
    Reporting(RestoreFailed, RestoreFailedTitle, [this] {
        if (!HistoryKeptOrWarning())
            return;
        // A visit put back meanwhile (through the menu, or elsewhere) is
        // passed over: its last change is no longer a deletion. Only the
        // visit's own history is read, not every deletion kept.
        while (!m_deletedHere.empty()) {
            const auto [id, serial] = m_deletedHere.back();
            const auto versions = history::VisitHistory(modMain::cnnMain, id);
            if (versions.empty() || versions.back().action != QLatin1String("delete")) {
                m_deletedHere.pop_back();
                continue;
            }
            Restore(versions.back(), serial);
            m_deletedHere.pop_back();
            return;
        }
        base::MsgBox("No patient log has been deleted in this window.", "Nothing to restore", base::MessageKind::Warning);
    });
}

void frmPatientLogBook::Restore(const history::Entry &deletion, qint16 serial)
{
    history::RestoreVisit(modMain::cnnMain, deletion);
    // Back in the data whatever the list does now: a failed reload has a box of its own.
    ui::RunHandler([&] {
        if (logbook::ValidSerial(txtSerialNo->Tag) == serial) {
            txtSerialNo->setText(txtSerialNo->Tag);
            LoadLogBook();
        } else {
            CommitSerial(QString::number(serial));
        }
        SelectVisit(deletion.rowKey);
    });
    base::MsgBox("The patient log has successfully been restored.", "Congratulation", base::MessageKind::Information);
}

void frmPatientLogBook::SelectVisit(qint64 id)
{
    for (int row = 0; row < ListLogBook->Count(); ++row) {
        if (ListLogBook->ItemText(row) == QString::number(id)) {
            ListLogBook->SelectRow(row);
            return;
        }
    }
}

void frmPatientLogBook::ShowVisitHistory()
{
    Reporting("Could not read the history of the patient log due to the following error.", "Error", [this] {
        if (!HistoryKeptOrWarning())
            return;
        const int row = ListLogBook->SelectedRow();
        const qint32 id = row < 0 ? 0 : text::NumericValue32(ListLogBook->ItemText(row));
        if (id <= 0) {
            base::MsgBox("Plese select a valid patient log.", "Invalid Patient Sr. No.", base::MessageKind::Warning);
            return;
        }
        const auto versions = history::VisitHistory(modMain::cnnMain, id);
        if (versions.empty()) {
            base::MsgBox("There is no history of this patient log yet.", "No history", base::MessageKind::Warning);
            return;
        }
        logbook::HistoryDialog::ShowVisitHistory(this, id, versions);
    });
}

void frmPatientLogBook::cmdClose_Click()
{
    close();
}
