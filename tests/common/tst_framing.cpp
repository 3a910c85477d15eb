/*
 * Tests of the service/client message framing, where each frame is a 4-byte little-endian length
 * followed by a body that starts with a 4-byte type code. Golden rows pin the exact bytes of each
 * message. Further tests feed partial, merged, unknown, foreign, short, oversized and malformed
 * frames to the reader and check its FrameStatus and what stays buffered. The decode helper
 * accepts both ends' types, while eachEndDecodesOnlyItsTypes uses a FrameReader with one end's
 * set. The date-time, SID text and login proof helpers are tested last.
 */
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTest>
#include <QtEndian>

#include <limits>

#include "common/Constants.h"
#include "common/FrameReader.h"
#include "common/ServiceControl.h"
#include "common/SharedKey.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::fromHex;
using testsupport::hex;

// Lets QTest data columns hold a shared pointer to the message base class, so one golden table
// covers every message type.
Q_DECLARE_METATYPE(QSharedPointer<ServiceControl::Message>)

namespace {
// Each field gets a distinct non-default value (single-letter strings, small numbers, allowed
// true), so a dropped or swapped field changes either the frame bytes or the comparison.
AppStats sampleStats()
{
    AppStats s;
    s.appliedAction = 1;
    s.allowed = true;
    s.applicationName = QStringLiteral("a");
    s.module = QStringLiteral("m");
    s.user = SecurityIdentifier(QStringLiteral("u"));
    s.container = SecurityIdentifier(QStringLiteral("c"));
    s.applicationId = QStringLiteral("i");
    s.imagePath = QStringLiteral("p");
    s.containerName = QStringLiteral("n");
    s.processFlags = 3;
    s.appContainerType = 2;
    s.dataIn = 0x10;
    s.dataInFiltered = 0x11;
    s.dataOut = 0x12;
    s.dataOutFiltered = 0x13;
    // A UTC time, so dateTimeBytes writes it with the same kind of time the encoder sends and the
    // golden bytes can match.
    s.lastActivity = QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC);
    return s;
}

// Qt's own form of a date-time at stream version 16, written independently of the code under test.
QByteArray dateTimeBytes(const QDateTime& dt)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // Version and byte order are set by hand rather than through prepareStream, which keeps the
    // reference bytes independent; QDataStream would otherwise write big-endian at its newest
    // version.
    s.setVersion(QDataStream::Qt_5_4);
    s.setByteOrder(QDataStream::LittleEndian);
    s << dt;
    return bytes;
}

// AppStats fields of sampleStats() in wire order, up to lastActivity.
const char* sampleStatsHead = "01000000 01 02000000 6100 02000000 6d00 02000000 7500 02000000 6300 02000000 6900 "
                              "02000000 7000 02000000 6e00 03000000 02000000 1000000000000000 1100000000000000 "
                              "1200000000000000 1300000000000000";

// Every type either end decodes.
const TypeSet allTypes = serviceAcceptedTypes() + clientAcceptedTypes();

// Reads one frame with every type accepted. On success that frame is removed from the front of
// buffer. Incomplete or oversized data stays in the buffer, while a skipped or malformed frame is
// removed; status says which case occurred.
MessagePtr decode(QByteArray& buffer, FrameStatus* status = nullptr)
{
    return readFrame(buffer, allTypes, status);
}

// Prefixes the body with its byte count as a 4-byte little-endian length: a 3-byte body gives a
// 7-byte frame that starts 03 00 00 00.
QByteArray frameOf(const QByteArray& body)
{
    QByteArray length(4, 0);
    qToLittleEndian<quint32>(quint32(body.size()), length.data());
    return length + body;
}

// A date-time's fields at stream version 16, with what follows the kind of time (offset or zone) as given.
QByteArray dateTimeFields(qint64 julianDay, quint32 msecs, qint8 timeSpec, const QByteArray& tail = QByteArray())
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // prepareStream applies the protocol's stream settings, so julianDay goes out as 8 bytes,
    // msecs as 4 and timeSpec as 1, as the reader takes them; the tail is appended unchanged.
    prepareStream(s);
    s << julianDay << msecs << timeSpec;
    return bytes + tail;
}

