/*
 * Drives the export, print, copy and chart features from the outside and reads what they write
 * back through separate programs: pdftotext, pdfinfo, pdffonts and openpyxl. Rows usually go into
 * a temporary database, a window loads them into its list, and the list's ListActions turns them
 * into a file that the helpers below parse for comparison. File and printer dialogs are mostly
 * bypassed by assigning functions to the static hooks ChooseExportFile and ChoosePrinter. Qt Test
 * runs init before and cleanup after every test and data row. Hooks, fixed day, locale and windows
 * are shared by the process, so cleanup has to undo them before the next test starts.
 */
#include "core/base/clock.h"
#include "windows/common/listview.h"
#include "core/text/conversions.h"
#include "core/engine/engine.h"
#include "core/practice/exporting.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/export/listactions.h"
#include "windows/export/takingschart.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/patients/frmSearchPatient.h"
#include <QAction>
#include <QChart>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QStandardPaths>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QTimer>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <memory>

using namespace testsupport;

namespace {

// Texts a file format can trip over: separators, quotes, line breaks, edge
// spaces, other scripts and right-to-left text.
const QStringList Awkward = {
    "PLAIN",
    "comma, inside",
    "quote \"inside\" and \"\"double\"\"",
    "line\r\nbreak and\nbare LF",
    "  edge spaces  ",
    "ﺍﺳﺘﺮﺍﺣﺖ کریں، دن میں دو بار", // Urdu, right to left
    "头痛 两天 — naïve café",
    "=SUM(A1:A2)",
};

// Gives an empty string when the file can't be opened, so a file that was not written shows up as
// a failed comparison in the calling test.
QString Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// KQ_KEEP_PICTURES=FOLDER keeps the files written, to look at them.
void Keep(const QString &path)
{
    if (!qEnvironmentVariableIsEmpty("KQ_KEEP_PICTURES")) {
        const QString copy = qEnvironmentVariable("KQ_KEEP_PICTURES") + "/" + QFileInfo(path).fileName();
        // QFile::copy refuses to overwrite, so the copy from an earlier run has to go first.
        // Copies are named by file name alone: two tests that write the same name leave just the
        // later one.
        QFile::remove(copy);
        QFile::copy(path, copy);
    }
}

// The text of a PDF (or of one page of it), whitespace folded; with layout,
// a row's cells stay on one line.
QString PdfText(const QString &path, int page = 0, bool layout = false)
{
    // Page 0 stands for the whole document; a positive page is passed as both first and last page.
    // The result has every run of spaces and line breaks folded to one space, so expected texts
    // need the same folding before they are searched for.
    QStringList args;
    if (layout)
        args << "-layout";
    Keep(path);
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    args << path << "-";
    QProcess p;
    p.start("pdftotext", args);
    // A failure comes back as text instead of an empty string, so the QVERIFY2 calls that print
    // the page text show the reason. A check that something is absent would pass on this text, so
    // it needs a check for present text beside it.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "pdftotext failed: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// Folds an expected text as PdfText folds the page: "line\r\nbreak and\nbare LF" becomes "line
// break and bare LF", and edge spaces go.
QString Folded(const QString &text)
{
    return text.simplified();
}

// Gives -1 when pdfinfo prints no page count, for instance for a missing file, which fails both
// the equality and the "at least" checks of the tests.
int PdfPages(const QString &path)
{
    QProcess p;
    p.start("pdfinfo", {path});
    p.waitForFinished(60000);
    const auto m = QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Takes the name pdfinfo puts in brackets after the measures: "595 x 842 pts (A4)" gives "A4". A
// size that pdfinfo has no name for gives an empty string.
QString PdfPageSize(const QString &path)
{
    QProcess p;
    p.start("pdfinfo", {path});
    p.waitForFinished(60000);
    const auto m = QRegularExpression("Page size:.*\\((\\w+)\\)").match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1) : QString();
}

// One cell of a workbook as openpyxl reads it: its type ("n", "s", "d", "b",
// "f"), its value as Python prints it, its number format and, for a formula,
// the value kept with it. Compared with an expected cell, whose empty format
// or kept value matches any.
struct Cell
{
    QString type, value, format, cached;
    // Not symmetric: the left side is the cell read, the right side the expected one. QCOMPARE
    // therefore needs the cell read first, since an empty format or kept value is a wildcard just
    // on the right. Type and value must match exactly, even when empty.
    bool operator==(const Cell &expected) const
    {
        return type == expected.type && value == expected.value
               && (expected.format.isEmpty() || format == expected.format)
               && (expected.cached.isEmpty() || cached == expected.cached);
    }
};
// Qt Test finds this by argument lookup to print a cell in a failed QCOMPARE. It frees the result
// with delete[], hence qstrdup.
char *toString(const Cell &c)
{
    return qstrdup(qPrintable(QString("[%1|%2|%3|%4]").arg(c.type, c.value, c.format, c.cached)));
}

// The active sheet of a workbook, read by a real spreadsheet reader.
QVector<QVector<Cell>> ReadXlsx(const QString &path)
{
    Keep(path);
    // The workbook is loaded twice because openpyxl gives either a formula or the value stored
    // with it. The first load gives "=SUM(B2:B5)", the one with data_only gives "4008", and zip
    // pairs the two cells at the same place. An empty cell becomes an empty string and a date gets
    // a space between day and time.
    static const char *script = R"(
import datetime, json, sys, openpyxl
def text(v):
    if v is None: return ''
    if isinstance(v, datetime.datetime): return v.isoformat(sep=' ')
    return str(v)
sheet = openpyxl.load_workbook(sys.argv[1]).active
values = openpyxl.load_workbook(sys.argv[1], data_only=True).active
print(json.dumps([[[c.data_type, text(c.value), c.number_format, text(v.value)] for c, v in zip(r, rv)]
                  for r, rv in zip(sheet.iter_rows(), values.iter_rows())]))
)";
    QProcess p;
    // Debian's python3, where python3-openpyxl is installed.
    p.start("/usr/bin/python3", {"-c", script, path});
    // An unreadable workbook gives no rows at all. Tests must therefore compare the row count
    // before they index into the result, or use value(), which tolerates a missing row.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("openpyxl: %s", p.readAllStandardError().constData());
        return {};
    }
    QVector<QVector<Cell>> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QVector<Cell> cells;
        for (const QJsonValue &c : row.toArray()) {
            // The four strings come in the order of Cell's fields, as the script's inner list
            // writes them.
            const QJsonArray a = c.toArray();
            cells << Cell{a[0].toString(), a[1].toString(), a[2].toString(), a[3].toString()};
        }
        rows << cells;
    }
    return rows;
}

// The words of a PDF's first page with their boxes, in points.
struct Word
{
    QString text;
    QRectF box;
};
// Parses the word elements of pdftotext's -bbox output. Coordinates count from the page's top left
// corner with y growing downwards, so words of one line share nearly the same top.
QVector<Word> PdfWords(const QString &path)
{
    Keep(path);
    QProcess p;
    p.start("pdftotext", {"-bbox", "-f", "1", "-l", "1", path, "-"});
    p.waitForFinished(60000);
    QVector<Word> words;
    static const QRegularExpression word(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
    for (const auto &m : word.globalMatch(QString::fromUtf8(p.readAllStandardOutput())))
        words << Word{m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))};
    return words;
}

// The box around every word of one line (by its top) between two edges.
QRectF WordsBetween(const QVector<Word> &words, qreal top, qreal left, qreal right)
{
    // A word counts for the column that holds its middle, so one that sticks out over an edge is
    // still measured and the overrun shows in the box. Tops may differ by up to 2 points, as fonts
    // on one line can. The box stays null when no word matches.
    QRectF box;
    for (const Word &w : words)
        if (std::abs(w.box.top() - top) < 2 && w.box.center().x() > left && w.box.center().x() < right)
            box = box.isNull() ? w.box : box.united(w.box);
    return box;
}

