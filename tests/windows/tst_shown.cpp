// What the windows show a user: every caption on one line within its
// control, the words of the main window's picture buttons placed with the
// blanks around them counted on both sides, and the status of a log entry.
#include "core/base/clock.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windowcontrols.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QImage>
#include <memory>

using namespace testsupport;

namespace {

// The caption as drawn: the access key's "&" is not shown.
QString Drawn(const QString &caption)
{
    QString text = caption;
    return text.replace(QRegularExpression("&(.)"), "\\1");
}

// The columns of a button's face that hold dark text pixels, left and right.
QPair<int, int> InkColumns(const QImage &image, int top, int bottom)
{
    int left = image.width();
    int right = -1;
    // A few pixels in from the sides, clear of the button's edges.
    for (int y = top; y < bottom; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            if (qGray(image.pixel(x, y)) < 100) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return {left, right};
}

} // namespace

class Shown : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captionsFitOnOneLine_data();
    void captionsFitOnOneLine();
    void searchCountStaysOnOneLine();
    void pictureButtonWordsCountBlanksOnBothSides();
    void emptyStatusReadsPending();

private:
    std::unique_ptr<WindowCase> current;
};

void Shown::init()
{
    current = std::make_unique<WindowCase>();
}

void Shown::cleanup()
{
    current.reset();
}

void Shown::captionsFitOnOneLine_data()
{
    QTest::addColumn<QString>("window");
    for (const char *window :
         {"frmMain", "frmNewPatient", "frmSearchPatient", "frmPatientLogBook", "frmNewLog", "frmCashStatements"})
        QTest::newRow(window) << window;
}

// Every label and button caption is as wide as its control allows at most;
// a longer one would wrap or be cut. The main window's picture buttons wrap
// their words under the picture by design and are left out.
void Shown::captionsFitOnOneLine()
{
    QFETCH(QString, window);
    Named controls;
    std::unique_ptr<QWidget> w(MakeWindow(window, controls));
    for (QLabel *label : w->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        QVERIFY2(needed <= label->contentsRect().width(), qPrintable(QString("\"%1\" needs %2 pixels, has %3")
                                                                         .arg(label->text())
                                                                         .arg(needed)
                                                                         .arg(label->contentsRect().width())));
    }
    for (QAbstractButton *button : w->findChildren<QAbstractButton *>()) {
        if (qobject_cast<GraphicalButton *>(button))
            continue;
        const int needed = button->fontMetrics().horizontalAdvance(Drawn(button->text()));
        QVERIFY2(needed < button->width(),
                 qPrintable(
                     QString("\"%1\" needs %2 pixels, has %3").arg(button->text()).arg(needed).arg(button->width())));
    }
}

void Shown::searchCountStaysOnOneLine()
{
    current->db.AddPatient(1, "ALI RAZA");
    current->db.AddPatient(2, "SAJID ALI");
    auto *w = new frmSearchPatient;
    w->Show();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClicks(w->txtPatientName, "ALI");
    QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
    const QString caption = "2 patient(s) records found.";
    QCOMPARE(w->lblResults->Caption(), caption);
    // All of it on one line, above the list and within the window.
    QVERIFY(w->lblResults->fontMetrics().horizontalAdvance(caption) <= w->lblResults->contentsRect().width());
    QVERIFY(w->lblResults->height() < 2 * w->lblResults->fontMetrics().height());
    QVERIFY(w->lblResults->geometry().right() < w->width());
    QVERIFY(w->lblResults->geometry().bottom() <= w->ListResults->geometry().top());
}

// The words sit where the whole caption, blanks on both sides counted, is
// centred: more blanks after the words than before move them to the left of
// the button's middle by half the difference.
void Shown::pictureButtonWordsCountBlanksOnBothSides()
{
    std::unique_ptr<frmMain> w(new frmMain);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    for (int index : {1, 5}) {
        GraphicalButton *button = w->cmdCommands[index];
        const QString caption = button->text();
        const QString words = Drawn(caption.trimmed());
        const qsizetype before = caption.indexOf(caption.trimmed());
        const qsizetype after = caption.size() - before - caption.trimmed().size();
        const QFontMetrics metrics = button->fontMetrics();
        const int offset =
            (metrics.horizontalAdvance(QString(before, ' ')) - metrics.horizontalAdvance(QString(after, ' '))) / 2;
        QVERIFY(offset < 0);

        const QImage face = button->grab().toImage();
        // The words' line lies below the picture.
        const auto [left, right] = InkColumns(face, button->height() * 6 / 10, button->height() - 6);
        QVERIFY(right > left);
        const int middle = (left + right) / 2;
        QVERIFY2(qAbs(middle - (button->width() / 2 + offset)) <= 3,
                 qPrintable(QString("\"%1\": words centred at %2, expected %3")
                                .arg(words)
                                .arg(middle)
                                .arg(button->width() / 2 + offset)));
    }
}

void Shown::emptyStatusReadsPending()
{
    current->db.AddPatient(7, "SADIA KHAN", "IMRAN KHAN");
    const int advised = current->db.AddLog(7, QDate(2014, 3, 20), "A", true, 100);
    const int pending = current->db.AddLog(7, QDate(2014, 3, 21), "B", false, 100);
    const int empty = current->db.AddLog(7, QDate(2014, 3, 22), "C", false, 100);
    current->db.Exec("UPDATE LogBook SET Status=NULL WHERE id=?", {qint64(empty)});

    auto *book = new frmPatientLogBook;
    book->Show();
    QVERIFY(QTest::qWaitForWindowActive(book));
    QTest::keyClicks(book->txtSerialNo, "7");
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
    QCOMPARE(book->ListLogBook->Count(), 3);
    QMap<QString, QString> status;
    for (int row = 0; row < 3; ++row)
        status[book->ListLogBook->ItemText(row)] = book->ListLogBook->SubItem(row, 4);
    QCOMPARE(status[QString::number(advised)], QString("Advised"));
    QCOMPARE(status[QString::number(pending)], QString("Pending"));
    QCOMPARE(status[QString::number(empty)], QString("Pending"));
}

KQ_TEST_MAIN(Shown)
#include "tst_shown.moc"