// Four little-endian bytes, used as the offset tail after an OffsetFromUTC kind of time (3600 for
// one hour).
QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes(4, 0);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// A QString in protocol stream form, used as the zone-name tail after a TimeZone kind of time.
QByteArray stringBytes(const QString& text)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    prepareStream(s);
    s << text;
    return bytes;
}

// An ApplicationEvent frame whose record ends with the given date-time bytes.
QByteArray eventFrameWith(const QByteArray& dateTime)
{
    // The sample record's fixed fields are reused, so only the trailing date-time differs between
    // the frames built here.
    return frameOf(fromHex("09000000 00000000") + fromHex(sampleStatsHead) + dateTime);
}
} // namespace

class tst_Framing : public QObject
{
    Q_OBJECT
private slots:
    void goldenFrames_data();
    void goldenFrames();
    void appStatsWireOrder();
    void framesSplitAndMerged();
    void unknownTypeIsDiscarded_data();
    void unknownTypeIsDiscarded();
    void shortBodyReadsZeroValues();
    void statisticsList_data();
    void statisticsList();
    void oversizedLength();
    void eachEndDecodesOnlyItsTypes_data();
    void eachEndDecodesOnlyItsTypes();
    void wireDateTime_data();
    void wireDateTime();
    void timeZoneWrittenAsUtc();
    void dateTimeOutOfRangeWrittenAsNone_data();
    void dateTimeOutOfRangeWrittenAsNone();
    void securityIdentifier_data();
    void securityIdentifier();
    void loginProofs();
};

// Expected frames are written out by hand or assembled from helpers that do not call the encoder.
// A change in field order or width in the message classes therefore shows up as a byte mismatch.
void tst_Framing::goldenFrames_data()
{
    using P = QSharedPointer<Message>;
    QTest::addColumn<P>("message");
    QTest::addColumn<QByteArray>("expected");
    // Three different SID texts, so their positions in the SetApplicationFilterStatus frame can be
    // told apart.
    const SecurityIdentifier u(QStringLiteral("u")), c(QStringLiteral("c")), r(QStringLiteral("r"));

    QTest::newRow("Login carries its version")
        << P(new Login(protocolVersion())) << fromHex("12000000 01000000 0a000000 3100 2e00 3000 2e00 3500");
    QTest::newRow("ServerClientChallenge carries bytes")
        << P(new ServerClientChallenge("ab")) << fromHex("0a000000 02000000 02000000 6162");
    QTest::newRow("ClientServerChallenge puts the response first")
        << P(new ClientServerChallenge("r", "c")) << fromHex("0e000000 03000000 01000000 72 01000000 63");
    QTest::newRow("ServerResponse puts the proof before the version")
        << P(new ServerResponse("r", QStringLiteral("v"))) << fromHex("0f000000 04000000 01000000 72 02000000 7600");
    QTest::newRow("SetGlobalFilterStatus puts enabled before the user")
        << P(new SetGlobalFilterStatus(QStringLiteral("S-1"), true))
        << fromHex("0f000000 06000000 01 06000000 5300 2d00 3100");
    QTest::newRow("FilterStatusChange is one byte")
        << P(new FilterStatusChange(false)) << fromHex("05000000 07000000 00");
    QTest::newRow("Terminate is exactly eight bytes") << P(new Terminate) << fromHex("04000000 08000000");
    QTest::newRow("QueryApplicationsStatistics is exactly eight bytes")
        << P(new QueryApplicationsStatistics) << fromHex("04000000 0a000000");
    QTest::newRow("SetApplicationFilterStatus in constructor order")
        << P(new SetApplicationFilterStatus(ServiceApplication, QStringLiteral("i"), QStringLiteral("m"), u, c, r,
                                            true))
        << fromHex("27000000 0c000000 01000000 02000000 6900 02000000 6d00 02000000 7500 02000000 6300 "
                   "02000000 7200 01");
    // A null QString, not an empty one: QDataStream writes the two differently, and this row pins
    // the null form.
    QTest::newRow("null texts are written as null") << P(new Login(QString())) << fromHex("08000000 01000000 ffffffff");

    // Built with frameOf, so the length prefix is computed from the body instead of being typed by
    // hand.
    const QByteArray eventBody =
        fromHex("09000000 01000000") + fromHex(sampleStatsHead) + dateTimeBytes(sampleStats().lastActivity);
    QTest::newRow("ApplicationEvent carries its type then the record")
        << P(new ApplicationEvent(AppDisconnect, sampleStats())) << frameOf(eventBody);
    // The body is the type code, then the record count, then the records back to back with no
    // separator or per-record length.
    const QByteArray statsBody = fromHex("0b000000 02000000") + fromHex(sampleStatsHead) +
                                 dateTimeBytes(sampleStats().lastActivity) + fromHex(sampleStatsHead) +
                                 dateTimeBytes(sampleStats().lastActivity);
    QTest::newRow("ApplicationsStatistics is a counted list")
        << P(new ApplicationsStatistics({sampleStats(), sampleStats()})) << frameOf(statsBody);
}