// Gives the first match in the order pdftotext lists the words, or null. The pointer leads into
// the caller's vector and is valid as long as that vector is left unchanged.
const Word *FindWord(const QVector<Word> &words, const QString &text)
{
    for (const Word &w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// Right-clicks the list's rows area and gives the menu that opens.
QMenu *OpenContextMenu(ui::ListView *list)
{
    // A scroll area receives context menu events on its viewport, which Qt gives this object name.
    // The event has to go there to take the same path as a real click.
    QWidget *viewport = list->findChild<QWidget *>("qt_scrollarea_viewport");
    QWidget *target = viewport ? viewport : list;
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    // sendEvent returns after the event is handled, so the menu can be looked at right away. If
    // the click did not open it, the result is null, which callers check before use.
    QApplication::sendEvent(target, &event);
    QMenu *menu = exports::ListActions::Of(list)->Menu();
    if (!qEnvironmentVariableIsEmpty("KQ_KEEP_PICTURES"))
        menu->grab().save(qEnvironmentVariable("KQ_KEEP_PICTURES") + "/menu-" + list->window()->windowTitle() + ".png");
    return menu->isVisible() ? menu : nullptr;
}

// Compares without the access key mark, so "Export…" is found wherever its ampersand stands. The
// mark is removed from a copy; the action keeps its text. The ellipsis is the single character
// "…", not three dots.
QAction *MenuEntry(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text().remove('&') == text)
            return a;
    return nullptr;
}

} // namespace

// The private slots are the tests, run in the order declared. A slot named like a test plus
// "_data" supplies that test's rows.
class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void csvQuotesAndReadsBack();
    void cancelledExportLeavesNoFile();
    void logBookExportsEveryValueAsCsv();
    void logBookPdfHasPatientVisitsAndTotal();
    void copySelectedRowAndAllRows();
    void cashStatementPrintsWithTotalAndPages();
    void visitSlipOnA5AndA4();
    void searchResultsExportInListedOrder();
    void chartSeriesEqualTheStatement_data();
    void chartSeriesEqualTheStatement();
    void toolExportsCashAndLogBook();
    void cancelInTheProgressWindowWritesNothing();
    void xlsxHoldsNumbersDatesAndTexts();
    void xlsxFromEveryList();
    void rightToLeftCellsStartAtTheirOwnEdge_data();
    void rightToLeftCellsStartAtTheirOwnEdge();
    void everyScriptHasGlyphsOnScreenAndInPdf_data();
    void everyScriptHasGlyphsOnScreenAndInPdf();
    void menuKeysOpenAtTheCurrentRow_data();
    void menuKeysOpenAtTheCurrentRow();
    void exportDialogFilterDecidesFormat_data();
    void exportDialogFilterDecidesFormat();

private:
    template <typename Window>
    Window *Open();
    // Puts test files into the temporary database's folder, so tests need no folder of their own
    // and don't collide with files elsewhere.
    QString OutPath(const QString &name) const { return db->Folder() + "/" + name; }
    // Adds one log entry for patient 7 for each text in Awkward.
    void AddAwkwardLogs();

    // These three are held by pointer so that init can build them afresh for each test and cleanup
    // can end them in a chosen order.
    std::unique_ptr<LocaleScope> locale;
    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<MessageRecorder> recorder;
    // The day the program takes for the current one during a test; the log book PDF must name it
    // in its footer.
    const QDate today{2014, 3, 23};
};

void TestExport::init()
{
    // A comma as the decimal separator: the files must still carry ".".
    locale = std::make_unique<LocaleScope>(QLocale(QLocale::German, QLocale::Germany));
    // Without a fixed day, the "Printed on" date of a page would change with the day the tests
    // run.
    base::SetTodayForTesting(today);
    db = std::make_unique<TempDatabase>();
    recorder = std::make_unique<MessageRecorder>();
    // The one patient every test starts with. The name holds quotes and commas, which a CSV field
    // must escape, and 3009876543 lies above 2147483647, the largest signed 32-bit number, so it
    // must travel as a wider type.
    db->AddPatient(7, "ZAINAB \"ZEE\", ALI", "ALI, RAZA", 61, false, true, 3009876543.0, "PESHAWAR");
}

void TestExport::cleanup()
{
    // The functions set by tests capture the test's local variables by reference, so they must not
    // stay in the static hooks once the test has returned.
    exports::ListActions::ChooseExportFile = &exports::ListActions::AskExportFile;
    exports::ListActions::ChoosePrinter = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    // No event loop runs here, so deletions queued with deleteLater are carried out explicitly.
    // Closed windows that wait for one are then gone before the database is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    recorder.reset();
    // The database goes after the windows that show its data, and the locale goes last because it
    // was set first.
    db.reset();
    base::SetTodayForTesting(std::nullopt);
    locale.reset();
}

template <typename Window>
Window *TestExport::Open()
{
    // Key clicks and focus need an active window. A timeout gives a warning and the test goes on,
    // so this warning is the first thing to look for when a later shortcut seems to do nothing.
    auto *w = ui::OpenWindow<Window>();
    if (!QTest::qWaitForWindowActive(w))
        qWarning("the window did not become active");
    return w;
}

void TestExport::AddAwkwardLogs()
{
    // Entry i is dated 3 times i days after 1 January 2014 and costs 1000.5 + i; even entries are
    // "Advised", odd ones "Pending". Entry 1 is "comma, inside" on 4 January for 1001.5. The eight
    // amounts add up to 8032, and several tests rely on these dates and sums.
    for (int i = 0; i < Awkward.size(); ++i)
        db->AddLog(7, QDate(2014, 1, 1).addDays(i * 3), Awkward[i], i % 2 == 0, 1000.5 + i);
}

void TestExport::csvQuotesAndReadsBack()
{
    // The fields are the title, the headers and the rows. With a German locale active, 1234567.25
    // must still come out with a point and in full, not shortened to six digits.
    exporting::Table table{"t", {"text", "number", "day"}, {}};
    for (const QString &text : Awkward)
        table.rows << QVariantList{text, 1234567.25, QDate(2014, 2, 9)};
    // An empty value must become an empty field, and a date with a time keeps its seconds.
    table.rows << QVariantList{QVariant(), 3001234567.0, QDateTime(QDate(2014, 2, 9), QTime(13, 5))};
    // Writer and parser could agree on the same wrong quoting and still round-trip. That is why
    // the fields are compared with fixed strings and the raw text is searched for the quoted line
    // breaks at the end.
    const QVector<QStringList> back = exporting::ParseCsv(exporting::CsvText(table));
    QCOMPARE(back.size(), table.rows.size() + 1);
    QCOMPARE(back[0], table.headers);
    for (int i = 0; i < Awkward.size(); ++i)
        QCOMPARE(back[i + 1], (QStringList{Awkward[i], "1234567.25", "2014-02-09"}));
    QCOMPARE(back.last(), (QStringList{"", "3001234567", "2014-02-09 13:05:00"}));
    // Line breaks inside values are quoted: a record ends only in CRLF outside quotes.
    QVERIFY(exporting::CsvText(table).contains("\"line\r\nbreak and\nbare LF\""));
}

void TestExport::cancelledExportLeavesNoFile()
{
    exporting::Table table{"t", {"n"}, {}};
    for (int i = 0; i < 5000; ++i)
        table.rows << QVariantList{double(i)};
    const QString path = OutPath("cancelled.csv");
    // Receives the total that the writer reports, to show that it counts the table's rows.
    qsizetype asked = 0;
    QCOMPARE(exporting::WriteCsv(table, path,
                                 [&](qsizetype done, qsizetype total) {
                                     // False from the progress function tells the writer to stop.
                                     // It comes from row 1000 on, so the writer is already under
                                     // way and has something to clean up.
                                     asked = total;
                                     return done < 1000;
                                 }),
             exporting::Cancelled);
    QCOMPARE(asked, qsizetype(5000));
    QVERIFY(!QFile::exists(path));
    const QString pdf = OutPath("cancelled.pdf");
    QCOMPARE(reports::WritePdf(reports::TableReport(table), pdf, [](qsizetype done, qsizetype) { return done < 2000; }),
             exporting::Cancelled);
    QVERIFY(!QFile::exists(pdf));
    // The temporary name, the target's plus ".part", must be gone as well as the target.
    QVERIFY(!QFile::exists(pdf + ".part"));
}

