/*
 * Keeps the image and repaints it on each paint event, scaled smoothly to the frame's contents at
 * the screen's pixel density.
 */
#include "gui/ui/PixmapFrame.h"

#include <QPainter>

PixmapFrame::PixmapFrame(QWidget* parent) : QFrame(parent) {}

void PixmapFrame::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void PixmapFrame::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaling happens in device pixels and drawing in logical units: at ratio 2 a 64 by 64
    // contents area gets a 128 by 128 image drawn into a 64 by 64 rectangle.
    const QPixmap scaled =
        m_pixmap.scaled(contentsRect().size() * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QSizeF logical = QSizeF(scaled.size()) / devicePixelRatioF();
    painter.drawPixmap(QRectF(contentsRect().topLeft(), logical), scaled, QRectF(scaled.rect()));
}
