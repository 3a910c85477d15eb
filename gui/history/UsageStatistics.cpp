/*
 * Reports usage to a backend over HTTPS and drives periodic sampling. initialize() loads the trust
 * store, creates the network manager and two timers, and starts the statistics tick. Each tick
 * either probes and samples (filter on) or, once the commit period has passed, asks the database
 * for samples. The database answers through sendStats, which posts them. statsFinished then moves
 * the commit date and prunes history only on a 2xx reply. m_reportInFlight spans the whole path
 * from the request to the answer, so ticks never overlap reports.
 */
#include "gui/history/UsageStatistics.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <limits>

#include "common/Clock.h"
#include "gui/history/StatisticsFormat.h"
#include "gui/ui/UserPreferences.h"
#include "logging/Logging.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace {
// Environment variable naming a PEM file whose certificates are trusted in addition to the default
// authorities.
const char* const backendCaVariable = "LORVANTA_BACKEND_CA";
// Caps both the accepted file size and the bytes read from it, at 1 MiB.
constexpr qint64 maxCaFileSize = 1024 * 1024;
// Seconds between statistics ticks when the preference is zero, negative, NaN or infinite.
constexpr double defaultCollectionPeriod = 300.0;

// Every platform describes its system (the simulated one from its scenario, Linux from the kernel release and
// os-release), even where the other system's version tests are not available.
QString systemDescription()
{
    return platform::current().systemInfo().description();
}
} // namespace

// The user agent is built once here and reused for every request and the debug log.
UsageStatistics::UsageStatistics(QObject* parent) : QObject(parent), m_userAgent(userAgent())
{
    Database::registerMetaTypes();
    // Registered so these argument types can be carried by queued connections between threads.
    qRegisterMetaType<QNetworkReply::NetworkError>();
    qRegisterMetaType<QList<QSslError>>();
    qCDebug(lcHistory) << "User agent =" << m_userAgent;
}

UsageStatistics::~UsageStatistics() = default;

QString UsageStatistics::userAgent()
{
    // QString::arg with several arguments fills the markers from the lowest number up, so %0
    // through %5 take the six values in order.
    return QStringLiteral("%0/%1.%2.%3 (%4; %5)")
        .arg(QStringLiteral("LorvantaWin"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("5"),
             QStringLiteral("237"), systemDescription());
}

void UsageStatistics::loadBackendAuthority()
{
    // Starting from the default configuration on each call keeps repeated loads from stacking
    // extra authorities.
    m_ssl = QSslConfiguration::defaultConfiguration();
    const QString path = QFile::decodeName(qgetenv(backendCaVariable));
    if (path.isEmpty())
        return;
    // An explicit extra authority for the backend; verification itself always stays on.
    const QFileInfo info(path);
    QFile file(path);
    // The size is checked before reading, so an oversized or non-regular path is rejected without
    // opening its contents.
    if (!info.isFile() || info.size() > maxCaFileSize || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcHistory) << backendCaVariable
                             << "is not a readable certificate file of at most 1 MiB, not used:" << path;
        return;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(maxCaFileSize), QSsl::Pem);
    if (certificates.isEmpty()) {
        qCWarning(lcHistory) << backendCaVariable << "holds no PEM certificate, not used:" << path;
        return;
    }
    // Appended to, not replacing, the default authorities, so public certificates still verify
    // alongside the extra one.
    m_ssl.setCaCertificates(m_ssl.caCertificates() + certificates);
    qCDebug(lcHistory) << "Backend authorities added from" << path << certificates.size();
}

