/*
 * Wraps a process identified by its pid. The handle is opened lazily with query and memory-read
 * rights on first use and closed in the destructor. Image path, word size, user SID and service
 * name all go through the platform's process facility. Most failures return an empty string or a
 * fallback value instead of an error.
 */
#include "common/ProcessHandle.h"

#include "logging/Logging.h"
#include "common/SidConversion.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace {
// The system's word size: processor architectures 6, 7 and 9 are 64-bit. The platform facility resolves its
// entry points (the WOW64 test, the tag query) once for the life of the process.
bool systemWordSizeIs64()
{
    const quint16 arch = platform::current().systemInfo().nativeArchitecture();
    return arch == 6 || arch == 7 || arch == 9;
}

constexpr quint64 serviceTagOffset64 = 0x1720;
constexpr quint64 serviceTagOffset32 = 0xF60;
} // namespace

ProcessHandle::ProcessHandle(quint32 pid) : m_pid(pid) {}

ProcessHandle::~ProcessHandle()
{
    if (m_handle)
        platform::current().processes().closeHandle(m_handle);
    m_handle = 0;
}

ProcessHandle ProcessHandle::current()
{
    return ProcessHandle(platform::current().processes().currentProcessId());
}

bool ProcessHandle::systemIs64Bit()
{
    return systemWordSizeIs64();
}

// The handle is opened at most once while it succeeds. A failure leaves it 0, so later calls try
// again. Access-denied and invalid-parameter failures are not logged.
platform::ProcessHandleValue ProcessHandle::handle()
{
    if (m_handle)
        return m_handle;
    platform::ProcessHandleValue opened = 0;
    const quint32 code = platform::current().processes().openProcess(
        platform::ProcessQueryInformation | platform::ProcessVmRead, false, m_pid, &opened);
    if (code == 0) {
        m_handle = opened;
    } else if (code != platform::ProcessAccessDenied && code != platform::ProcessInvalidParameter) {
        qCDebug(lcPlatform) << "OpenProcess" << m_pid << ": Unable to open process" << code;
    }
    return m_handle;
}

QString ProcessHandle::imagePath()
{
    if (!handle()) {
        // Pids 0 and 4 get fixed names even when they cannot be opened.
        if (m_pid == 0)
            return QStringLiteral("Idle");
        if (m_pid == 4)
            return QStringLiteral("System");
        return QString();
    }
    QString path;
    // The image-name query is given a buffer of 260 characters.
    const quint32 code = platform::current().processes().queryFullImageName(m_handle, 260, &path);
    if (code != 0) {
        qCDebug(lcPlatform) << "QueryFullProcessImageName failed" << code;
        return QString();
    }
    return path;
}

bool ProcessHandle::is64Bit()
{
    const bool system64 = systemWordSizeIs64();
    if (!handle())
        return m_pid < 9 ? system64 : false;
    if (!platform::current().processes().hasWow64Query())
        return system64;
    bool wow64 = false;
    const quint32 code = platform::current().processes().isWow64Process(m_handle, &wow64);
    if (code != 0) {
        qCDebug(lcPlatform) << "IsWow64Process error" << code;
        wow64 = false;
    }
    // A WOW64 process is 32-bit. A failed query counts as not WOW64, which yields the system's
    // word size.
    return wow64 ? false : system64;
}

QString ProcessHandle::userSid()
{
    if (!handle())
        return QString();
    platform::Processes& processes = platform::current().processes();
    platform::ProcessHandleValue token = 0;
    quint32 code = processes.openProcessToken(m_handle, platform::TokenQuery, &token);
    if (code != 0) {
        qCDebug(lcPlatform) << "Cannot open process token" << code;
        return QString();
    }
    QString result;
    QByteArray sid;
    quint32 length = 0;
    // A zero-length call learns the needed length. Only the insufficient-buffer answer goes on to
    // the second call; any other code returns an empty string without logging.
    code = processes.tokenUser(token, 0, &sid, &length);
    if (code == platform::ProcessInsufficientBuffer) {
        code = processes.tokenUser(token, length, &sid, &length);
        if (code == 0)
            result = sidToString(sid).text();
        else
            qCDebug(lcPlatform) << "Cannot get token information" << code << "length" << length << 16;
    }
    // The token is closed on every path once it has been opened.
    processes.closeHandle(token);
    return result;
}

QString ProcessHandle::serviceNameFromTag(quint64 teb)
{
    quint32 tag = 0;
    if (handle()) {
        // The tag is read at the thread block plus an offset chosen by the target's word size:
        // 0x1720 for 64-bit or 0xF60 for 32-bit.
        const quint64 address = teb + (is64Bit() ? serviceTagOffset64 : serviceTagOffset32);
        quint32 read = 0;
        // The read is not checked: the tag stays 0 when it fails.
        platform::current().processes().readMemory(m_handle, address, &tag, sizeof(tag), &read);
    }
    if (!platform::current().processes().hasTagQuery()) {
        qCDebug(lcPlatform) << "I_QueryTagInformation not loaded";
        return QString();
    }
    // A zero tag means the thread belongs to no service.
    if (tag == 0)
        return QString();
    QString name;
    platform::current().processes().queryTagInformation(m_pid, tag, &name);
    return name;
}
