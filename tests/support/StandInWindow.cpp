/*
 * Setters the test calls to drive the interface. Every filterEnabled write is logged before the
 * change check, including writes that change nothing.
 */
#include "tests/support/StandInWindow.h"

void StandInWindow::setFilterEnabled(bool enabled)
{
    filterWrites.append(enabled);
    if (m_filterEnabled == enabled)
        return;
    m_filterEnabled = enabled;
    emit filterEnabledChanged();
}

void StandInWindow::setSelectedCounter(int counter)
{
    if (m_selectedCounter == counter)
        return;
    m_selectedCounter = counter;
    emit selectedCounterChanged();
}

void StandInWindow::setTotalDataSinceReset(const QString& total)
{
    m_total = total;
    emit totalDataSinceResetChanged();
}

// The message changes and is signalled before the visibility, so anything reacting to the overlay
// appearing already reads the new message.
void StandInWindow::setOverlay(bool visible, const QString& message)
{
    m_overlayMessage = message;
    emit overlayMessageChanged();
    m_overlayVisible = visible;
    emit overlayVisibleChanged();
}

void StandInWindow::setSwitchEnabled(bool enabled)
{
    m_switchEnabled = enabled;
    emit switchEnabledChanged();
}
