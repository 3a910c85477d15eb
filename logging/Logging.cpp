/*
 * Defines one logging category for each area of the program. They all share one name prefix, so
 * filter rules can enable or silence each area on its own.
 */
#include "logging/Logging.h"

Q_LOGGING_CATEGORY(lcProtocol, "lorvanta.protocol")
Q_LOGGING_CATEGORY(lcService, "lorvanta.service")
Q_LOGGING_CATEGORY(lcTrace, "lorvanta.trace")
Q_LOGGING_CATEGORY(lcFirewall, "lorvanta.firewall")
Q_LOGGING_CATEGORY(lcClient, "lorvanta.client")
Q_LOGGING_CATEGORY(lcCatalogue, "lorvanta.catalogue")
Q_LOGGING_CATEGORY(lcHistory, "lorvanta.history")
Q_LOGGING_CATEGORY(lcNetwork, "lorvanta.network")
Q_LOGGING_CATEGORY(lcUi, "lorvanta.ui")
Q_LOGGING_CATEGORY(lcPlatform, "lorvanta.platform")
