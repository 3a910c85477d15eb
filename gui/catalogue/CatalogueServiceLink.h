#pragma once

#include <QObject>
#include <QPointer>

#include "common/SecurityIdentifier.h"
#include "gui/FilterController.h"

class ApplicationTableModel;

// Connects the catalogue to the filter service: the service's application events grow the model, every
// component state the model reports becomes a SetApplicationFilterStatus request of the requesting user,
// and after each login the whole state is repeated (requests made while not logged in are dropped).
class CatalogueServiceLink : public QObject
{
    Q_OBJECT
public:
    CatalogueServiceLink(ApplicationTableModel* model, FilterController* controller,
                         const SecurityIdentifier& requestingUser, QObject* parent = nullptr);

private slots:
    void componentStatusChanged(appContainerType type, QString applicationId, QString module, SecurityIdentifier user,
                                SecurityIdentifier container, bool enabled);
    void connectionStateChanged(FilterController::ConnectionState state);

private:
    QPointer<ApplicationTableModel> m_model;
    QPointer<FilterController> m_controller;
    SecurityIdentifier m_requestingUser;
};
