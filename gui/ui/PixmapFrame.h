#pragma once

#include <QFrame>
#include <QPixmap>

// A frame that shows one image, scaled to the frame with its aspect ratio kept, at the top-left corner.
class PixmapFrame : public QFrame
{
    Q_OBJECT
public:
    explicit PixmapFrame(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
};
