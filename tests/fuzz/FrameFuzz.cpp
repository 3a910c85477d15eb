/*
 * Checks the frame decoder against arbitrary bytes. readFrames uses the first byte to choose a
 * split point, then feeds the remaining bytes to a fresh FrameReader twice: once in one piece and
 * once in two appends. drain collects each reader step as a Decoded, and the two lists must agree
 * in count, status and type, and sameMessage must find their messages equal field by field. Each
 * decoded message then has its date-times checked by checkBeforeEncoding, is encoded with frame()
 * and is decoded again with readFrame, and must come back whole and unchanged. Any broken check
 * ends in fail, which traps.
 */
#include "tests/fuzz/FrameFuzz.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QTime>

#include "common/FrameReader.h"

using namespace ServiceControl;

namespace fuzzing {

namespace {

// Prints the reason and traps, so the fuzzer keeps the input as a crash. Being noreturn lets the
// default branch of sameMessage end without returning a value.
[[noreturn]] void fail(const char* why)
{
    fprintf(stderr, "check failed: %s\n", why);
    __builtin_trap();
}

void quiet()
{
    // A static local is initialised once per process, so the filter rules are set on the first
    // call only. The rule "*=false" turns off every logging category, which keeps decoder warnings
    // out of the output for the many inputs.
    static const bool done = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    Q_UNUSED(done);
}

// A date-time the decoder hands on must be one the encoder handles: a null value, or years 1 to 9999, a time
// inside the day and an offset of at most 18 hours, never a named zone.
void checkDateTime(const QDateTime& value)
{
    // A null value or one with an invalid date passes unchecked.
    if (value.isNull() || !value.date().isValid())
        return;
    const int year = value.date().year();
    if (year < 1 || year > 9999)
        fail("date-time year out of range reached the encoder");
    if (value.timeSpec() == Qt::TimeZone)
        fail("date-time with a named zone reached the encoder");
    // The offset bound of 18 hours is 64800 seconds either way.
    if (value.timeSpec() == Qt::OffsetFromUTC &&
        (value.offsetFromUtc() < -18 * 3600 || value.offsetFromUtc() > 18 * 3600))
        fail("date-time offset out of range reached the encoder");
}

// Field by field, date-times by their parts, so that a wrong decoding that names the same instant still shows.
bool sameDateTime(const QDateTime& a, const QDateTime& b)
{
    // The offset is compared only when both values use OffsetFromUTC. For example, 12:00 at +01:00
    // and 11:00 UTC name the same instant, but their times and specs differ, so they count as
    // different.
    return a.isNull() == b.isNull() && a.date() == b.date() && a.time() == b.time() && a.timeSpec() == b.timeSpec() &&
           (a.timeSpec() != Qt::OffsetFromUTC || a.offsetFromUtc() == b.offsetFromUtc());
}

// QString's == counts a null string and an empty one as equal. The isNull test makes a null that
// comes back empty, or the reverse, a mismatch.
bool sameText(const QString& a, const QString& b)
{
    return a == b && a.isNull() == b.isNull();
}

// Same rule as sameText, for byte arrays.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    return a == b && a.isNull() == b.isNull();
}

bool sameStats(const AppStats& a, const AppStats& b)
{
    // The container and the user are each compared by their text and by their parts.
    return a.appliedAction == b.appliedAction && a.allowed == b.allowed &&
           sameText(a.applicationName, b.applicationName) && sameText(a.module, b.module) &&
           sameText(a.container.text(), b.container.text()) && a.container.parts() == b.container.parts() &&
           a.appContainerType == b.appContainerType && a.processFlags == b.processFlags &&
           sameText(a.applicationId, b.applicationId) && sameText(a.imagePath, b.imagePath) &&
           sameText(a.containerName, b.containerName) && sameText(a.user.text(), b.user.text()) &&
           a.user.parts() == b.user.parts() && a.dataIn == b.dataIn && a.dataInFiltered == b.dataInFiltered &&
           a.dataOut == b.dataOut && a.dataOutFiltered == b.dataOutFiltered &&
           sameDateTime(a.lastActivity, b.lastActivity);
}

// Only lastActivity is checked, as the only date-time in a record.
void checkStats(const AppStats& stats)
{
    checkDateTime(stats.lastActivity);
}

// Checks what the encoder will be given, then that the two messages are equal field by field.
bool sameMessage(const Message& a, const Message& b)
{
    // Types are compared first, so each static_cast below applies to two messages of the type its
    // case names.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case LoginType:
        return sameText(static_cast<const Login&>(a).version(), static_cast<const Login&>(b).version());
    case ServerClientChallengeType:
        return sameBytes(static_cast<const ServerClientChallenge&>(a).challenge(),
                         static_cast<const ServerClientChallenge&>(b).challenge());
    case ClientServerChallengeType: {
        const auto& x = static_cast<const ClientServerChallenge&>(a);
        const auto& y = static_cast<const ClientServerChallenge&>(b);
        return sameBytes(x.response(), y.response()) && sameBytes(x.challenge(), y.challenge());
    }
    case ServerResponseType: {
        const auto& x = static_cast<const ServerResponse&>(a);
        const auto& y = static_cast<const ServerResponse&>(b);
        return sameBytes(x.response(), y.response()) && sameText(x.version(), y.version());
    }
    case SetGlobalFilterStatusType: {
        const auto& x = static_cast<const SetGlobalFilterStatus&>(a);
        const auto& y = static_cast<const SetGlobalFilterStatus&>(b);
        return x.enabled() == y.enabled() && sameText(x.requestingUser(), y.requestingUser());
    }
    case FilterStatusChangeType:
        return static_cast<const FilterStatusChange&>(a).enabled() ==
               static_cast<const FilterStatusChange&>(b).enabled();
    // These types carry no fields to compare.
    case TerminateType:
    case QueryApplicationsStatisticsType:
        return true;
    case ApplicationEventType: {
        const auto& x = static_cast<const ApplicationEvent&>(a);
        const auto& y = static_cast<const ApplicationEvent&>(b);
        return x.eventKind() == y.eventKind() && sameStats(x.stats(), y.stats());
    }
    case ApplicationsStatisticsType: {
        const QList<AppStats>& x = static_cast<const ApplicationsStatistics&>(a).stats();
        const QList<AppStats>& y = static_cast<const ApplicationsStatistics&>(b).stats();
        // Sizes are compared first, so at(i) stays in range for both lists.
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!sameStats(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case SetApplicationFilterStatusType: {
        const auto& x = static_cast<const SetApplicationFilterStatus&>(a);
        const auto& y = static_cast<const SetApplicationFilterStatus&>(b);
        return x.containerType() == y.containerType() && sameText(x.applicationId(), y.applicationId()) &&
               sameText(x.module(), y.module()) && x.user() == y.user() && x.container() == y.container() &&
               x.requestingUser() == y.requestingUser() && x.enabled() == y.enabled();
    }
    // Any other type traps, as fail never returns.
    default:
        fail("decoded a message of a type no end sends");
    }
}

void checkBeforeEncoding(const Message& message)
{
    // Only these two types hold AppStats; each record's lastActivity is checked.
    if (message.type() == ApplicationEventType)
        checkStats(static_cast<const ApplicationEvent&>(message).stats());
    if (message.type() == ApplicationsStatisticsType) {
        for (const AppStats& stats : static_cast<const ApplicationsStatistics&>(message).stats())
            checkStats(stats);
    }
}

struct Decoded
{
    // Status as the reader reported it; message is null unless status is Message.
    FrameStatus status;
    qint32 type;
    MessagePtr message;
};

// Reads frames until the reader needs more bytes or refuses the frame's length.
void drain(FrameReader& reader, QList<Decoded>* out)
{
    // Leaves on Incomplete without appending, or after appending a TooLarge step. Every other
    // status is appended and reading goes on.
    for (;;) {
        // Preset to Incomplete and type 0, in case the reader does not write them.
        Decoded step{FrameStatus::Incomplete, 0, MessagePtr()};
        step.message = reader.next(&step.status, &step.type);
        if (step.status == FrameStatus::Incomplete)
            return;
        // A message must come exactly with status Message: a message with any other status, or
        // Message without one, traps.
        if ((step.status == FrameStatus::Message) != !step.message.isNull())
            fail("a message comes exactly with status Message");
        out->append(step);
        // After a refused length nothing more is read, so both feeds end their lists at the same
        // refusal.
        if (step.status == FrameStatus::TooLarge)
            return;
    }
}

} // namespace

void readFrames(const uint8_t* data, size_t size, const TypeSet& accepted, quint32 maxLength)
{
    quiet();
    // An empty input has no byte to choose the split.
    if (size < 1)
        return;
    // The first byte chooses where the second feed splits the bytes, as a socket may deliver them in two reads.
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    // The split lies in 0..bytes.size(). Example: a first byte of 200 with 10 bytes left gives 200
    // % 11 = 2, so the first append holds 2 bytes and the second holds 8.
    const int split = bytes.isEmpty() ? 0 : int(data[0]) % (bytes.size() + 1);

    QList<Decoded> whole;
    {
        // Each feed gets its own reader, so no state carries over from the whole run.
        FrameReader reader(accepted, maxLength);
        reader.append(bytes);
        drain(reader, &whole);
    }
    QList<Decoded> pieces;
    {
        FrameReader reader(accepted, maxLength);
        reader.append(bytes.left(split));
        drain(reader, &pieces);
        // If the first part already ended in TooLarge, the rest is not fed, matching the whole
        // run, which also stopped there.
        if (pieces.isEmpty() || pieces.last().status != FrameStatus::TooLarge) {
            reader.append(bytes.mid(split));
            drain(reader, &pieces);
        }
    }
    if (whole.size() != pieces.size())
        fail("split delivery decoded a different number of frames");

    for (int i = 0; i < whole.size(); ++i) {
        const Decoded& a = whole.at(i);
        const Decoded& b = pieces.at(i);
        // Steps other than Message are compared only by status and type.
        if (a.status != b.status || a.type != b.type)
            fail("split delivery decoded a different frame");
        if (a.status != FrameStatus::Message)
            continue;
        // A Message step must carry a type from the accepted set.
        if (!accepted.contains(a.type))
            fail("decoded a type the receiver does not accept");
        if (!sameMessage(*a.message, *b.message))
            fail("split delivery decoded different fields");

        // Runs before frame(), so a date-time the encoder must not be given traps here rather than
        // inside encoding.
        checkBeforeEncoding(*a.message);
        QByteArray again = a.message->frame();
        FrameStatus status = FrameStatus::Incomplete;
        qint32 type = 0;
        // Decoded with maxFrameLength whatever maxLength was given. again must be left empty, so
        // the encoding holds exactly one frame.
        const MessagePtr decoded = readFrame(again, accepted, &status, &type, maxFrameLength);
        if (status != FrameStatus::Message || !decoded || type != a.type)
            fail("an encoded message does not decode");
        if (!again.isEmpty())
            fail("an encoded message leaves bytes behind");
        // Fields must survive decode, encode, decode unchanged.
        if (!sameMessage(*a.message, *decoded))
            fail("decode, encode, decode changed the message");
    }
}

} // namespace fuzzing
