#pragma once

#include <QProcess>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryDir>

#include "platform/sim/Machine.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// A client's surroundings on the simulated machine: settings and data in temporary folders, an application list
// that allows one vendor, the machine with a scenario installed and the client's own process as a user of it, and
// the real service program on the same scenario when a test asks for it.
class ClientFixture
{
public:
    ClientFixture() = default;
    ~ClientFixture();
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    // Once per test program: names the application, points its settings here and writes the list file.
    bool setUpApplication(const QString& applicationName);
    // Before each test: fresh data folder and settings (reports aimed at a closed loopback port), a fresh machine
    // with the scenario, and the client's process running as userSid.
    bool setUp(const QString& scenarioFile, const QString& userSid);
    // After each test: stops the service and drops the machine.
    void tearDown();

    // Starts the service program on the scenario; stopService() interrupts it as a console would.
    bool startService(const QString& scenarioFile);
    void stopService();
    QProcess& service() { return m_service; }

    QString listFile() const { return m_listFile; }
    platform::sim::Machine& machine() { return *m_machine->machine; }
    platform::sim::MachineActivity& activity() { return *m_activity; }
    // The machine the service program sees (the state under the runtime directory), for its published state.
    static const platform::sim::Machine& serviceMachine();

private:
    QTemporaryDir m_config;
    QScopedPointer<QTemporaryDir> m_data;
    QScopedPointer<SimMachineFixture> m_machine;
    QScopedPointer<platform::sim::MachineActivity> m_activity;
    QProcess m_service;
    QString m_listFile;
};

} // namespace testsupport