void TestExport::logBookExportsEveryValueAsCsv()
{
    AddAwkwardLogs();
    auto *w = Open<frmPatientLogBook>();
    // Enters the serial number, which fills the list with this patient's visits. They come in the
    // order they were added, so row i belongs to Awkward[i].
    w->CommitSerial("7");
    QCOMPARE(w->ListLogBook->Count(), Awkward.size());
    QCOMPARE(w->ListLogBook->SubItem(0, 3), QString("1000,5")); // the screen keeps the locale's form
    const QString path = OutPath("logbook.csv");
    // Stands in for the file dialog. It gives back the path without asking, and the path's
    // extension decides the format.
    exports::ListActions::ChooseExportFile = [&](QWidget *) { return path; };
    w->ListLogBook->setFocus();
    QTest::keyClick(w->ListLogBook, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);

    // Read as raw bytes, because decoding to a QString can drop the byte order mark this check is
    // about.
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(raw.read(3) == "\xEF\xBB\xBF"); // spreadsheets read UTF-8 only with it
    const QString text = Read(path);
    const QVector<QStringList> back = exporting::ParseCsv(text);
    QCOMPARE(back.size(), Awkward.size() + 1);
    QCOMPARE(back[0], (QStringList{"ID", "Dated", "Advices", "Amount", "Status"}));
    for (int i = 0; i < Awkward.size(); ++i) {
        // The ID is taken from the list since the database assigns it. The amount is built with
        // QString::number, which ignores the locale: the list shows "1000,5" while the file must
        // hold "1000.5".
        const QStringList expected = {w->ListLogBook->ItemText(i),
                                      QDate(2014, 1, 1).addDays(i * 3).toString(Qt::ISODate), Awkward[i],
                                      QString::number(1000.5 + i, 'f', 1), i % 2 == 0 ? "Advised" : "Pending"};
        QCOMPARE(back[i + 1], expected);
    }
    // A successful export must not put up a message box.
    QVERIFY(recorder->messages.isEmpty());
}

void TestExport::logBookPdfHasPatientVisitsAndTotal()
{
    AddAwkwardLogs();
    // A long advice that must wrap, and enough visits for several pages.
    const QString longAdvice = "START " + QString("take the tablets after meals and rest ").repeated(12) + "END";
    // START and END mark the two ends of the wrapped text, so a page break inside this row can be
    // detected below.
    db->AddLog(7, QDate(2014, 3, 1), longAdvice, true, 10);
    for (int i = 0; i < 80; ++i)
        db->AddLog(7, QDate(2014, 3, 2), "VISIT " + QString::number(i), false, 1);
    auto *w = Open<frmPatientLogBook>();
    w->CommitSerial("7");
    const QString path = OutPath("logbook.pdf");
    exports::ListActions::ChooseExportFile = [&](QWidget *) { return path; };
    QMenu *menu = OpenContextMenu(w->ListLogBook);
    QVERIFY(menu);
    // The export has finished when trigger returns, so the file can be read straight after.
    MenuEntry(menu, "Export…")->trigger();
    menu->close();

    const QString all = PdfText(path);
    for (const char *part :
         {"ZAINAB \"ZEE\", ALI", "ALI, RAZA", "Age: 61", "Gender: Female", "PESHAWAR", "Serial No.: 7"})
        QVERIFY2(all.contains(part), qPrintable(part));
    // Leaves out the Urdu entry at index 5: a PDF reader gives Arabic script letter by letter, so
    // it can't be searched for as written. The two entries after it are named instead.
    for (const QString &advice : Awkward.mid(0, 5) + QStringList{"头痛 两天 — naïve café", "=SUM(A1:A2)"})
        QVERIFY2(all.contains(Folded(advice)), qPrintable(advice));
    // The long advice costs 10 and the 80 visits 1 each, which with the 8032 of the awkward
    // entries makes 8122.
    double total = 10 + 80;
    for (int i = 0; i < Awkward.size(); ++i)
        total += 1000.5 + i;
    QVERIFY2(all.contains("Total: " + text::NumberText(total)), qPrintable(all.right(200)));
    QVERIFY(all.contains(text::DisplayDate(QDate(2014, 3, 1))));
    // Every visit once; no row cut across a page: the long advice starts and
    // ends on the same page.
    const int pages = PdfPages(path);
    // With a single page the checks on page breaks would prove nothing; this also catches the -1
    // of a file that pdfinfo can't read.
    QVERIFY(pages >= 2);
    int longOn = 0;
    for (int p = 1; p <= pages; ++p) {
        const QString page = PdfText(path, p);
        QVERIFY(page.contains(QString("Page %1 of %2").arg(p).arg(pages)));
        QVERIFY(page.contains("Printed on " + text::DisplayDate(today)));
        // Every page names the patient.
        QVERIFY2(page.contains("ZAINAB \"ZEE\", ALI"), qPrintable(QString::number(p)));
        // A row split over two pages would show START without END on the first of them. The count
        // afterwards makes sure the long row was found, and on one page alone.
        if (page.contains("START")) {
            QVERIFY(page.contains("END"));
            ++longOn;
        }
    }
    QCOMPARE(longOn, 1);
    // The word boundary keeps "VISIT 1" from also counting "VISIT 10" to "VISIT 19".
    for (int i = 0; i < 80; ++i)
        QCOMPARE(all.count(QRegularExpression("VISIT " + QString::number(i) + "\\b")), 1);
}

void TestExport::copySelectedRowAndAllRows()
{
    AddAwkwardLogs();
    auto *w = Open<frmPatientLogBook>();
    w->CommitSerial("7");
    ui::ListView *list = w->ListLogBook;
    list->setFocus();
    list->SelectRow(1);
    // Emptied first, so that text left by something else can't pass for a copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // A copy carries the texts as the screen shows them, with "1001,5", unlike the CSV file.
    // Fields are parted by tabs, so the comma in the advice needs no quotes.
    const QString row1 = list->ItemText(1) + "\t" + list->SubItem(1, 1) + "\tcomma, inside\t1001,5\tPending\n";
    QCOMPARE(QApplication::clipboard()->text(), row1);

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Eight rows that each end in a newline split into nine pieces, the last one empty, and the
    // two breaks inside the quoted advice make it eleven. No header line is copied.
    const QStringList lines = QApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), Awkward.size() + 1 + 2); // a final newline; two breaks inside one quoted field
    QVERIFY(QApplication::clipboard()->text().contains("\t\"line\r\nbreak and\nbare LF\"\t"));
    // Row 1 comes before the advice with line breaks, so its line number still equals its row
    // number.
    QCOMPARE(lines[1] + "\n", row1);

    // Moving in the list ends Select All.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Four tabs are one row of five columns; if everything were still selected there would be 32.
    QCOMPARE(QApplication::clipboard()->text().count('\t'), 4);
}

