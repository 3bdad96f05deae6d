#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

// The node pictures, cut from a strip of 16 x 16 pictures; one colour of the strip is transparent.
class NodeImageList
{
public:
    static constexpr int PictureSize = 16;

    // Throws rulfex::Exception when the strip cannot be read.
    void loadStrip(const QString &resource, QRgb transparent);
    int count() const { return int(m_pixmaps.size()); }
    const QPixmap &pixmap(int index) const { return m_pixmaps.at(index); }
    // The icon of a node: `normal` when not selected, `selected` when selected.
    QIcon icon(int normal, int selected) const;

private:
    QList<QPixmap> m_pixmaps;
    mutable QHash<quint32, QIcon> m_icons;
};
