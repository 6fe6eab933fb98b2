#include "twips.h"
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace ui {

namespace {

double LogicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

// Whether the face itself is installed (hasFamily also answers yes for a
// name that fontconfig merely substitutes).
bool Installed(const QString &family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// The first installed one of the candidates; else the last one, left to
// fontconfig's substitution.
QString Family(const QStringList &candidates)
{
    for (const QString &family : candidates)
        if (Installed(family))
            return family;
    return candidates.last();
}

QFont Font(const QString &family, double points, QFont::Weight weight)
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace

int Px(double twips)
{
    return int(std::lround(twips * LogicalDpi() / 1440.0));
}

double Twips(int pixels)
{
    return pixels * 1440.0 / LogicalDpi();
}

QRect TwipsRect(double left, double top, double width, double height)
{
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

void Place(QWidget *control, double left, double top, double width, double height)
{
    control->setGeometry(TwipsRect(left, top, width, height));
}

QFont Arial(double points, bool bold)
{
    // "Arial" itself: fontconfig maps it to its metric-compatible face.
    return Font(QStringLiteral("Arial"), points, bold ? QFont::Bold : QFont::Normal);
}

QFont ArialBlack(double points)
{
    if (Installed(QStringLiteral("Arial Black")))
        return Font(QStringLiteral("Arial Black"), points, QFont::Black);
    // Without the face, the heaviest weight of Arial comes nearest.
    return Font(QStringLiteral("Arial"), points, QFont::Black);
}

QFont MsSansSerif(double points)
{
    return Font(Family({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial")}),
                points, QFont::Normal);
}

void SetBackground(QWidget *control, const QColor &colour)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, colour);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

void SetTextColour(QWidget *control, const QColor &colour)
{
    QPalette palette = control->palette();
    // Active and inactive only: a disabled control keeps its greyed text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, colour);
    control->setPalette(palette);
}

void SetTransparent(QWidget *control)
{
    control->setAutoFillBackground(false);
}

} // namespace ui