void TestExport::cashStatementPrintsWithTotalAndPages()
{
    db->AddPatient(1, "ALI");
    // 120 days in the range, two entries a day on even days, one outside.
    double total = 0;
    // The expected statement: each day with the sum of its entries. It runs from 1 November 2013
    // to 28 February 2014.
    QVector<QPair<QDate, double>> days;
    for (int i = 0; i < 120; ++i) {
        const QDate day = QDate(2013, 11, 1).addDays(i);
        const double amount = 100 + i + 0.25;
        db->AddLog(1, day, "A", true, amount);
        double sum = amount;
        // The second entry makes the statement add up within a day: 1 November has 100.25 + 50 =
        // 150.25. It is not marked as advised, so the sum must not depend on the status.
        if (i % 2 == 0) {
            db->AddLog(1, day, "B", false, 50);
            sum += 50;
        }
        days << qMakePair(day, sum);
        total += sum;
    }
    // Lies after the range; its 999 must not reach the list or the pages.
    db->AddLog(1, QDate(2014, 6, 1), "OUTSIDE", true, 999);
    auto *w = Open<frmCashStatements>();
    w->txtDateFrom->setText(text::DisplayDate(days.first().first));
    w->txtDateTo->setText(text::DisplayDate(days.last().first));
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(w->ListCashStatements->Count(), 120);
    // Kept before the box is changed below, since the pages must show the range the list was
    // filled for.
    const QString shownRange = "From " + w->txtDateFrom->text() + " to " + w->txtDateTo->text();
    // A new from-date typed but not shown: the pages are of the list as shown.
    w->txtDateFrom->setFocus();
    // Selecting all first makes the typed date replace the old one instead of being inserted into
    // it.
    w->txtDateFrom->selectAll();
    QTest::keyClicks(w->txtDateFrom, text::DisplayDate(days.last().first.addDays(-1)));

    const QString path = OutPath("cash.pdf");
    // Turns the print job into a PDF file, so it can be read back without a printer. True means
    // the user accepted the dialog.
    exports::ListActions::ChoosePrinter = [&](QPrinter *printer, QWidget *) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        return true;
    };
    w->ListCashStatements->setFocus();
    QTest::keyClick(w->ListCashStatements, Qt::Key_P, Qt::ControlModifier);

    // The layout mode keeps a row's date and sum side by side. Without it the two columns could be
    // listed one after the other and the pairs below would not be found.
    const QString all = PdfText(path, 0, true);
    QVERIFY2(all.contains(shownRange), qPrintable(all.left(300)));
    QVERIFY(!all.contains("From " + w->txtDateFrom->text()));
    for (const auto &[day, sum] : days)
        QVERIFY2(all.contains(text::DisplayDate(day) + " " + text::NumberText(sum)), qPrintable(text::DisplayDate(day)));
    QVERIFY(all.contains("Total: " + text::NumberText(total)));
    // The day sums reach at most 268.25 and the total is 22170, so 999 could come from nothing but
    // the entry outside the range.
    QVERIFY(!all.contains("999"));
    const int pages = PdfPages(path);
    // 120 rows must spread over several pages, or the page numbering would hardly be tested.
    QVERIFY(pages >= 3);
    QVERIFY(PdfText(path, pages).contains(QString("Page %1 of %1").arg(pages)));

    // The same statement as CSV, plain numbers.
    const QString csv = OutPath("cash.csv");
    exports::ListActions::ChooseExportFile = [&](QWidget *) { return csv; };
    // The entry is triggered without opening the menu; the action works either way.
    MenuEntry(exports::ListActions::Of(w->ListCashStatements)->Menu(), "Export…")->trigger();
    const QVector<QStringList> back = exporting::ParseCsv(Read(csv));
    // A header and 120 days. The CSV file has no total line, unlike the printed pages.
    QCOMPARE(back.size(), 121);
    for (int i = 0; i < days.size(); ++i)
        QCOMPARE(back[i + 1],
                 (QStringList{days[i].first.toString(Qt::ISODate), QString::number(days[i].second, 'g', 15)}));
}

void TestExport::visitSlipOnA5AndA4()
{
    // Mixes both writing directions and is long enough to wrap. LAST at its end shows whether the
    // text was cut.
    const QString advice = "ﺍﺳﺘﺮﺍﺣﺖ کریں " + QString("drink water, rest and return in a week; ").repeated(10) + "LAST";
    const int id = db->AddLog(7, QDate(2014, 3, 20), advice, true, 1500.75);
    auto *w = Open<frmPatientLogBook>();
    w->CommitSerial("7");
    QString path;
    // Letter serves as a marker here and is never set on the printer: it means that the page size
    // stays as the program chose it, which must be A5.
    QPageSize::PageSizeId asked = QPageSize::Letter;
    exports::ListActions::ChoosePrinter = [&](QPrinter *printer, QWidget *) {
        if (asked != QPageSize::Letter)
            printer->setPageSize(QPageSize(asked));
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        return true;
    };
    QCOMPARE(w->ListLogBook->ItemText(0), QString::number(id));
    for (const auto &[size, name] :
         {qMakePair(QPageSize::Letter, QString("A5")), qMakePair(QPageSize::A4, QString("A4"))}) {
        asked = size;
        // Both path and asked are captured by reference, so changing them here redirects the hook
        // that was set once above.
        path = OutPath("slip-" + name + ".pdf");
        MenuEntry(exports::ListActions::Of(w->ListLogBook)->Menu(), "Print Visit Slip…")->trigger();
        QCOMPARE(PdfPageSize(path), name);
        // The wrapped advice must still fit on one page, also on the smaller A5.
        QCOMPARE(PdfPages(path), 1);
        const QString text = PdfText(path);
        // The slip is for people to read, so the amount keeps the locale's decimal comma, as on
        // the screen.
        for (const QString part : {QString("Visit Slip"), text::DisplayDate(QDate(2014, 3, 20)),
                                   QString("ZAINAB \"ZEE\", ALI"), QString("LAST"), QString("Amount: 1500,75"),
                                   QString("Status: Advised"), QString("drink water, rest and return in a week;")})
            QVERIFY2(text.contains(part), qPrintable(part + " in " + text));
    }
    // No visit selected: the log book's own warning.
    w->ListLogBook->Clear();
    MenuEntry(exports::ListActions::Of(w->ListLogBook)->Menu(), "Print Visit Slip…")->trigger();
    QCOMPARE(recorder->Last().text, QString("Plese select a valid patient log."));
}

void TestExport::searchResultsExportInListedOrder()
{
    // Matches the search along with patient 7 from init, while patient 12 must stay out. The
    // address adds an umlaut, a comma and quotes.
    db->AddPatient(3, "ZAINAB B", "F", 8.5, true, false, 3001112223.0, "LÄHORE, \"OLD\"");
    db->AddPatient(12, "NOT LISTED");
    auto *w = Open<frmSearchPatient>();
    QTest::keyClicks(w->txtPatientName, "ZAINAB");
    QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
    QCOMPARE(w->ListResults->Count(), 2);
    const QString path = OutPath("patients.csv");
    exports::ListActions::ChooseExportFile = [&](QWidget *) { return path; };
    MenuEntry(exports::ListActions::Of(w->ListResults)->Menu(), "Export…")->trigger();
    const QVector<QStringList> back = exporting::ParseCsv(Read(path));
    QCOMPARE(back.size(), 3);
    // The file is compared with the order on screen rather than a fixed one, so this test holds
    // for any sort order of the search.
    QCOMPARE(back[1].first(), w->ListResults->ItemText(0));
    QCOMPARE(back[2].first(), w->ListResults->ItemText(1));
    // Picks patient 3's line from whichever of the two places it has. Numbers there use a point,
    // and yes/no values are written as words.
    const QStringList three = back[1].first() == "3" ? back[1] : back[2];
    QCOMPARE(three, (QStringList{"3", "ZAINAB B", "F", "8.5", "True", "False", "3001112223", "LÄHORE, \"OLD\""}));
}

void TestExport::chartSeriesEqualTheStatement_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("monthly");
    // The label tells which grouping is expected: 28 days give a bar per day, 1095 days a bar per
    // month.
    QTest::newRow("a month, daily bars") << QDate(2014, 2, 1) << 28 << false;
    QTest::newRow("three years, monthly bars") << QDate(2011, 1, 1) << 3 * 365 << true;
}

