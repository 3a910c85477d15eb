#pragma once

#include <QByteArray>

namespace ServiceControl {

// Key built into both programs; the login proofs hash it with the two challenges.
inline const char sharedKeyText[] = "q7Vd2LmX0aR9sKf4Tn8WcYh3Bz6Ue1Jp5Go0Ix7Nv2Qe9Hr4Ks8Lt3Mw6Dy1Fa5C";
static_assert(sizeof(sharedKeyText) == 65, "the shared key is 64 ASCII characters");

inline QByteArray sharedKey()
{
    return QByteArray::fromRawData(sharedKeyText, 64);
}

} // namespace ServiceControl