void tst_Framing::goldenFrames()
{
    QFETCH(QSharedPointer<Message>, message);
    QFETCH(QByteArray, expected);

    // Comparing hex strings makes a failure print readable bytes.
    QCOMPARE(hex(message->frame()), hex(expected));

    // writeFrame on a socket stream sends the same bytes.
    QByteArray written;
    {
        QDataStream stream(&written, QIODevice::WriteOnly);
        // Prepared like the other streams in this file, so writeFrame's output can be compared
        // byte for byte with frame().
        prepareStream(stream);
        message->writeFrame(&stream);
    }
    QCOMPARE(hex(written), hex(expected));

    // Decoding gives a message that encodes to the same bytes and consumes the whole frame.
    QByteArray buffer = expected;
    const MessagePtr decoded = decode(buffer);
    QVERIFY(decoded);
    QCOMPARE(decoded->type(), message->type());
    QCOMPARE(hex(decoded->frame()), hex(expected));
    // An empty buffer shows that decoding took exactly the frame's length, no more and no less.
    QVERIFY(buffer.isEmpty());
}

void tst_Framing::appStatsWireOrder()
{
    // Encoded by the code under test rather than taken from golden bytes, so this checks that
    // writer and reader agree field by field.
    QByteArray buffer = ApplicationEvent(AppConnect, sampleStats()).frame();
    const auto event = decode(buffer).staticCast<ApplicationEvent>();
    QVERIFY(event);
    QCOMPARE(event->eventKind(), AppConnect);
    // Equality covers the whole record, including lastActivity.
    QVERIFY(event->stats() == sampleStats());
    // Each field landed in its own member (a swap of two same-typed fields would still round-trip).
    QCOMPARE(event->stats().user.text(), QStringLiteral("u"));
    QCOMPARE(event->stats().container.text(), QStringLiteral("c"));
    QCOMPARE(event->stats().processFlags, 3);
    QCOMPARE(event->stats().appContainerType, 2);
    QCOMPARE(event->stats().dataInFiltered, qint64(0x11));
    QCOMPARE(event->stats().dataOut, qint64(0x12));

    // A default record: allowed is false and lastActivity is null, and the null value must come
    // back null rather than as some date-time.
    const AppStats empty;
    QVERIFY(!empty.allowed);
    QVERIFY(empty.lastActivity.isNull());
    QByteArray emptyBuffer = ApplicationEvent(AppStatistics, empty).frame();
    QVERIFY(decode(emptyBuffer).staticCast<ApplicationEvent>()->stats() == empty);
}