void TestExport::chartSeriesEqualTheStatement()
{
    QFETCH(QDate, from);
    QFETCH(int, days);
    QFETCH(bool, monthly);
    db->AddPatient(1, "ALI");
    // Keyed by the bar's label, so in the monthly case all days of a month add up under one key.
    QMap<QString, double> expected;
    double total = 0;
    // An entry every fourth day leaves gaps. February 2014 gets 7 entries of 10, 14, 11, 15, 12,
    // 16 and 13, together 91.
    for (int i = 0; i < days; i += 4) {
        const QDate day = from.addDays(i);
        db->AddLog(1, day, "X", true, 10 + i % 7);
        total += 10 + i % 7;
        expected[monthly ? QLocale().toString(day, "MMM yyyy") : text::DisplayDate(day)] += 10 + i % 7;
    }
    auto *w = Open<frmCashStatements>();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    QMenu *menu = OpenContextMenu(w->ListCashStatements);
    QVERIFY(menu);
    // Chosen by its access key: the menu closes, then the chart opens.
    QVERIFY(MenuEntry(menu, "Chart…"));
    QTest::keyClick(menu, Qt::Key_H);
    // The chart opens after the menu has closed, so it may not exist yet when the key click
    // returns.
    QVERIFY(QTest::qWaitFor([w] { return w->findChild<exports::TakingsChart *>() != nullptr; }));
    auto *chart = w->findChild<exports::TakingsChart *>();
    // Over the middle of its owner, with the keys inside it.
    QVERIFY(QTest::qWaitForWindowActive(chart));
    QCoreApplication::processEvents();
    QVERIFY(chart->isAncestorOf(QApplication::focusWidget()));
    // Halving odd sizes can shift a centre by a pixel in each direction, hence the 2.
    QVERIFY((chart->frameGeometry().center() - w->window()->frameGeometry().center()).manhattanLength() <= 2);
    const exports::TakingsSeries drawn = chart->Drawn();
    // Equal sizes mean that days or months without takings get no bar. The map sorts by text
    // rather than by date, so values are looked up by label; -1 stands for an unknown label and
    // can't be a real sum, since each entry is at least 10.
    QCOMPARE(drawn.labels.size(), expected.size());
    for (int i = 0; i < drawn.labels.size(); ++i)
        QCOMPARE(drawn.values[i], expected.value(drawn.labels[i], -1));
    QCOMPARE(drawn.total, total);
    QVERIFY(chart->chart->title().contains("Total: " + text::NumberText(total)));
    const QString png = OutPath("chart.png");
    // An empty string means success; an error would come back as its text and show in the failed
    // comparison.
    QCOMPARE(chart->SavePng(png), QString());
    QVERIFY(QImage(png).width() > 100);
    // Printed on one landscape page.
    const QString pdf = OutPath(monthly ? "chart-monthly.pdf" : "chart-daily.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QCOMPARE(chart->PrintTo(&printer), QString());
    QCOMPARE(PdfPages(pdf), 1);
    QVERIFY(PdfText(pdf).contains("Total: " + text::NumberText(total)));
    const QString kept = OutPath(monthly ? "chart-monthly.png" : "chart-daily.png");
    // Each data row gets its own name, or the second picture kept would replace the first.
    QFile::rename(png, kept);
    Keep(kept);
}

void TestExport::toolExportsCashAndLogBook()
{
    AddAwkwardLogs();
    // The command line tool is expected in the same folder as this test program.
    const QString tool = QCoreApplication::applicationDirPath() + "/quorvane-admin";
    QStringList database{"--file", db->Path(), "--password-stdin"};
    // The password goes through standard input, so it does not appear among the process's
    // arguments.
    QByteArray secret = Password;
    if (OnServer()) {
        // The server from the settings' [Database]. This test program's tables
        // sit in a schema of its own, which its role finds by default; the
        // tool connects as that role where a practice names its owner.
        const engine::ServerSettings &where = server::Program();
        const QString ini = OutPath("Kestrune Quorvane.ini");
        QFile settings(ini);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Database]\nEngine=PostgreSQL\nHost=%1\nPort=%2\nDatabase=%3\nUser=%4\n"
                                      "SslRootCert=%5\n")
                           .arg(where.host)
                           .arg(where.port)
                           .arg(where.database, where.user, where.sslRootCert)
                           .toUtf8());
        // Closed before the tool starts, so that the whole text is on disk when the tool reads it.
        settings.close();
        server::RunAsOwner(QStringLiteral("ALTER ROLE \"%1\" SET search_path = \"%2\"").arg(where.user, where.schema));
        database = QStringList{"--settings", ini, "--owner", where.user, "--password-stdin"};
        secret = server::ProgramPassword().toUtf8();
    }
    auto run = [&](const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed locale keeps the tool's output the same on any machine: totals carry a point,
        // and texts pass as UTF-8.
        env.insert("LC_ALL", "C.UTF-8");
        p.setProcessEnvironment(env);
        p.start(tool, QStringList{"export"} + args + database);
        // The newline ends the password, and closing the channel lets the tool see the end of its
        // input instead of waiting for more.
        p.write(secret + "\n");
        p.closeWriteChannel();
        p.waitForFinished(120000);
        // Gives the exit code and the error text; a refused command must have 1 and a reason.
        return qMakePair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    const QString csv = OutPath("tool-cash.csv");
    // Both ends of the range belong to it: the entry of 10 January is in, the next one, of 13
    // January, is not.
    QCOMPARE(run({"cash", "--from", "2014-01-01", "--to", "2014-01-10", "--output", csv}).first, 0);
    QCOMPARE(exporting::ParseCsv(Read(csv)), (QVector<QStringList>{{"Dated", "Amount"},
                                                                   {"2014-01-01", "1000.5"},
                                                                   {"2014-01-04", "1001.5"},
                                                                   {"2014-01-07", "1002.5"},
                                                                   {"2014-01-10", "1003.5"}}));
    const QString pdf = OutPath("tool-logbook.pdf");
    QCOMPARE(run({"logbook", "7", "--format", "pdf", "--output", pdf}).first, 0);
    const QString text = PdfText(pdf);
    QVERIFY(text.contains("ZAINAB \"ZEE\", ALI"));
    QVERIFY(text.contains("comma, inside"));
    // Eight amounts from 1000.5 to 1007.5, so the page must say 8032.
    double total = 0;
    for (int i = 0; i < Awkward.size(); ++i)
        total += 1000.5 + i;
    QVERIFY2(text.contains("Total: " + QString::number(total, 'g', 15)), qPrintable(text));
    const QString patients = OutPath("tool-patients.csv");
    QCOMPARE(run({"patients", "--output", patients}).first, 0);
    // value(1) is the line after the header. It gives an empty list instead of failing an index
    // check when the file has no such line.
    QCOMPARE(exporting::ParseCsv(Read(patients)).value(1),
             (QStringList{"7", "ZAINAB \"ZEE\", ALI", "ALI, RAZA", "61", "False", "True", "3009876543", "PESHAWAR"}));
    const QString slip = OutPath("tool-slip.pdf");
    // The number is that of the visit, here the first one stored, not the patient's.
    QCOMPARE(run({"slip", "1", "--page", "a4", "--output", slip}).first, 0);
    QCOMPARE(PdfPageSize(slip), QString("A4"));
    QVERIFY(PdfText(slip).contains("Patient: 7 ZAINAB \"ZEE\", ALI"));
    const QString cashPdf = OutPath("tool-cash.pdf");
    // The dates are given the wrong way round and must still mean the same ten days: 1000.5 +
    // 1001.5 + 1002.5 + 1003.5 = 4008.
    QCOMPARE(run({"cash", "--from", "2014-01-10", "--to", "2014-01-01", "--output", cashPdf}).first, 0);
    QVERIFY(PdfText(cashPdf, 0, true).contains("Total: 4008"));
    // A workbook by the name's extension, its total a formula.
    const QString xlsx = OutPath("tool-cash.xlsx");
    QCOMPARE(run({"cash", "--from", "2014-01-01", "--to", "2014-01-10", "--output", xlsx}).first, 0);
    const auto book = ReadXlsx(xlsx);
    // A header, four days and the total row. The sum covers rows 2 to 5, since sheet rows count
    // from 1 and the header is the first.
    QCOMPARE(book.size(), 6);
    QCOMPARE(book[1][0], (Cell{"d", "2014-01-01 00:00:00", "yyyy-mm-dd", {}}));
    QCOMPARE(book[4][1], (Cell{"n", "1003.5", "General", {}}));
    QCOMPARE(book[5][1], (Cell{"f", "=SUM(B2:B5)", {}, "4008"}));
    const QString logXlsx = OutPath("tool-logbook.xlsx");
    QCOMPARE(run({"logbook", "7", "--format", "xlsx", "--output", logXlsx}).first, 0);
    // Row 3 after the header row 0 is the third entry, and column 2 holds the advice.
    QCOMPARE(ReadXlsx(logXlsx).value(3).value(2).value, Awkward[2]);
    // Mistakes are refused with a reason and write nothing.
    const auto bad = run({"logbook", "99", "--output", OutPath("none.csv")});
    QCOMPARE(bad.first, 1);
    QVERIFY(bad.second.contains("no patient with serial number 99"));
    QVERIFY(!QFile::exists(OutPath("none.csv")));
    QCOMPARE(run({"cash", "--from", "2014-13-40", "--to", "2014-01-10", "--output", csv}).first, 1);
    // A visit stored with its time of day on the range's last day is in the
    // range, as the cash window lists it.
    QVERIFY(modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"},
                                  {7, QDateTime(QDate(2014, 1, 10), QTime(15, 30)), "afternoon", false, 5.0}));
    // 15:30 on 10 January lies after that day's midnight, so comparing the stored time with the
    // bare end date would lose the visit.
    QCOMPARE(run({"cash", "--from", "2014-01-01", "--to", "2014-01-10", "--output", csv}).first, 0);
    // A header and five lines: the visit with a time stands on a line of its own beside the one
    // for 10 January, instead of being added to it.
    QCOMPARE(exporting::ParseCsv(Read(csv)).size(), 6);
}

