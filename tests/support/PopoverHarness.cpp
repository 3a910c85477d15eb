#include "tests/support/PopoverHarness.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>

#include "gui/ui/UserExperience.h"
#include "tests/support/StandInIconProvider.h"

namespace {
// Pre-order, depth-first: an item is visited before its children, in childItems order; a null
// start visits nothing.
void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit)
{
    if (!item)
        return;
    visit(item);
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        walk(child, visit);
}
} // namespace

PopoverHarness::PopoverHarness(int bundles) : PopoverHarness(StandInAppModel::generated(bundles)) {}

PopoverHarness::PopoverHarness(const QList<StandInAppModel::Row>& rows)
    : model(rows), popover(SystrayPopover::TrayMode::Window)
{
    prepare();
}

void PopoverHarness::prepare()
{
    const char* const names[] = {"_aboutAction",   "_settingsAction", "_sortAppsByNameAction", "_sortAppsByDataAction",
                                 "_supportAction", "_quitAction",     "_debugAction"};
    const char* const texts[] = {"About...", "Settings...", "Name", "Data usage", "Support", "Quit", "Report info..."};
    QQmlContext* context = popover.rootContext();
    // names and texts are paired by index. Entries 2 and 3 are the two sort actions, the only
    // checkable ones, and sorting by data starts checked.
    for (int i = 0; i < 7; ++i) {
        // Parented to window, so the actions are deleted along with it.
        auto* action = new QAction(QString::fromLatin1(texts[i]), &window);
        action->setObjectName(QString::fromLatin1(names[i]));
        action->setCheckable(i == 2 || i == 3);
        action->setChecked(i == 3);
        actions.append(action);
        context->setContextProperty(QString::fromLatin1(names[i]), action);
    }
    context->setContextProperty(QStringLiteral("window"), &window);
    context->setContextProperty(QStringLiteral("appListModel"), &model);
    context->setContextProperty(QStringLiteral("userExperience"), UserExperience::instance());
    context->setContextProperty(QStringLiteral("popover"), &popover);
    popover.engine()->addImageProvider(QStringLiteral("appIcon"), new StandInIconProvider);
    popover.setResizeMode(QQuickView::SizeRootObjectToView);
    popover.resize(300, 366);
}

bool PopoverHarness::load(const QString& look, bool safe, QString* errors)
{
    // For example, look "classic" with safe true loads qrc:/qml/classic/MainInterface-safe.qml;
    // with safe false it loads MainInterface.qml.
    popover.setSource(
        QUrl(QStringLiteral("qrc:/qml/%1/MainInterface%2.qml").arg(look, safe ? QStringLiteral("-safe") : QString())));
    // Success needs both Ready and a root object; otherwise every QML error is appended to
    // *errors, one per line.
    if (popover.status() == QQuickView::Ready && popover.rootObject())
        return true;
    if (errors) {
        for (const QQmlError& error : popover.errors())
            *errors += error.toString() + QLatin1Char('\n');
    }
    return false;
}

bool PopoverHarness::show()
{
    popover.openPopover();
    return QTest::qWaitForWindowExposed(&popover);
}

QList<QQuickItem*> PopoverHarness::items(const QString& objectName) const
{
    QList<QQuickItem*> found;
    walk(popover.contentItem(), [&](QQuickItem* item) {
        if (item->objectName() == objectName)
            found.append(item);
    });
    return found;
}

QQuickItem* PopoverHarness::item(const QString& objectName) const
{
    const QList<QQuickItem*> found = items(objectName);
    // The first item in pre-order, so an outer item wins over a nested one with the same name.
    return found.isEmpty() ? nullptr : found.first();
}

QList<QQuickItem*> PopoverHarness::itemsOfType(const char* prefix) const
{
    QList<QQuickItem*> found;
    walk(popover.contentItem(), [&](QQuickItem* item) {
        // A prefix match lets QML-defined types, whose meta-object class names carry generated
        // suffixes, be found by their base name.
        if (QByteArray(item->metaObject()->className()).startsWith(prefix))
            found.append(item);
    });
    return found;
}

QQuickItem* PopoverHarness::rowItem(const QString& bundleName, const QString& objectName) const
{
    // The first nameText whose text equals bundleName decides the result; if its row has no item
    // called objectName, the result is null, and later rows are not tried.
    for (QQuickItem* name : items(QStringLiteral("nameText"))) {
        if (name->property("text").toString() != bundleName)
            continue;
        // Up to the delegate (the list's content item holds the delegates), then down to the wanted item.
        QQuickItem* row = name;
        auto isDelegate = [](QQuickItem* item) {
            QQuickItem* content = item->parentItem();
            return content && content->parentItem() && content->parentItem()->inherits("QQuickListView");
        };
        // Climbs until the item's parent is the content item of a QQuickListView, which makes the
        // item a delegate; with no list above, the climb stops at the top item and the search runs
        // from there.
        while (row->parentItem() && !isDelegate(row))
            row = row->parentItem();
        QQuickItem* wanted = nullptr;
        walk(row, [&](QQuickItem* item) {
            if (!wanted && item->objectName() == objectName)
                wanted = item;
        });
        return wanted;
    }
    return nullptr;
}

QRectF PopoverHarness::sceneRect(const QQuickItem* item)
{
    // The item's own bounds mapped into the scene. For example, a 20×10 item at (5,5) inside a
    // parent at (100,50) gives (105,55,20,10) when nothing is scaled or rotated.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}