void tst_Framing::framesSplitAndMerged()
{
    // A long SID makes the frame long, so the loop below visits many partial states.
    const QByteArray first = SetGlobalFilterStatus(QStringLiteral("S-1-5-21-1-2-3-1001"), true).frame();
    const QByteArray second = Terminate().frame();

    // Byte by byte: nothing comes out until the last byte of the frame has arrived.
    QByteArray buffer;
    // Stops one byte short. After each appended byte the reader must return nothing and leave all
    // i + 1 bytes buffered.
    for (int i = 0; i < first.size() - 1; ++i) {
        buffer.append(first.at(i));
        QVERIFY(!decode(buffer));
        QCOMPARE(buffer.size(), i + 1);
    }
    buffer.append(first.back());
    auto message = decode(buffer);
    QVERIFY(message);
    QCOMPARE(message.staticCast<SetGlobalFilterStatus>()->requestingUser(), QStringLiteral("S-1-5-21-1-2-3-1001"));
    QVERIFY(buffer.isEmpty());

    // Two frames in one arrival are both taken in one pass, leaving a partial third in the buffer.
    buffer = first + second + second.left(3);
    QCOMPARE(decode(buffer)->type(), qint32(SetGlobalFilterStatusType));
    QCOMPARE(decode(buffer)->type(), qint32(TerminateType));
    QVERIFY(!decode(buffer));
    // The fragment is kept as is, so the rest of the frame can be appended to it.
    QCOMPARE(buffer, second.left(3));
}

// Codes with no message class, taken from both sides of the known range and from a gap inside it.
void tst_Framing::unknownTypeIsDiscarded_data()
{
    QTest::addColumn<qint32>("type");
    QTest::newRow("code 5 has no class") << 5;
    QTest::newRow("code 0") << 0;
    QTest::newRow("negative code") << -1;
    QTest::newRow("code above 12") << 13;
}

void tst_Framing::unknownTypeIsDiscarded()
{
    QFETCH(qint32, type);
    // The body is the 4-byte type code followed by three junk bytes, which must be dropped with
    // the frame rather than parsed.
    QByteArray body(4, 0);
    qToLittleEndian<qint32>(type, body.data());
    body.append("xyz");
    // A Terminate frame behind the unknown one shows that the reader moves on by the length prefix
    // alone.
    QByteArray buffer = frameOf(body) + Terminate().frame();

    // The unknown code must be logged. QTest fails the test if an expected message never arrives,
    // and the matched line is kept out of the output.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Unhandled message type")));
    FrameStatus status;
    QVERIFY(!decode(buffer, &status));
    QCOMPARE(status, FrameStatus::Skipped);
    // Only the unknown frame is gone; the one behind it decodes at the next call.
    QCOMPARE(hex(buffer), hex(Terminate().frame()));
    QCOMPARE(decode(buffer)->type(), qint32(TerminateType));
}

void tst_Framing::shortBodyReadsZeroValues()
{
    // A SetGlobalFilterStatus frame with the type code only, followed by a real frame.
    const QByteArray next = FilterStatusChange(true).frame();
    QByteArray buffer = fromHex("04000000 06000000") + next;
    const auto message = decode(buffer).staticCast<SetGlobalFilterStatus>();
    QVERIFY(message);
    // A body too short for its fields still yields a message, with the bool read as false and the
    // string as empty. A refused date-time, by contrast, makes the frame Malformed (see
    // wireDateTime).
    QVERIFY(!message->enabled());
    QVERIFY(message->requestingUser().isEmpty());
    // The missing fields were not taken from the next frame.
    QCOMPARE(hex(buffer), hex(next));
    QVERIFY(decode(buffer).staticCast<FilterStatusChange>()->enabled());
}

void tst_Framing::statisticsList_data()
{
    QTest::addColumn<quint32>("announced");
    QTest::addColumn<int>("present");
    QTest::addColumn<bool>("cutInsideRecord");
    // announced is the count written after the type code, present is the number of whole records
    // that follow, and cutInsideRecord adds part of one more record.
    QTest::newRow("count 0 is an empty list") << 0u << 0 << false;
    QTest::newRow("all records present") << 3u << 3 << false;
    QTest::newRow("stream ends before count records") << 5u << 2 << false;
    QTest::newRow("a record cut short is not kept") << 3u << 1 << true;
    // If the reader reserved announced entries before reading, this row would ask for billions of
    // records; passing shows that the list grows only as records are read.
    QTest::newRow("a huge count allocates nothing up front") << 0xfffffff0u << 1 << false;
}