// Clicks Cancel as soon as a progress window shows.
class CancelOnShow : public QObject
{
public:
    // Counts the progress windows seen, so the test can tell a cancelled export from one that
    // never showed a window.
    int shown = 0;
    // Installed on the application, so it sees the events of every object and picks out progress
    // dialogs by their type. False lets each event go on to its receiver, so the dialog still
    // appears as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QProgressDialog *>(watched)) {
                ++shown;
                // A progress dialog has a single push button unless more are added, so the first
                // one found is Cancel.
                QPushButton *cancel = dialog->findChild<QPushButton *>();
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        return false;
    }
};

void TestExport::cancelInTheProgressWindowWritesNothing()
{
    db->AddPatient(1, "ALI");
    // 6000 days in one statement, each engine in its own words.
    if (OnServer())
        server::RunAsOwner("INSERT INTO \"LogBook\" (\"PatientID\", \"Dated\", \"Advices\", \"Status\", \"Amount\") "
                           "SELECT 1, date '2000-01-01' + i, 'X', true, i FROM generate_series(0, 5999) AS i");
    else
        db->Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
                 "INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) "
                 "SELECT 1, date('2000-01-01', '+' || i || ' days'), 'X', 1, i FROM n");
    auto *w = Open<frmCashStatements>();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    // Makes sure the list really holds the 6000 days before the export; a short list might finish
    // without giving Cancel a chance.
    QCOMPARE(w->ListCashStatements->Count(), 6000);
    // Without a delay the window appears even when the export is quick. The value is static and
    // cleanup does not reset it, so it is put back below.
    exports::ListActions::ProgressDelayMs = 0;
    CancelOnShow canceller;
    qApp->installEventFilter(&canceller);
    for (const QString &name : {QString("big.csv"), QString("big.xlsx"), QString("big.pdf")}) {
        const QString path = OutPath(name);
        QCOMPARE(exports::ListActions::Of(w->ListCashStatements)->ExportTo(path), exporting::Cancelled);
        QVERIFY(!QFile::exists(path));
    }
    qApp->removeEventFilter(&canceller);
    exports::ListActions::ProgressDelayMs = 500;
    // One window for each of the three formats. Cancelling is the user's own choice, so it must
    // not raise a message either.
    QCOMPARE(canceller.shown, 3);
    QVERIFY(recorder->messages.isEmpty());
}

void TestExport::xlsxHoldsNumbersDatesAndTexts()
{
    // The title has 41 characters, while a sheet's name may have at most 31, so it can't be used
    // whole. The last value is the index of the column to add up, here "amount", sheet column B.
    exporting::Table table{"A title longer than a sheet's name may be", {"text", "amount", "serial", "day", "yes"}, {}, 1};
    for (const QString &text : Awkward)
        table.rows << QVariantList{text, 1234567.25, qint64(32767), QDate(2014, 2, 9), true};
    // The empty values must become empty cells, and this date has a time, so it needs the longer
    // number format checked below.
    table.rows << QVariantList{QVariant(), 3001234567.0, QVariant(), QDateTime(QDate(2014, 2, 9), QTime(13, 5, 7)),
                               false};
    const QString path = OutPath("typed.xlsx");
    QCOMPARE(exporting::WriteXlsx(table, path), QString());
    QVERIFY(!QFile::exists(path + ".part"));
    const auto book = ReadXlsx(path);
    // A header, nine rows and the total.
    QCOMPARE(book.size(), table.rows.size() + 2);
    QCOMPARE(book[0][0], (Cell{"s", "text", {}, {}}));
    for (int i = 0; i < Awkward.size(); ++i) {
        // "=SUM(A1:A2)" stays a text; a cell's line break is a bare LF.
        QCOMPARE(book[i + 1][0], (Cell{"s", QString(Awkward[i]).replace("\r\n", "\n"), {}, {}}));
        QCOMPARE(book[i + 1][1], (Cell{"n", "1234567.25", "General", {}}));
        // Whole numbers get the format "0" while doubles get "General", so a serial number is
        // shown without decimals.
        QCOMPARE(book[i + 1][2], (Cell{"n", "32767", "0", {}}));
        QCOMPARE(book[i + 1][3], (Cell{"d", "2014-02-09 00:00:00", "yyyy-mm-dd", {}}));
        QCOMPARE(book[i + 1][4], (Cell{"b", "True", {}, {}}));
    }
    const auto &timed = book[Awkward.size() + 1];
    QCOMPARE(timed[0].value, QString());
    QCOMPARE(timed[1], (Cell{"n", "3001234567", "General", {}}));
    QCOMPARE(timed[3], (Cell{"d", "2014-02-09 13:05:07", "yyyy-mm-dd hh:mm:ss", {}}));
    QCOMPARE(book.last()[0], (Cell{"s", "Total", {}, {}}));
    // With nine rows the formula is =SUM(B2:B10). The value kept with it is 8 times 1234567.25,
    // which is 9876538, plus 3001234567, so 3011111105. The sum is whole, so the cast loses
    // nothing, and it avoids the six digits QString::number gives a double.
    QCOMPARE(book.last()[1], (Cell{"f",
                                   QString("=SUM(B2:B%1)").arg(table.rows.size() + 1),
                                   {},
                                   QString::number(qint64(1234567.25 * Awkward.size() + 3001234567.0))}));

    // A text longer than a cell holds is refused, not cut; nothing is left.
    table.rows << QVariantList{QString(40000, 'x'), 1.0, qint64(1), QDate(2014, 2, 9), false};
    // A cell holds at most 32767 characters, so the 40000 just added must make the whole export
    // fail with a reason.
    const QString tooLong = OutPath("long.xlsx");
    QVERIFY(exporting::WriteXlsx(table, tooLong).contains("longer than a spreadsheet cell holds"));
    QVERIFY(!QFile::exists(tooLong));
    QVERIFY(!QFile::exists(tooLong + ".part"));
}

