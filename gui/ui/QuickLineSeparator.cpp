/*
 * Implements the separator item: setColor repaints and notifies only when the colour really
 * changes, and paint fills the whole bounds.
 */
#include "gui/ui/QuickLineSeparator.h"

#include <QPainter>

QuickLineSeparator::QuickLineSeparator(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QuickLineSeparator::setColor(const QColor& color)
{
    // An equal colour returns early, so bindings see no extra colorChanged.
    if (m_color == color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void QuickLineSeparator::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(m_color, 1.0));
    painter->setBrush(m_color);
    painter->drawRect(boundingRect());
}