void UsageStatistics::initialize()
{
    loadBackendAuthority();
    // Everything is created here rather than in the constructor, so the manager and timers belong
    // to the thread that calls initialize().
    m_manager = new QNetworkAccessManager(this);
    m_probeTimer = new QTimer(this);
    // Single shot: one probe per burst of changes (see sendNetworkProbe).
    m_probeTimer->setSingleShot(true);
    m_statisticsTimer = new QTimer(this);
    m_lastSampleDate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    connect(m_probeTimer, &QTimer::timeout, this, &UsageStatistics::sendProbe);
    connect(m_statisticsTimer, &QTimer::timeout, this, &UsageStatistics::statisticsTick);
    connect(m_manager, &QNetworkAccessManager::finished, this, &UsageStatistics::finished);

    // Worked cases: 300 s gives 300000 ms. 3e6 s gives 3e9 ms, clamped to INT_MAX. 0.0004 s gives
    // 0.4 ms, which truncates to 0 and is raised to 1 ms.
    double period = UserPreferences::instance()->statsCollectionPeriod();
    // Written as !(period > 0) so NaN also falls back to the default.
    if (!(period > 0) || !std::isfinite(period))
        period = defaultCollectionPeriod;
    const double ms = std::min(period * 1000.0, double(std::numeric_limits<int>::max()));
    m_statisticsTimer->setInterval(std::max(1, int(ms)));
    m_statisticsTimer->start();
}

void UsageStatistics::stop()
{
    // Both timers are null-checked because stop() may come before initialize().
    if (m_probeTimer)
        m_probeTimer->stop();
    if (m_statisticsTimer)
        m_statisticsTimer->stop();
}

void UsageStatistics::sendNetworkProbe(QString hostId, bool enabled, bool expensive, QString hw)
{
    qCDebug(lcHistory) << "sendNetworkProbe" << hostId << enabled << expensive << hw;
    // The timer is started only when idle. Later calls within the delay just overwrite the fields,
    // so the one probe sent carries the latest values.
    if (m_probeTimer && !m_probeTimer->isActive()) {
        qCDebug(lcHistory) << "starting network probe timer";
        m_probeTimer->start(m_probeDelay);
    }
    m_host = hostId;
    m_enabled = enabled;
    m_expensive = expensive;
    // "AA:BB:CC" becomes "aabbcc".
    m_hw = hw.remove(QLatin1Char(':')).toLower();
}

