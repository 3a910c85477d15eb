#pragma once

#include <QQuickImageProvider>

// Serves "image://appIcon/<id>": a square in a strong colour chosen by the id, so that a test can tell a
// desaturated icon from a coloured one.
class StandInIconProvider : public QQuickImageProvider
{
public:
    StandInIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    static QColor colourFor(const QString& id);
};
