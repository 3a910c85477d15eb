/*
 * Wires a FilterController and an ApplicationTableModel in both directions. Service application
 * events go straight to the model's appEvent. Component status changes from the model become
 * setApplicationFilter calls tagged with the requesting user. On reaching LoggedIn, the model is
 * asked to synchronize. Both peers are held by QPointer, so a slot does nothing once its target is
 * destroyed.
 */
#include "gui/catalogue/CatalogueServiceLink.h"

#include "gui/catalogue/ApplicationTableModel.h"

CatalogueServiceLink::CatalogueServiceLink(ApplicationTableModel* model, FilterController* controller,
                                           const SecurityIdentifier& requestingUser, QObject* parent)
    : QObject(parent), m_model(model), m_controller(controller), m_requestingUser(requestingUser)
{
    connect(controller, &FilterController::applicationEvent, model, &ApplicationTableModel::appEvent);
    connect(model, &ApplicationTableModel::appComponentStatusChanged, this,
            &CatalogueServiceLink::componentStatusChanged);
    connect(controller, &FilterController::connectionStateChanged, this, &CatalogueServiceLink::connectionStateChanged);
}

void CatalogueServiceLink::componentStatusChanged(appContainerType type, QString applicationId, QString module,
                                                  SecurityIdentifier user, SecurityIdentifier container, bool enabled)
{
    if (m_controller)
        m_controller->setApplicationFilter(type, applicationId, module, user, container, m_requestingUser, enabled);
}

void CatalogueServiceLink::connectionStateChanged(FilterController::ConnectionState state)
{
    // Only the LoggedIn state triggers a resync; every other state is ignored.
    if (state == FilterController::LoggedIn && m_model)
        m_model->synchronize();
}
