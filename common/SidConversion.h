#pragma once

#include <QByteArray>
#include <QString>

#include "common/SecurityIdentifier.h"

// Text form of a binary security identifier; empty (and a log line) when the bytes are not one.
SecurityIdentifier sidToString(const QByteArray& sid);
// Binary form of a security identifier's text; empty (and a log line) when the text is malformed.
QByteArray stringToSid(const QString& text);
