/*
 * Cuts an image strip into square pixmaps with one colour masked out and builds tree icons from
 * pairs of them. Icons are cached by their pair of indexes, and loading a strip empties that
 * cache, so no icon of an earlier strip survives.
 */
#include "menu/NodeImageList.h"

#include "platform/dataset/Exception.h"

#include <QBitmap>
#include <QImage>

// Resources of a static library must be registered by hand.
static void initHojasResource()
{
    // The macro cannot be used inside a namespace, so this function stands at global scope.
    Q_INIT_RESOURCE(Hojas);
}

void NodeImageList::loadStrip(const QString &resource, QRgb transparent)
{
    initHojasResource();
    const QImage strip(resource);
    // The check comes before the lists are cleared, so a failed load keeps the former pictures. A
    // strip of 48 x 16 gives three pictures, at x = 0, 16 and 32; a width of 50 is refused.
    if (strip.isNull() || strip.height() != PictureSize || strip.width() % PictureSize != 0)
        throw rulfex::Exception(
            QStringLiteral("No se pudieron leer las imágenes del árbol (%1)").arg(resource));
    m_pixmaps.clear();
    m_icons.clear();
    for (int x = 0; x < strip.width(); x += PictureSize) {
        const QImage picture
            = strip.copy(x, 0, PictureSize, PictureSize).convertToFormat(QImage::Format_ARGB32);
        QPixmap pixmap = QPixmap::fromImage(picture);
        pixmap.setMask(
            QBitmap::fromImage(picture.createMaskFromColor(transparent, Qt::MaskInColor)));
        m_pixmaps.append(pixmap);
    }
}

QIcon NodeImageList::icon(int normal, int selected) const
{
    // Packs both indexes into one key: 3 and 4 give 0x00030004, and -1 takes the half 0xFFFF.
    // Pairs stay distinct as long as the indexes fit in 16 signed bits.
    const quint32 key = (quint32(quint16(normal)) << 16) | quint16(selected);
    auto found = m_icons.constFind(key);
    if (found != m_icons.constEnd())
        return *found;
    QIcon icon;
    // An index out of range adds no picture for its mode; the icon is cached even so.
    if (normal >= 0 && normal < count())
        icon.addPixmap(m_pixmaps.at(normal), QIcon::Normal);
    if (selected >= 0 && selected < count())
        icon.addPixmap(m_pixmaps.at(selected), QIcon::Selected);
    m_icons.insert(key, icon);
    return icon;
}