void tst_Framing::statisticsList()
{
    QFETCH(quint32, announced);
    QFETCH(int, present);
    QFETCH(bool, cutInsideRecord);

    QByteArray body = fromHex("0b000000");
    QByteArray count(4, 0);
    qToLittleEndian<quint32>(announced, count.data());
    body += count;
    const QByteArray record = fromHex(sampleStatsHead) + dateTimeBytes(sampleStats().lastActivity);
    for (int i = 0; i < present; ++i)
        body += record;
    // Ten bytes of another record, so the stream ends inside it; that partial record must not be
    // appended.
    if (cutInsideRecord)
        body += record.left(10);
    QByteArray buffer = frameOf(body);

    const auto message = decode(buffer).staticCast<ApplicationsStatistics>();
    QVERIFY(message);
    // Only the complete records come back, whatever count was announced.
    QCOMPARE(message->stats().size(), present);
    for (const AppStats& stats : message->stats())
        QVERIFY(stats == sampleStats());
    // The whole frame is consumed even when records run short or are missing.
    QVERIFY(buffer.isEmpty());
}

void tst_Framing::oversizedLength()
{
    // One byte over the limit: the frame is refused before anything is buffered for it.
    QByteArray buffer = fromHex("01000004 06000000");
    FrameStatus status;
    QVERIFY(!decode(buffer, &status));
    QCOMPARE(status, FrameStatus::TooLarge);
    // TooLarge consumes nothing: all 8 bytes stay in the buffer.
    QCOMPARE(buffer.size(), 8);

    // At the limit the frame is merely incomplete.
    buffer = fromHex("00000004 06000000");
    QVERIFY(!decode(buffer, &status));
    // The same header at the limit is only waiting for its body, so a frame of exactly the limit
    // is allowed.
    QCOMPARE(status, FrameStatus::Incomplete);

    // A length near 2^32 must not overflow into "complete".
    buffer = fromHex("ffffffff 06000000");
    QVERIFY(!decode(buffer, &status));
    QCOMPARE(status, FrameStatus::TooLarge);
}

void tst_Framing::eachEndDecodesOnlyItsTypes_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("status");
    // The same ApplicationEvent frame, with a zone named by a path, tests both ends. The service
    // must skip it without reading the record, while the client reads it and refuses the zone.
    const QByteArray zoned = eventFrameWith(
        dateTimeFields(2461022, 0, Qt::TimeZone, stringBytes(QStringLiteral("../../../nonexistent/zone"))));
    using S = FrameStatus;
    QTest::newRow("service skips an ApplicationEvent unread") << true << zoned << int(S::Skipped);
    QTest::newRow("service skips ApplicationsStatistics")
        << true << ApplicationsStatistics({sampleStats()}).frame() << int(S::Skipped);
    QTest::newRow("service skips ServerResponse") << true << ServerResponse("r", "v").frame() << int(S::Skipped);
    QTest::newRow("service skips code 5") << true << fromHex("04000000 05000000") << int(S::Skipped);
    QTest::newRow("service reads SetGlobalFilterStatus")
        << true << SetGlobalFilterStatus(QStringLiteral("S-1"), true).frame() << int(S::Message);
    QTest::newRow("client refuses a time zone it reads") << false << zoned << int(S::Malformed);
    QTest::newRow("client skips Login") << false << Login(QStringLiteral("1")).frame() << int(S::Skipped);
    QTest::newRow("client skips Terminate") << false << Terminate().frame() << int(S::Skipped);
    QTest::newRow("client reads ApplicationEvent")
        << false << ApplicationEvent(AppConnect, sampleStats()).frame() << int(S::Message);
    // Counts as Skipped, not Malformed, even though no type can be read from it.
    QTest::newRow("a frame without a type code is skipped") << false << fromHex("02000000 0900") << int(S::Skipped);
}