QNetworkReply* UsageStatistics::post(const QString& url, const QJsonDocument& body)
{
    const QUrl address(url);
    // Refuses when initialize() has not run, when the scheme is not https, or when the host is
    // empty. In each case callers get null and must handle it.
    if (!m_manager || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        qCWarning(lcHistory) << "Not an https address, nothing sent:" << url;
        return nullptr;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setSslConfiguration(m_ssl);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* reply = m_manager->post(request, body.toJson(QJsonDocument::Compact));
    // sslError only logs and never ignores errors, so a certificate failure ends the request with
    // an error.
    connect(reply, &QNetworkReply::sslErrors, this, &UsageStatistics::sslError);
    return reply;
}

void UsageStatistics::sendProbe()
{
    QJsonObject probe;
    probe.insert(QStringLiteral("host"), m_host);
    probe.insert(QStringLiteral("enabled"), m_enabled);
    probe.insert(QStringLiteral("expensive"), m_expensive);
    probe.insert(QStringLiteral("hw"), m_hw);
    probe.insert(QStringLiteral("os"), QStringLiteral("win"));
    const QJsonDocument body(probe);
    qCDebug(lcHistory) << "Network probe" << body.toJson(QJsonDocument::Compact);
    // A null reply from post means nothing was sent, so no error handler is attached.
    if (QNetworkReply* reply = post(UserPreferences::instance()->networkProbeUrl(), body))
        connect(reply, &QNetworkReply::errorOccurred, this, &UsageStatistics::error);
}

void UsageStatistics::statisticsTick()
{
    qCDebug(lcHistory) << "Updating statistics, filter is" << m_enabled;
    UserPreferences* preferences = UserPreferences::instance();
    const QDateTime committed = preferences->lastNetworkCommittedDate();
    const QDateTime now = Clock::currentDateTimeUtc();
    // While m_enabled, each tick probes, records a timedActive sample and prunes, but never starts
    // a report.
    if (m_enabled) {
        sendProbe();
        emit takeSample(Database::timedActive, 0.0);
        // The history stays bounded even while no report can be sent.
        emit deleteSamplesBeforeDate(now.addDays(-historyDays), committed);
        return;
    }
    if (m_reportInFlight) {
        qCDebug(lcHistory) << "A usage report is still in flight";
        return;
    }
    double period = preferences->statsNetworkCommitPeriod();
    // Negative or NaN periods become 7200 s. Zero is kept and lets every tick report.
    if (!(period >= 0))
        period = 7200.0;
    const qint64 delta = committed.msecsTo(now);
    qCDebug(lcHistory) << "Delta = " << delta << "/" << period * 1000;
    // With the default 7200 s and a commit one hour ago, 3600000 < 7200000, so the tick waits.
    if (double(delta) < period * 1000)
        return;
    // Reset so that statsFinished commits only the date delivered with this round's samples.
    m_lastSampleDate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    qCDebug(lcHistory) << "Last network commit" << committed;
    m_reportInFlight = true;
    // In flight from here. Only sendStats (empty or unsent) or statsFinished clears the flag, so a
    // report whose answer never arrives blocks later ones.
    emit prepareStatisticsSinceDate(committed, sampleSetLimit);
}

void UsageStatistics::sendStats(QSharedPointer<QJsonArray> data, QDateTime lastSampleDate)
{
    const int size = data ? data->size() : 0;
    qCDebug(lcHistory) << "Samples" << size << "Last sample date" << lastSampleDate;
    m_lastSampleDate = lastSampleDate;
    // Nothing to send: the flag is cleared without emitting usageReportFinished and without moving
    // the commit date.
    if (size == 0) {
        m_reportInFlight = false;
        return;
    }
    // The profile is the system description the user agent already carries: no other program is run.
    QJsonObject info;
    info.insert(QStringLiteral("host"), UserPreferences::instance()->machineId());
    info.insert(QStringLiteral("date"), StatisticsFormat::dateText(Clock::currentDateTime()));
    info.insert(QStringLiteral("profile"), systemDescription());
    QJsonObject body;
    body.insert(QStringLiteral("version"), 3);
    body.insert(QStringLiteral("info"), info);
    body.insert(QStringLiteral("samples"), *data);
    QNetworkReply* reply = post(UserPreferences::instance()->networkCommitUrl(), QJsonDocument(body));
    if (!reply) {
        m_reportInFlight = false;
        emit usageReportFinished(false);
        return;
    }
    // The manager-wide finished slot also sees this reply and schedules its deletion. deleteLater
    // is deferred, so statsFinished can still read it through sender().
    connect(reply, &QNetworkReply::finished, this, &UsageStatistics::statsFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &UsageStatistics::statsError);
}

void UsageStatistics::error(QNetworkReply::NetworkError error)
{
    qCDebug(lcHistory) << "Network probe error" << error;
}

void UsageStatistics::sslError(QList<QSslError> errors)
{
    // Never ignored: the request fails.
    qCDebug(lcHistory) << "SSL errors" << errors;
}

void UsageStatistics::finished(QNetworkReply* reply)
{
    qCDebug(lcHistory) << "Reply finished" << reply->url().toString() << reply->error()
                       << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
}

void UsageStatistics::statsFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // A 204 counts as committed. A 302, a 500 or a transport error does not.
    const bool committed = reply && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    m_reportInFlight = false;
    if (!committed) {
        // Neither the commit date nor the samples move: the next tick sends them again.
        qCWarning(lcHistory) << "Usage report not taken by the backend, kept for the next tick" << status
                             << (reply ? reply->errorString() : QString());
        emit usageReportFinished(false);
        return;
    }
    // The commit date becomes the last sample date sent, not the current time, so samples taken
    // while the report travelled are sent next time.
    UserPreferences::instance()->setLastNetworkCommittedDate(m_lastSampleDate);
    // Keeps historyDays of samples before the new commit point.
    emit deleteSamplesBeforeDate(m_lastSampleDate.addDays(-historyDays), m_lastSampleDate);
    emit usageReportFinished(true);
}

void UsageStatistics::statsError(QNetworkReply::NetworkError error)
{
    qCDebug(lcHistory) << "Usage report error" << error;
}
