/*
 * Sets up a per-test world for the client on the simulated machine and can run the real service
 * program beside it. setUpApplication must run once first: it fixes the application name and the
 * settings path that the plain QSettings in setUp relies on. setUp then clears those settings,
 * points data at a fresh folder, installs a scenario on a new machine and adds the client's own
 * process. stopService interrupts the service and deletes the state files it left, and tearDown
 * and the destructor both call it.
 */
#include "tests/support/ClientFixture.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSettings>

#include <csignal>

#include "platform/sim/Scenario.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"

namespace testsupport {

namespace sim = platform::sim;

// Stops any running service and drops the machine even when a test never reached tearDown; calling
// tearDown again does no harm.
ClientFixture::~ClientFixture()
{
    tearDown();
}

bool ClientFixture::setUpApplication(const QString& applicationName)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(applicationName);
    // QSettings objects made afterwards, as in setUp, use these names and this temporary folder,
    // which is why setUpApplication comes before setUp.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    m_listFile = m_config.filePath(QStringLiteral("applist.xml"));
    QFile list(m_listFile);
    if (!list.open(QIODevice::WriteOnly)) {
        qWarning() << "cannot write" << m_listFile << list.errorString();
        return false;
    }
    list.write("<applist><application><id>^Microsoft$</id><action>allow</action></application></applist>");
    return true;
}

bool ClientFixture::setUp(const QString& scenarioFile, const QString& userSid)
{
    m_data.reset(new QTemporaryDir);
    // Qt's standard paths on Linux take the data location from XDG_DATA_HOME, so each test starts
    // with an empty data folder.
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    QSettings settings;
    settings.clear();
    // Reports go nowhere but a closed port on this machine.
    settings.setValue(QStringLiteral("NetworkProbeUrl"), QStringLiteral("https://127.0.0.1:9/reporting/probe"));
    settings.setValue(QStringLiteral("NetworkCommitUrl"), QStringLiteral("https://127.0.0.1:9/reporting/usage"));

    m_machine.reset(new SimMachineFixture);
    sim::Scenario scenario;
    QString error;
    if (!scenario.read(scenarioFile, &error)) {
        qWarning().noquote() << "scenario" << scenarioFile << "not read:" << error;
        return false;
    }
    // tearDown resets this activity before the machine it was made from.
    m_activity.reset(new sim::MachineActivity(m_machine->machine));
    scenario.install(*m_activity);
    sim::SimProcess self;
    self.pid = machine().processes().currentPid;
    self.imagePath = QStringLiteral("C:\\Program Files\\Lorvanta\\Lorvanta.exe");
    self.userSid = userSid;
    m_activity->addProcess(self);
    return true;
}

void ClientFixture::tearDown()
{
    stopService();
    m_activity.reset();
    m_machine.reset();
}

bool ClientFixture::startService(const QString& scenarioFile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LORVANTA_SIM_SCENARIO"), scenarioFile);
    m_service.setProcessEnvironment(environment);
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.setStandardOutputFile(QProcess::nullDevice());
    m_service.start(serviceBinary(), {QStringLiteral("-exec")});
    if (!m_service.waitForStarted(5000)) {
        qWarning() << "service program did not start:" << m_service.errorString();
        return false;
    }
    return true;
}

void ClientFixture::stopService()
{
    if (m_service.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_service.processId()), SIGINT);
        if (!m_service.waitForFinished(10000))
            m_service.kill();
        m_service.waitForFinished();
    }
    // Runs whether or not a service was running, so state files from one test do not carry into
    // the next.
    QFile::remove(sim::SimFilterEngine::statePath(serviceMachine()));
    QFile::remove(sim::ScenarioPlayback::activityLogPath(serviceMachine()));
}

const sim::Machine& ClientFixture::serviceMachine()
{
    // Built once, on the first call, from the environment, and then shared by every fixture in the
    // process.
    static const auto instance = sim::Machine::fromEnvironment();
    return *instance;
}

} // namespace testsupport
