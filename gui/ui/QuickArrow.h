/*
 * A Qt Quick painted chevron with two bindable properties, each with its own change signal: a
 * colour and a direction. paint() draws it from m_color and m_decrement.
 */
#pragma once

#include <QColor>
#include <QQuickPaintedItem>

// A chevron of the interface, pointing down, or up when it decrements.
class QuickArrow : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool decrement READ decrement WRITE setDecrement NOTIFY decrementChanged)
public:
    explicit QuickArrow(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool decrement() const { return m_decrement; }
    void setDecrement(bool decrement);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();
    void decrementChanged();

private:
    QColor m_color = Qt::black;
    // False by default, so a new arrow points down.
    bool m_decrement = false;
};
