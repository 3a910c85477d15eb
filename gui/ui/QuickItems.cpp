#include "gui/ui/QuickItems.h"

#include <QtQml>

#include "gui/ui/QuickArrow.h"
#include "gui/ui/QuickLineSeparator.h"

// The resources live in a static library: their initialisers must be referenced to be linked in.
static void initResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(images);
}

void registerQuickItems()
{
    static const bool registered = [] {
        initResources();
        qmlRegisterType<QuickLineSeparator>("CustomWidgets", 1, 0, "QuickLineSeparator");
        qmlRegisterType<QuickArrow>("CustomWidgets", 1, 0, "QuickArrow");
        return true;
    }();
    Q_UNUSED(registered)
}
