#include "mainlayout.h"
#include <cmath>

namespace {

// Rounds to the nearest whole number, ties to even, and keeps the result in
// the 16-bit range instead of overflowing.
qint16 ToLayoutInt(double twips)
{
    if (std::isnan(twips))
        return 0;
    const double rounded = std::nearbyint(twips); // default rounding: ties to even
    if (rounded > 32767.0)
        return 32767;
    if (rounded < -32768.0)
        return -32768;
    return qint16(rounded);
}

} // namespace

MainLayout LayoutFor(double outerWidthTwips, double outerHeightTwips)
{
    qint16 intWidth = ToLayoutInt(outerWidthTwips);
    qint16 intHeight = ToLayoutInt(outerHeightTwips);
    if (outerWidthTwips < 11250) {
        intWidth = 11250;
        if (outerHeightTwips < 8000)
            intHeight = 8000;
    }

    // Single precision, as the layout has always been computed.
    const float width = intWidth;
    const float height = intHeight;
    MainLayout layout;
    layout.reportLeft = width - float(BoxReportWidth);
    layout.bodyLeft = (width - float(BoxBodyWidth)) / 2.0f;
    layout.bodyTop = (height - float(BoxBodyHeight)) / 2.0f;
    layout.logoLeft = width - float(BoxLogoWidth);
    layout.logoTop = height - float(BoxLogoHeight);
    layout.intWidth = intWidth;
    layout.intHeight = intHeight;
    return layout;
}