void TestExport::xlsxFromEveryList()
{
    AddAwkwardLogs();
    // The log book by its shortcut.
    auto *log = Open<frmPatientLogBook>();
    log->CommitSerial("7");
    QString path = OutPath("logbook.xlsx");
    // Captures path by reference, so assigning a new path further down redirects the exports of
    // the other two windows as well.
    exports::ListActions::ChooseExportFile = [&](QWidget *) { return path; };
    log->ListLogBook->setFocus();
    QTest::keyClick(log->ListLogBook, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    auto book = ReadXlsx(path);
    QCOMPARE(book.size(), Awkward.size() + 2);
    double total = 0;
    for (int i = 0; i < Awkward.size(); ++i) {
        const QVector<Cell> expected = {
            {"n", log->ListLogBook->ItemText(i), "0", {}},
            {"d", QDate(2014, 1, 1).addDays(i * 3).toString(Qt::ISODate) + " 00:00:00", "yyyy-mm-dd", {}},
            {"s", QString(Awkward[i]).replace("\r\n", "\n"), {}, {}},
            {"n", QString::number(1000.5 + i), "General", {}},
            {"s", i % 2 == 0 ? "Advised" : "Pending", {}, {}}};
        QCOMPARE(book[i + 1], expected);
        total += 1000.5 + i;
    }
    // The amount is the fourth column, D, and the eight entries fill rows 2 to 9; their sum is
    // 8032.
    QCOMPARE(book.last()[3], (Cell{"f", "=SUM(D2:D9)", {}, QString::number(total)}));
    log->close();

    // The cash statement through its menu.
    auto *cash = Open<frmCashStatements>();
    // Shows the statement for all days without a range. Each awkward entry has a day of its own,
    // so rows and total match the log book's.
    QTest::mouseClick(cash->cmdTotalStatements, Qt::LeftButton);
    path = OutPath("cash.xlsx");
    QMenu *menu = OpenContextMenu(cash->ListCashStatements);
    QVERIFY(menu);
    MenuEntry(menu, "Export…")->trigger();
    menu->close();
    book = ReadXlsx(path);
    QCOMPARE(book.size(), Awkward.size() + 2);
    QCOMPARE(book[1][0], (Cell{"d", "2014-01-01 00:00:00", "yyyy-mm-dd", {}}));
    QCOMPARE(book[1][1], (Cell{"n", "1000.5", "General", {}}));
    QCOMPARE(book.last()[1], (Cell{"f", "=SUM(B2:B9)", {}, QString::number(total)}));
    cash->close();

    // The search results.
    auto *search = Open<frmSearchPatient>();
    QTest::keyClicks(search->txtPatientName, "ZAINAB");
    QTest::mouseClick(search->cmdSearch, Qt::LeftButton);
    path = OutPath("patients.xlsx");
    MenuEntry(exports::ListActions::Of(search->ListResults)->Menu(), "Export…")->trigger();
    book = ReadXlsx(path);
    // A header and the patient, with no total row: there is nothing to add up in this list.
    QCOMPARE(book.size(), 2);
    QCOMPARE(book[1], (QVector<Cell>{{"n", "7", "0", {}},
                                     {"s", "ZAINAB \"ZEE\", ALI", {}, {}},
                                     {"s", "ALI, RAZA", {}, {}},
                                     {"n", "61", {}, {}},
                                     {"b", "False", {}, {}},
                                     {"b", "True", {}, {}},
                                     {"n", "3009876543", {}, {}},
                                     {"s", "PESHAWAR", {}, {}}}));
    QVERIFY(recorder->messages.isEmpty());
}

void TestExport::rightToLeftCellsStartAtTheirOwnEdge_data()
{
    QTest::addColumn<QLocale>("locale");
    // The two right-to-left locales are here because the page's layout must not flip with the
    // locale, just the text inside a cell.
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("ur_PK") << QLocale(QLocale::Urdu, QLocale::Pakistan);
    QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void TestExport::rightToLeftCellsStartAtTheirOwnEdge()
{
    QFETCH(QLocale, locale);
    // Replaces the locale set by init for the length of this test and ends with the function.
    LocaleScope scope(locale);
    reports::Report report;
    report.title = "Cells";
    // Each column has a heading, a relative width and whether it is aligned right.
    report.columns = {{"LEFTCOL", 2, false}, {"MIDCOL", 2, false}, {"NUMCOL", 1, true}};
    // A short and a long (wrapping) right-to-left text, and a left-to-right one.
    report.rows = {{"ﺍﺳﺘﺮﺍﺣﺖ کریں", "LATIN", "12"},
                   {QString("دن میں دو بار دوا لیں ").repeated(6), "Ali", "1500"},
                   {"Plain", "مریض", "7"}};
    const QString path = OutPath("rtl-" + locale.name() + ".pdf");
    QCOMPARE(reports::WritePdf(report, path), QString());
    const QVector<Word> words = PdfWords(path);
    const Word *leftHead = FindWord(words, "LEFTCOL"), *midHead = FindWord(words, "MIDCOL"),
               *numHead = FindWord(words, "NUMCOL");
    QVERIFY(leftHead && midHead && numHead);
    // A column starts where its heading starts; the first two are as wide.
    const qreal edges[] = {leftHead->box.left(), midHead->box.left(), 2 * midHead->box.left() - leftHead->box.left()};
    QVERIFY(numHead->box.left() > edges[2]);
    // A row's line by a left-to-right word in it; a PDF reader gives Arabic
    // letter by letter.
    auto cell = [&](const QString &anchor, int column) {
        const Word *a = FindWord(words, anchor);
        // The last column has no edge to its right, so a huge value stands in for it. An anchor
        // that is not on the page gives a null box, which the checks below report.
        return a ? WordsBetween(words, a->box.top(), edges[column] - 1, column < 2 ? edges[column + 1] : 1e9) : QRectF();
    };
    const qreal separation = 5; // points at least between a cell's text and the next column's
    // Right to left: at the cell's right edge, clear of the next column.
    for (const auto &[anchor, column] :
         {qMakePair(QString("LATIN"), 0), qMakePair(QString("Ali"), 0), qMakePair(QString("Plain"), 1)}) {
        // The anchor is a word in another cell of the same row and gives the line's height. For
        // the wrapped text beside "Ali" this measures the line level with that name.
        const QRectF box = cell(anchor, column);
        const QString where =
            QString("beside %1: %2..%3, next column at %4").arg(anchor).arg(box.left()).arg(box.right()).arg(edges[column + 1]);
        QVERIFY2(!box.isNull(), qPrintable(where));
        // The text must end between 5 and 15 points before the next column. With that column at
        // 240, a right edge of 232 passes, 238 is too close and 220 is not aligned to the right.
        QVERIFY2(box.right() <= edges[column + 1] - separation, qPrintable(where));
        QVERIFY2(box.right() > edges[column + 1] - separation * 3, qPrintable(where));
        QVERIFY2(box.left() >= edges[column] - 1, qPrintable(where));
    }
    // Left to right: at the left edge, as the heading.
    QCOMPARE(std::round(FindWord(words, "Plain")->box.left()), std::round(edges[0]));
    // Rounded to whole points, so tiny differences in how words are measured don't matter.
    QCOMPARE(std::round(FindWord(words, "LATIN")->box.left()), std::round(edges[1]));
    // The footer: "Printed on", then the date, then the time, left to right;
    // a date in Arabic letters must not take the time into its run.
    const Word *on = FindWord(words, "on");
    QVERIFY(on);
    QVector<Word> footer;
    // Keeps words of the footer's line that follow "on" and end within the left 300 points, which
    // leaves out whatever stands further right on that line.
    for (const Word &w : words)
        if (std::abs(w.box.top() - on->box.top()) < 2 && w.box.left() > on->box.right() && w.box.right() < 300)
            footer << w;
    // Sorted by position because a reader may list words of mixed direction in another order than
    // they appear in on the page.
    std::sort(footer.begin(), footer.end(), [](const Word &a, const Word &b) { return a.box.left() < b.box.left(); });
    QStringList seen;
    for (const Word &w : footer)
        seen << w.text;
    // The time is the word with a colon. It must exist and must not come first, since the date
    // belongs before it; both a missing time (-1) and a leading one (0) fail.
    const qsizetype time = seen.indexOf(QRegularExpression(".*:.*"));
    QVERIFY2(time > 0, qPrintable(seen.join(' ')));
    // After the time at most its AM/PM mark.
    QVERIFY2(footer.size() - time <= 2, qPrintable(seen.join(' ')));
}

void TestExport::everyScriptHasGlyphsOnScreenAndInPdf_data()
{
    QTest::addColumn<QString>("text");
    // Digits and punctuation are included with the letters because a font can have a script's
    // letters and still lack these.
    QTest::newRow("Urdu") << "مریض کو آرام کی ضرورت ہے۔ گھر پہ رہیں، ۱۲۳ ۔ ڈاکٹر ژ ۓ";
    QTest::newRow("Arabic") << "الصداع منذ يومين، ١٢٣٫٥ ؟ ة ى ﻻ";
    QTest::newRow("Persian") << "سردرد از دو روز پیش؛ ۱۲۳ گچپژ ی ک";
    QTest::newRow("Devanagari") << "सिरदर्द दो दिन से १२३";
    QTest::newRow("Hebrew") << "כאב ראש יומיים";
    QTest::newRow("Greek and Cyrillic") << "Πονοκέφαλος головная боль";
    QTest::newRow("Chinese") << "头痛两天";
}

void TestExport::everyScriptHasGlyphsOnScreenAndInPdf()
{
    QFETCH(QString, text);
    // On screen (the program's font) and in print (the pages' font), each
    // letter through the font the layout falls back to: none is a box.
    QStringList printFamilies;
    for (const QFont &font : {QApplication::font(), QFont("Liberation Sans")}) {
        QTextLayout layout(text, font);
        // A layout has no glyph runs until a line has been created, so this has to come before the
        // loop.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            // Just the print font's runs matter for the PDF. The names collected are those of the
            // fonts really used, fallbacks included, and are searched for in the file below.
            if (font.family() == "Liberation Sans")
                printFamilies << run.rawFont().familyName();
            // Glyph 0 is a font's "missing character" shape, usually drawn as an empty box.
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName() + " has no glyph in " + text));
        }
    }
    // Every font the page uses is embedded.
    reports::Report report;
    report.title = "Scripts";
    report.columns = {{"Text", 1, false}};
    report.rows = {{text}};
    const QString path = OutPath("scripts.pdf");
    QCOMPARE(reports::WritePdf(report, path), QString());
    QProcess p;
    p.start("pdffonts", {path});
    QVERIFY(p.waitForFinished(60000));
    // The first two lines that pdffonts prints are the headings and a rule under them.
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        // Counted from the end, because a font type such as "CID TrueType" holds a space and
        // shifts the columns after it. The last five are embedded, subset, unicode and the two
        // numbers of the object ID, so the fifth from the end says whether the font is embedded.
        const QStringList columns = line.simplified().split(' ');
        QVERIFY2(columns.size() >= 5 && columns[columns.size() - 5] == "yes", qPrintable(line));
    }
    // Font names in a PDF have no spaces: "Liberation Sans" appears as "LiberationSans".
    for (const QString &family : printFamilies)
        QVERIFY2(lines.join('\n').contains(QString(family).remove(' ')),
                 qPrintable(family + " not in\n" + lines.join('\n')));
}

