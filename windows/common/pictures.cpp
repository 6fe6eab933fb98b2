#include "pictures.h"
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <mutex>

// The icons live in the window library, which is linked statically: its
// resources must be registered by hand.
static void RegisterIconResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace ui {

void LoadResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterIconResources);
}

QPixmap RenderSvg(const QString &resource, const QSize &pixelSize)
{
    LoadResources();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Every window draws its picture when it opens: each size is drawn once.
    const QString key =
        QStringLiteral("svg:%1:%2x%3@%4").arg(resource).arg(pixelSize.width()).arg(pixelSize.height()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(pixelSize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap RenderSvg(const QString &resource, int pixelSize)
{
    LoadResources();
    QSize size(pixelSize, pixelSize);
    static QHash<QString, QSize> naturalSizes; // read once per picture
    auto known = naturalSizes.constFind(resource);
    if (known == naturalSizes.constEnd())
        known = naturalSizes.insert(resource, QSvgRenderer(resource).defaultSize());
    const QSize natural = *known;
    if (natural.isValid())
        size = natural.scaled(size, Qt::KeepAspectRatio);
    return RenderSvg(resource, size);
}

} // namespace ui
