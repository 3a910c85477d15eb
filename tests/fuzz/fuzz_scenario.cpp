// The scenario loader on arbitrary bytes: whatever it accepts must also install on a fresh machine.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "platform/sim/Machine.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/Scenario.h"

// Each input parses a JSON object as a scenario and, if the parse succeeds, installs it on a new
// Machine in the shared state directory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir stateDirectory;
    // Every logging category is switched off once, so parse and install messages don't flood the
    // fuzzer's output.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    Q_UNUSED(quiet);

    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    // Arrays, scalars and bytes that are not JSON stop here, since parse takes only an object.
    if (!document.isObject())
        return 0;
    platform::sim::Scenario scenario;
    QString error;
    if (!scenario.parse(document.object(), QStringLiteral("fuzz"), &error)) {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    // Anything parse accepted is installed on a fresh Machine; a crash or abort inside install is
    // the failure this target looks for.
    auto machine = QSharedPointer<platform::sim::Machine>::create(stateDirectory.path());
    platform::sim::MachineActivity activity(machine);
    scenario.install(activity);
    return 0;
}
