/*
 * Paints a chevron in a scene item: two 3-pixel antialiased strokes meeting at a tip that points
 * down, or up when decrement is set. Both setters ignore an unchanged value; otherwise they
 * repaint and emit their change signal.
 */
#include "gui/ui/QuickArrow.h"

#include <QPainter>
#include <QPainterPath>

QuickArrow::QuickArrow(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void QuickArrow::setColor(const QColor& color)
{
    // Returning early on an equal colour avoids a needless repaint and a change signal that could
    // loop through property bindings.
    if (m_color == color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void QuickArrow::setDecrement(bool decrement)
{
    if (m_decrement == decrement)
        return;
    m_decrement = decrement;
    update();
    emit decrementChanged();
}

void QuickArrow::paint(QPainter* painter)
{
    const QPointF centre = boundingRect().center();
    // The chevron leaves 2 pixels each side and is half as tall as wide: at a width of 20,
    // halfWidth is 8 and halfHeight 4, so the tip is 4 below the centre and the arms end 4 above
    // it.
    const qreal halfWidth = (width() - 4) / 2;
    const qreal halfHeight = halfWidth / 2;
    // Down: the tip below the centre; flipped vertically when decrementing.
    const qreal direction = m_decrement ? -1.0 : 1.0;
    QPainterPath path;
    path.moveTo(centre.x() - halfWidth, centre.y() - direction * halfHeight);
    path.lineTo(centre.x(), centre.y() + direction * halfHeight);
    path.lineTo(centre.x() + halfWidth, centre.y() - direction * halfHeight);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(m_color, 3.0));
    painter->drawPath(path);
}
