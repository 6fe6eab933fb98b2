#pragma once
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ui {

// The program's pictures (SVG resources).
namespace icons {
inline constexpr const char *Patient = ":/icons/patient.svg"; // head and shoulders before a page
inline constexpr const char *Search = ":/icons/search.svg";   // magnifying glass
inline constexpr const char *LogBook = ":/icons/logbook.svg"; // closed blue notebook
inline constexpr const char *NewLog = ":/icons/newlog.svg";   // blue book, green plus
inline constexpr const char *Cash = ":/icons/cash.svg";       // grey clock face
inline constexpr const char *Exit = ":/icons/exit.svg";       // orange power symbol
inline constexpr const char *Logo = ":/icons/logo.svg";       // the program's logo, 58 x 57
} // namespace icons

// Renders an SVG resource into a transparent pixmap of that size (sharp on
// high-dpi screens). A square size keeps a non-square picture's proportions.
QPixmap RenderSvg(const QString &resource, int pixelSize);
QPixmap RenderSvg(const QString &resource, const QSize &pixelSize);

// Registers the program's pictures (the icons under ":/icons/"). The
// application object does it; idempotent.
void LoadResources();

} // namespace ui
