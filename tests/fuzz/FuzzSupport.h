#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

#include "platform/sim/SimPlatform.h"

namespace fuzzing {

// A broken check: says which and stops the run so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* why)
{
    fprintf(stderr, "check failed: %s\n", why);
    __builtin_trap();
}

// What a client-side parser expects around it, made once per run: an application object, silent logging and a
// simulated machine whose state lives in a temporary folder (on tmpfs where there is one, as inputs are many).
class ClientEnvironment
{
public:
    explicit ClientEnvironment(const char* programName)
        : m_machineDir(scratchTemplate())
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        // Patterns are compiled anew for every input; the regular expression JIT maps executable memory for each
        // and costs most of a run's time under the sanitizers. The interpreter matches the same way.
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(programName), nullptr};
        m_application = new QCoreApplication(argc, argv);
        platform::sim::installMachine(m_machineDir.path());
    }

    // A template for scratch folders: in memory when /dev/shm can take them, else the usual temporary folder.
    static QString scratchTemplate()
    {
        static const QString shm = QStringLiteral("/dev/shm");
        const QFileInfo info(shm);
        return (info.isDir() && info.isWritable() ? shm : QDir::tempPath()) + QStringLiteral("/lorvanta-fuzz-XXXXXX");
    }

private:
    QTemporaryDir m_machineDir;
    QCoreApplication* m_application = nullptr;
};

} // namespace fuzzing