void TestExport::menuKeysOpenAtTheCurrentRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Stored as plain integers, which test columns take without registering a type; the test casts
    // them back.
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestExport::menuKeysOpenAtTheCurrentRow()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    AddAwkwardLogs();
    auto *w = Open<frmPatientLogBook>();
    w->CommitSerial("7");
    ui::ListView *list = w->ListLogBook;
    list->setFocus();
    list->SelectRow(2);
    // Puts the mouse pointer far from the row, so a menu that opened at the pointer instead would
    // fail the position check.
    QCursor::setPos(w->mapToGlobal(QPoint(w->width() - 5, w->height() - 5)));
    // Through the window, as the keyboard delivers it.
    QTest::keyClick(w->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QMenu *menu = exports::ListActions::Of(list)->Menu();
    QVERIFY(menu->isVisible());
    // The menu is expected just under the selected row, at its left end; both points are in screen
    // coordinates.
    const QPoint row = list->viewport()->mapToGlobal(list->RowRect(2).bottomLeft());
    QVERIFY2((menu->pos() - row).manhattanLength() < 4,
             qPrintable(
                 QString("%1,%2 not at %3,%4").arg(menu->pos().x()).arg(menu->pos().y()).arg(row.x()).arg(row.y())));
    // One access key each entry.
    QStringList keys;
    for (QAction *a : menu->actions()) {
        // Collects the letter after each ampersand in capitals, so "x" and "X" count as the same
        // key. An entry without one adds an empty string, which the last check rejects.
        const qsizetype amp = a->text().indexOf('&');
        if (!a->isSeparator())
            keys << (amp >= 0 ? a->text().mid(amp + 1, 1).toUpper() : QString());
    }
    // A set drops duplicates, so equal sizes mean that no key is used twice.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    QVERIFY(!keys.contains(QString()));
    menu->close();
}

void TestExport::exportDialogFilterDecidesFormat_data()
{
    QTest::addColumn<QString>("filter");
    // What is typed into the name box, followed by the name the file must end up with.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("PDF, no extension") << "PDF file (*.pdf)"
                                       << "report"
                                       << "report.pdf";
    QTest::newRow("workbook, no extension") << "Excel workbook (*.xlsx)"
                                            << "report"
                                            << "report.xlsx";
    QTest::newRow("CSV, no extension") << "CSV file (*.csv)"
                                       << "report"
                                       << "report.csv";
    // An extension that was typed is kept, in its own case, and not added a second time.
    QTest::newRow("PDF, typed with it") << "PDF file (*.pdf)"
                                        << "report.PDF"
                                        << "report.PDF";
}

void TestExport::exportDialogFilterDecidesFormat()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    AddAwkwardLogs();
    // The user's documents folder, as the desktop names it.
    const QString documents = OutPath("My Documents");
    QVERIFY(QDir().mkpath(documents));
    QFile dirs(OutPath("user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    // Closed so that the line is on disk before Qt reads the file.
    dirs.close();
    // The environment belongs to the whole process, so the old value is kept and put back once the
    // dialog is done.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", db->Folder().toUtf8());
    // Shows that Qt takes the folder from the file just written; otherwise the check of the
    // starting folder would test nothing.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);

    auto *w = Open<frmPatientLogBook>();
    w->CommitSerial("7");
    // Stays empty if no dialog appears, which the comparison with the documents folder then
    // reports.
    QString startedIn;
    // The dialog is driven as a user would: the file type, then the name, then Enter.
    QTimer::singleShot(0, [&] {
        // The key click that opens the dialog does not return until the dialog closes. The timer
        // is therefore set beforehand and fires inside the dialog's own event loop, while the
        // local variables it captures are still alive.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        startedIn = dialog->directory().absolutePath();
        // These object names are those of Qt's own file dialog, so the test depends on that dialog
        // being used and not the desktop's.
        auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
        types->setFocus();
        // Stops at the last entry, so a filter that is not offered leads to a failed check and not
        // to an endless loop.
        while (types->currentText() != filter && types->currentIndex() < types->count() - 1)
            QTest::keyClick(types, Qt::Key_Down);
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        name->clear();
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    w->ListLogBook->setFocus();
    QTest::keyClick(w->ListLogBook, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    QCOMPARE(startedIn, documents);
    // Exactly one file with the expected name: typing "report" under the PDF type must give
    // "report.pdf" and no bare "report".
    QCOMPARE(QDir(documents).entryList(QDir::Files), QStringList{written});
    QFile file(documents + "/" + written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first bytes show the real format whatever the name says: a PDF signature, the ZIP
    // signature of a workbook, or the byte order mark followed by the "I" of the first heading,
    // "ID".
    const QByteArray head = file.read(4);
    if (written.endsWith("pdf", Qt::CaseInsensitive))
        QCOMPARE(head, QByteArray("%PDF"));
    else if (written.endsWith("xlsx"))
        QCOMPARE(head, QByteArray("PK\x03\x04"));
    else
        QCOMPARE(head, QByteArray("\xEF\xBB\xBFI"));
    QVERIFY(recorder->messages.isEmpty());
}

// The test class is declared in this source file and not in a header, so the code moc generates
// for it has to be included after the class.
KQ_TEST_MAIN(TestExport)
#include "tst_export.moc"
