#pragma once

#include <QColor>
#include <QQuickPaintedItem>

// A line of the interface: fills its whole bounds with its colour.
class QuickLineSeparator : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit QuickLineSeparator(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = Qt::black;
};
