#pragma once
#include <QLocale>
#include <QTest>
#include <QVector>
#include <utility>

// The locales the reception is tried under: English, and ones whose dates,
// digits and decimal marks differ from it.
namespace localetables {

inline QVector<QLocale> ReceptionLocales()
{
    return {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
            QLocale(QLocale::Urdu, QLocale::Pakistan), QLocale(QLocale::Arabic, QLocale::Egypt)};
}

// Rows of locale, arrow and presses (1 and 2) for every locale and all four arrows.
inline void AddArrowRows()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<Qt::Key>("arrow");
    QTest::addColumn<int>("presses");
    const std::pair<const char *, Qt::Key> arrows[] = {{"Right", Qt::Key_Right},
                                                       {"Left", Qt::Key_Left},
                                                       {"Down", Qt::Key_Down},
                                                       {"Up", Qt::Key_Up}};
    for (const QLocale &locale : ReceptionLocales())
        for (const auto &[name, key] : arrows)
            for (int presses : {1, 2})
                QTest::addRow("%s, %s x%d", qPrintable(locale.name()), name, presses) << locale << key << presses;
}

} // namespace localetables