void tst_Framing::eachEndDecodesOnlyItsTypes()
{
    QFETCH(bool, service);
    QFETCH(QByteArray, frame);
    QFETCH(int, status);
    // The follower is a type this end accepts, so decoding it proves the reader advanced past the
    // first frame whatever that frame's status.
    const QByteArray follower = service ? Terminate().frame() : FilterStatusChange(true).frame();
    // A FrameReader keeps its own buffer across next() calls; this one is limited to
    // maxFrameLength and to one end's types.
    FrameReader reader(service ? serviceAcceptedTypes() : clientAcceptedTypes(), maxFrameLength);
    reader.append(frame + follower);

    // Skipped and Malformed frames each log a debug line, while a Message frame logs none.
    if (status != int(FrameStatus::Message))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^(Unhandled|Malformed) message")));
    FrameStatus got;
    const MessagePtr first = reader.next(&got);
    QCOMPARE(int(got), status);
    QCOMPARE(bool(first), status == int(FrameStatus::Message));
    // Whatever happened to the first frame, the one behind it is taken in the same pass.
    const MessagePtr second = reader.next(&got);
    QVERIFY(second);
    QCOMPARE(hex(second->frame()), hex(follower));
    // Both frames were consumed exactly and nothing stays behind.
    QCOMPARE(reader.bufferedBytes(), 0);
}

void tst_Framing::wireDateTime_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QDateTime>("expected");
    // 36000000 ms after midnight is 10:00 (10 × 3,600,000), which matches utc below.
    const qint64 day = QDate(2026, 12, 12).toJulianDay();
    const QDateTime utc(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC);
    QTest::newRow("UTC") << dateTimeFields(day, 36000000, Qt::UTC) << true << utc;
    QTest::newRow("local time") << dateTimeFields(day, 36000000, Qt::LocalTime) << true
                                << QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::LocalTime);
    // The tail 3600 is the offset in seconds, one hour ahead of UTC.
    QTest::newRow("offset from UTC") << dateTimeFields(day, 36000000, Qt::OffsetFromUTC, int32Bytes(3600)) << true
                                     << QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::OffsetFromUTC, 3600);
    // A null QDateTime written by Qt itself must read back as null.
    QTest::newRow("null") << dateTimeBytes(QDateTime()) << true << QDateTime();
    // The Qt::TimeZone kind is refused whatever the zone name.
    QTest::newRow("a named time zone is refused")
        << dateTimeFields(day, 0, Qt::TimeZone, stringBytes(QStringLiteral("Europe/Paris"))) << false << QDateTime();
    QTest::newRow("a time zone naming a path is refused")
        << dateTimeFields(day, 0, Qt::TimeZone, stringBytes(QStringLiteral("../../../tmp/fifo"))) << false
        << QDateTime();
    // Qt::TimeSpec runs from 0 (LocalTime) to 3 (TimeZone), so 7 and -1 name no kind of time.
    QTest::newRow("unknown kind of time") << dateTimeFields(day, 0, 7) << false << QDateTime();
    QTest::newRow("negative kind of time") << dateTimeFields(day, 0, -1) << false << QDateTime();
    QTest::newRow("day after year 9999") << dateTimeFields(QDate(9999, 12, 31).toJulianDay() + 1, 0, Qt::UTC) << false
                                         << QDateTime();
    QTest::newRow("largest day") << dateTimeFields(std::numeric_limits<qint64>::max(), 0, Qt::LocalTime) << false
                                 << QDateTime();
    // 86400000 ms is 24 hours, one past the last millisecond of a day, 86399999.
    QTest::newRow("time past the day") << dateTimeFields(day, 86400000, Qt::UTC) << false << QDateTime();
    // 86400 seconds is a full day's offset.
    QTest::newRow("offset of a whole day")
        << dateTimeFields(day, 0, Qt::OffsetFromUTC, int32Bytes(86400)) << false << QDateTime();
    // Half a date-time is none, so that what is read always writes back as the same value.
    QTest::newRow("a time without a date reads as none")
        << dateTimeFields(std::numeric_limits<qint64>::min(), 36000000, Qt::OffsetFromUTC, int32Bytes(3600)) << true
        << QDateTime();
}

