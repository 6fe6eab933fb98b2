#pragma once
#include "core/practice/exporting.h"
#include <QDialog>
#include <QStringList>
#include <QVector>

class QChart;
class QChartView;
class QPushButton;
class QPrinter;

// The takings of a cash statement as bars: one a day, or one a month when
// the statement spans more than a year.
namespace exports {

struct TakingsSeries
{
    QStringList labels;
    QVector<double> values;
    double total = 0;
    bool monthly = false;
};

TakingsSeries SeriesOf(const exporting::Table &statement);

class TakingsChart : public QDialog
{
    Q_OBJECT
public:
    TakingsChart(const exporting::Table &statement, const QString &rangeText, QWidget *parent = nullptr);

    QChartView *view;
    QChart *chart;
    QPushButton *cmdSave;
    QPushButton *cmdPrint;
    QPushButton *cmdClose;

    // The bars' labels and values as drawn.
    TakingsSeries Drawn() const;
    QString SavePng(const QString &path) const;
    QString PrintTo(QPrinter *printer) const;

    static std::function<QString(QWidget *parent)> ChoosePngFile;

private:
    void cmdSave_Click();
    void cmdPrint_Click();
};

} // namespace exports
