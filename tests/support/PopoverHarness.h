#pragma once

#include <QAction>
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QString>

#include "gui/ui/SystrayPopover.h"
#include "tests/support/StandInAppModel.h"
#include "tests/support/StandInWindow.h"

// The popover with one of the interface's looks loaded over a stand-in window and a stand-in list of bundles,
// with the context the main window gives it ("window", "appListModel", "userExperience", "popover", the
// actions, the "appIcon" images).
class PopoverHarness
{
public:
    explicit PopoverHarness(int bundles);
    explicit PopoverHarness(const QList<StandInAppModel::Row>& rows);

    // Loads qrc:/qml/<look>/MainInterface[-safe].qml at the popover's size; false with the errors when it fails.
    bool load(const QString& look, bool safe, QString* errors);
    // Shows the popover and waits until it is on screen.
    bool show();

    // Items of the loaded interface by object name, in the order a depth-first walk meets them.
    QList<QQuickItem*> items(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const;
    // Every item under the window whose type name starts with the prefix (QML types: "GaussianBlur", ...).
    QList<QQuickItem*> itemsOfType(const char* prefix) const;
    // The delegate's item named objectName in the list row showing this bundle name; null when not created.
    QQuickItem* rowItem(const QString& bundleName, const QString& objectName) const;
    // The item's rectangle in window coordinates.
    static QRectF sceneRect(const QQuickItem* item);

    StandInWindow window;
    StandInAppModel model;
    SystrayPopover popover;
    QList<QAction*> actions;

private:
    void prepare();
};
