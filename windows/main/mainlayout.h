#pragma once
#include <QtGlobal>

// Where the main window's three boxes go for a given outer window size, all
// in twips. The window is laid out as if it were at least 11250 wide (and,
// only then, at least 8000 high); sizes beyond the 16-bit range are laid out
// as 32767.
struct MainLayout
{
    double reportLeft;
    double bodyLeft;
    double bodyTop;
    double logoLeft;
    double logoTop;
    qint16 intWidth;
    qint16 intHeight;
};

// The boxes' fixed sizes, in twips.
constexpr double BoxReportWidth = 4050;
constexpr double BoxBodyWidth = 10125;
constexpr double BoxBodyHeight = 2655;
constexpr double BoxLogoWidth = 2970;
constexpr double BoxLogoHeight = 1455;

MainLayout LayoutFor(double outerWidthTwips, double outerHeightTwips);