void tst_Framing::wireDateTime()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QDateTime, expected);

    QDataStream in(bytes);
    prepareStream(in);
    QDateTime read;
    // On refusal, readWireDateTime also marks the stream ReadCorruptData, as the else branch
    // checks.
    QCOMPARE(readWireDateTime(in, &read), accepted);
    if (accepted) {
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read, expected);
        // QDateTime equality compares instants, so the kind of time is compared on its own. A UTC
        // time and an equal instant at an offset would both pass the line above.
        QCOMPARE(read.timeSpec(), expected.timeSpec());
        // atEnd shows that exactly the fields and their tail were read.
        QVERIFY(in.atEnd());
    } else {
        QCOMPARE(in.status(), QDataStream::ReadCorruptData);
        // In a record the whole frame is dropped and nothing of it is used.
        QByteArray buffer = eventFrameWith(bytes) + Terminate().frame();
        FrameStatus status;
        QTest::ignoreMessage(QtDebugMsg, "Malformed message of type 9");
        QVERIFY(!decode(buffer, &status));
        QCOMPARE(status, FrameStatus::Malformed);
        QCOMPARE(hex(buffer), hex(Terminate().frame()));
    }
}

void tst_Framing::timeZoneWrittenAsUtc()
{
    AppStats stats = sampleStats();
    // A QTimeZone gives the Qt::TimeZone kind, which readers refuse, so the writer has to send
    // this value in another form.
    stats.lastActivity = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone(QByteArrayLiteral("UTC+02:00")));
    QByteArray buffer = ApplicationEvent(AppConnect, stats).frame();
    const auto event = decode(buffer).staticCast<ApplicationEvent>();
    QVERIFY(event);
    // The writer converted the value to UTC.
    QCOMPARE(event->stats().lastActivity.timeSpec(), Qt::UTC);
    // The instant is kept, since 12:00 at +02:00 and 10:00 UTC compare equal.
    QCOMPARE(event->stats().lastActivity, stats.lastActivity);
}

void tst_Framing::dateTimeOutOfRangeWrittenAsNone_data()
{
    // Each row would fall outside the reader's range once converted to UTC, and each is expected
    // to be written as a null date-time.
    QTest::addColumn<QDateTime>("lastActivity");
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("year 0 (1 BC)") << QDateTime(QDate(0, 12, 31), QTime(12, 0), Qt::UTC);
    // 2^50 ms is about 1.1 × 10^12 seconds, some 35,700 years after the epoch.
    QTest::newRow("milliseconds far past year 9999") << QDateTime::fromMSecsSinceEpoch(qint64(1) << 50, Qt::UTC);
    // -2^31 seconds is about 68 years behind UTC.
    QTest::newRow("offset of -2^31 seconds")
        << QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::OffsetFromUTC, std::numeric_limits<int>::min());
    // 23:30 at UTC-02:00 is 01:30 UTC on the next day, so converting to UTC crosses into the year
    // past the reader's range.
    QTest::newRow("a zone that pushes year 9999 into year 10000")
        << QDateTime(QDate(9999, 12, 31), QTime(23, 30), QTimeZone(QByteArrayLiteral("UTC-02:00")));
}

void tst_Framing::dateTimeOutOfRangeWrittenAsNone()
{
    // A record whose last activity the receiver would refuse must not cost it the other records of the frame.
    QFETCH(QDateTime, lastActivity);
    AppStats bad = sampleStats();
    bad.lastActivity = lastActivity;
    // The bad record sits between two good ones, so a lost, merged or shifted record would show.
    QByteArray buffer = ApplicationsStatistics({sampleStats(), bad, sampleStats()}).frame();
    const auto list = decode(buffer).staticCast<ApplicationsStatistics>();
    QVERIFY(list);
    QCOMPARE(list->stats().size(), 3);
    QVERIFY(list->stats().at(1).lastActivity.isNull());
    // Only the date-time is dropped; the record's other fields survive.
    QCOMPARE(list->stats().at(1).dataIn, bad.dataIn);
    QCOMPARE(list->stats().at(2), sampleStats());
}

void tst_Framing::securityIdentifier_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("user");
    QTest::addColumn<bool>("service");
    // parts is the count of pieces separated by '-', including the leading S: S-1-5-18 has 4 and
    // S-1-5-21-1-2-3-1001 has 8.
    QTest::addColumn<int>("parts");
    QTest::newRow("local system is a service account") << "S-1-5-18" << false << true << 4;
    QTest::newRow("local service") << "S-1-5-19" << false << true << 4;
    QTest::newRow("network service") << "S-1-5-20" << false << true << 4;
    QTest::newRow("user account") << "S-1-5-21-1-2-3-1001" << true << false << 8;
    QTest::newRow("too few parts is neither") << "S-1-5" << false << false << 3;
    QTest::newRow("empty is neither") << "" << false << false << 0;
    // Empty pieces are counted, so S--5-18 still has 4 pieces and still passes as a service
    // account.
    QTest::newRow("empty parts are kept and counted") << "S--5-18" << false << true << 4;
    // The piece 2x is not a number, so four pieces are not enough for the service-account check
    // here.
    QTest::newRow("fourth part must be a number") << "S-1-5-2x" << false << false << 4;
}

void tst_Framing::securityIdentifier()
{
    QFETCH(QString, text);
    QFETCH(bool, user);
    QFETCH(bool, service);
    QFETCH(int, parts);
    const SecurityIdentifier sid(text);
    QCOMPARE(sid.isUserAccount(), user);
    QCOMPARE(sid.isServiceAccount(), service);
    QCOMPARE(sid.parts().size(), parts);
    QCOMPARE(sid.isEmpty(), text.isEmpty());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepareStream(out);
        out << sid;
    }
    QDataStream in(bytes);
    prepareStream(in);
    SecurityIdentifier read;
    in >> read;
    // A round trip through the protocol stream keeps the text, its pieces and its hash.
    QVERIFY(read == sid);
    QCOMPARE(read.parts(), sid.parts());
    // Equal SIDs must hash equally to work as QHash keys.
    QCOMPARE(qHash(read), qHash(sid));
    // Comparison is case-sensitive: a lower-cased text is a different SID unless lowering changes
    // nothing, as with the empty text.
    QVERIFY(SecurityIdentifier(text.toLower()) != sid || text == text.toLower());
}

void tst_Framing::loginProofs()
{
    const QByteArray s = makeChallenge();
    const QByteArray c = makeChallenge();
    // A challenge is 36 hex digits and dashes inside braces, the shape of a braced UUID.
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}$")).match(QString::fromLatin1(s)).hasMatch());
    QVERIFY(s != c);
    QCOMPARE(sharedKey().size(), 64);

    const QByteArray client = clientProof(s, c);
    const QByteArray server = serverProof(s, c);
    // A SHA-1 digest is 20 bytes.
    QCOMPARE(client.size(), 20);
    QVERIFY(client != server);
    // The client proof hashes the client challenge, then the server challenge, then the key. The
    // server proof swaps the two challenges, which is why the two proofs differ for the same pair.
    QCOMPARE(client, QCryptographicHash::hash(c + s + sharedKey(), QCryptographicHash::Sha1));
    QCOMPARE(server, QCryptographicHash::hash(s + c + sharedKey(), QCryptographicHash::Sha1));
    QVERIFY(proofMatches(client, client));
    // A 19-byte prefix of the right proof is refused, so the lengths must match as well as the
    // bytes.
    QVERIFY(!proofMatches(client, client.left(19)));
    QVERIFY(!proofMatches(client, server));
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(tst_Framing)
#include "tst_framing.moc"
