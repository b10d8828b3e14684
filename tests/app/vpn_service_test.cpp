/*
 * Tests VpnService and its helper functions against a fake daemon at the far end of a real
 * ServiceIpc link. The clock, the name resolver and the default-route reading are injected through
 * VpnServiceOptions. Each test builds a Rig, which wires these together and turns every
 * statusStream record into one line of text, so a test can compare the whole sequence of records
 * it caused. Requests the service writes are read back from the daemon a line at a time, and
 * daemon answers are pushed in as JSON lines. A clock that moves only on demand makes the shown
 * durations exact, and data rows check isDottedQuad and parseDefaultGateway directly.
 */
#include "services/vpn_service.h"

#include <QTest>
#include <memory>

#include "core/errors.h"
#include "fake_daemon.h"
#include "log_capture.h"
#include "route_stand_in.h"
#include "services/service_ipc.h"
#include "wait_for.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tarnwick::Json;
using tarnwick::ServiceIpc;
using tarnwick::SsProfile;
using tarnwick::VpnConnectionState;
using tarnwick::VpnService;
using tarnwick::VpnServiceOptions;

namespace {

/// A monotonic clock that moves only when told: by `step` at every reading, or by a jump.
struct FakeClock {
  // Starts at 1000 hours past the clock's epoch; tests only ever move it forward, by `step` on
  // each reading or by adding to it directly.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // Zero by default, so time stands still however often the service reads the clock; a test that
  // sets it to 1s makes each reading one second later than the one before.
  std::chrono::steady_clock::duration step{};
};

/// A record as one line: status, whole seconds connected, and the error if any.
QString describe(const VpnConnectionState& record) {
  // textForm yields a text such as "VpnStatus.connected", and cutting the prefix's length leaves
  // "connected". Dividing by 1s is integer division of durations, so 1.9s shows as "1s".
  QString line = textForm(record.status()).mid(QStringLiteral("VpnStatus.").size()) + u' ' +
                 QString::number(record.connectionDuration() / 1s) + u's';
  // The error part is added only when there is one, giving for example "disconnected 0s | Host not
  // found".
  if (record.errorMessage()) line += u" | "_s + *record.errorMessage();
  return line;
}

/// What the resolver and `route` answer in a test; a failure text makes them fail
/// instead, in those words.
struct Machine {
  QList<QHostAddress> addresses;
  std::optional<QString> resolverFailure;
  QString routeOutput = QString::fromUtf8(RouteStandIn::wifiDefaultRoute());
  std::optional<QString> routeFailure;
  // Every host handed to the resolver, in order; tests check it stays empty when the server is
  // already a dotted quad.
  QStringList lookedUp;
};

template <typename T>
QCoro::Task<T> answer(T value, std::optional<QString> failure) {
  // The throw happens inside the coroutine body, so the error reaches the service only when it
  // awaits the task.
  if (failure) throw tarnwick::SystemError(*failure);
  co_return value;
}

/// The daemon, the machine, the link and the service of one test, wired together.
struct Rig {
  // Members are built in declaration order, so clock and machine exist before `service` takes
  // options(), and the records connection is made in the body, after `records` is built. Unless
  // `linked` is false, it also connects the link and waits until the daemon has accepted it.
  explicit Rig(bool linked = true) : ipc(daemon.options()), service(&ipc, options()) {
    QObject::connect(&service, &VpnService::statusStream,
                     [this](const VpnConnectionState& record) { records << describe(record); });
    if (linked) {
      QVERIFY(QCoro::waitFor(ipc.connect()));
      QVERIFY(daemon.waitForClient());
    }
  }

  // Each callback holds its own shared_ptr copy, so the service keeps the clock and machine alive
  // and sees any change a test makes to them after construction.
  VpnServiceOptions options() {
    return {
        .tickInterval = 20ms,
        .clock =
            [clock = clock] {
              // The reading is taken before `step` is added, so the first reading is the start
              // value itself.
              const auto now = clock->now;
              clock->now += clock->step;
              return now;
            },
        .resolve =
            [machine = machine](QString host) {
              machine->lookedUp << host;
              return answer(machine->addresses, machine->resolverFailure);
            },
        .defaultRoute =
            [machine = machine] { return answer(machine->routeOutput, machine->routeFailure); }};
  }

  // The daemon protocol carries one JSON message per line, so each message gets its line feed
  // here.
  void send(const QByteArray& line) { daemon.send(line + '\n'); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Machine> machine = std::make_shared<Machine>();
  FakeDaemon daemon;
  LogCapture log;
  ServiceIpc ipc;
  VpnService service;
  QStringList records;
};

// The port, password, method and email are fixed; only the server differs between tests.
SsProfile profile(const QString& serverIp) {
  return SsProfile(serverIp, 8388, u"pw"_s, u"AES-256-CFB"_s, u"a@b.c"_s);
}

}  // namespace

class VpnServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void hostPattern_data();
  void hostPattern();
  void gatewayFromRouteOutput_data();
  void gatewayFromRouteOutput();
  void successfulConnectPassesEventsThenResponseThenTicks();
  void durationFollowsTheMonotonicClockOnly();
  void hostNamesAreResolvedButSentAsWritten_data();
  void hostNamesAreResolvedButSentAsWritten();
  void systemResolverAndRouteCommand();
  void failedConnectShowsTheErrorTextForm_data();
  void failedConnectShowsTheErrorTextForm();
  void connectWithoutControlConnection();
  void missingGatewayStopsBeforeAnyRequest_data();
  void missingGatewayStopsBeforeAnyRequest();
  void disconnectWithTheLinkDownStillEndsDisconnected();
  void lostLinkShowsServiceDisconnected();
  void stateEventsMapOntoRecords();
};

void VpnServiceTest::hostPattern_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("address");
  QTest::newRow("private address") << u"10.0.0.5"_s << true;
  // Only the shape is checked: four groups of digits split by dots, with no bound on a group's
  // value or length.
  QTest::newRow("out-of-range groups") << u"999.1.2.3"_s << true;
  QTest::newRow("long groups") << u"0001.02.3.0004"_s << true;
  QTest::newRow("host name") << u"vpn.example.net"_s << false;
  QTest::newRow("three groups") << u"10.0.5"_s << false;
  QTest::newRow("five groups") << u"1.2.3.4.5"_s << false;
  QTest::newRow("empty group") << u"1..3.4"_s << false;
  QTest::newRow("trailing line feed") << u"1.2.3.4\n"_s << false;
  QTest::newRow("blank around") << u" 1.2.3.4"_s << false;
  // Arabic-Indic digits are digits to Unicode but not ASCII, and are refused.
  QTest::newRow("non-ASCII digits") << u"١.٢.٣.٤"_s << false;
  QTest::newRow("empty") << QString() << false;
}

void VpnServiceTest::hostPattern() {
  QFETCH(QString, host);
  QTEST(tarnwick::isDottedQuad(host), "address");
}

void VpnServiceTest::gatewayFromRouteOutput_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QString>("gateway");
  QTest::newRow("wi-fi") << RouteStandIn::wifiDefaultRoute() << u"192.168.1.1"_s;
  // Blanks and tabs around the key and the value, and a trailing carriage return, are dropped.
  QTest::newRow("extra blanks and tabs") << "\t  gateway:\t  10.0.0.1 \t\r\n"_ba << u"10.0.0.1"_s;
  QTest::newRow("first line decides")
      << "gateway: 10.0.0.1\ngateway: 10.0.0.2\n"_ba << u"10.0.0.1"_s;
  QTest::newRow("interface-only default route")
      << "   route to: default\ndestination: default\n  interface: utun3\n"
         "      flags: <UP,DONE,STATIC>\n"_ba
      << QString();
  QTest::newRow("no output") << QByteArray() << QString();
  QTest::newRow("empty gateway") << "    gateway:   \n"_ba << QString();
  // The key must begin its line after blanks only and be written in lower case.
  QTest::newRow("key not at line start") << "  default gateway: 10.0.0.1\n"_ba << QString();
  QTest::newRow("other case") << "    Gateway: 10.0.0.1\n"_ba << QString();
}

void VpnServiceTest::gatewayFromRouteOutput() {
  QFETCH(QByteArray, output);
  QFETCH(QString, gateway);
  const std::optional<QString> parsed = tarnwick::parseDefaultGateway(QString::fromUtf8(output));
  QCOMPARE(parsed.value_or(QString()), gateway);
  // Tells a missing gateway (nullopt) apart from an empty one; an empty expected gateway stands
  // for nullopt.
  QCOMPARE(parsed.has_value(), !gateway.isEmpty());
}

void VpnServiceTest::successfulConnectPassesEventsThenResponseThenTicks() {
  Rig rig;
  // Each clock reading now lies one second after the last, so each tick shows one second more.
  rig.clock->step = 1s;
  auto connect =
      rig.service.connect(SsProfile(u"10.0.0.5"_s, 8388, u"pw"_s, u"AES-256-CFB"_s, u"a@b.c"_s));
  // The method is lowercased, socks_port is filled in, the gateway comes from the route output,
  // and the request takes id "1".
  QCOMPARE(
      rig.daemon.nextLine(),
      R"({"type":"connect","config":{"type":"shadowsocks","server":"10.0.0.5","port":8388,"password":"pw","method":"aes-256-cfb","socks_port":10809},"server_ip":"10.0.0.5","gateway":"192.168.1.1","id":"1"})"_ba);
  // A dotted quad is used as server_ip without asking the resolver.
  QCOMPARE(rig.machine->lookedUp, QStringList());
  rig.send(R"({"type":"stateChanged","vpn_state":"connecting"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"connected"})"_ba);
  rig.send(R"({"type":"response","id":"1","success":true,"vpn_state":"connected"})"_ba);
  QCoro::waitFor(connect);

  // Ticks go on until dispose, so only the first seven records are compared: the starting record,
  // the two events, the reply, then ticks at 1s, 2s and 3s.
  QTRY_VERIFY(rig.records.size() >= 7);
  rig.service.dispose();
  QCOMPARE(
      rig.records.mid(0, 7),
      (QStringList{u"connecting 0s"_s, u"connecting 0s"_s, u"connected 0s"_s, u"connected 0s"_s,
                   u"connected 1s"_s, u"connected 2s"_s, u"connected 3s"_s}));
  // The first log line shows the server as written and the address it was sent as.
  QCOMPARE(rig.log.startingWith(u"[VPN]"_s),
           (QStringList{u"[VPN] server=10.0.0.5 ip=10.0.0.5 gateway=192.168.1.1"_s,
                        u"[VPN] Connected!"_s}));
}

void VpnServiceTest::durationFollowsTheMonotonicClockOnly() {
  Rig rig;
  // A stateChanged event alone, with no connect made, starts the count.
  rig.send(R"({"type":"stateChanged","vpn_state":"connected"})"_ba);
  // Real time passes, the monotonic clock does not: nothing is counted up.
  QTRY_VERIFY(rig.records.size() >= 4);
  // The first record is the event's and the rest are ticks, all at 0s since `step` stays zero.
  QCOMPARE(rig.records.mid(0, 4), QStringList(4, u"connected 0s"_s));

  // A late tick shows the whole time since the start, not one tick more.
  rig.clock->now += 90s;
  QTRY_COMPARE(rig.records.last(), u"connected 90s"_s);
  // A second "connected" (the reply to our own connect would take its own start) does
  // not restart the count.
  rig.send(R"({"type":"stateChanged","vpn_state":"connected"})"_ba);
  rig.clock->now += 1s;
  QTRY_COMPARE(rig.records.last(), u"connected 91s"_s);
}

void VpnServiceTest::hostNamesAreResolvedButSentAsWritten_data() {
  QTest::addColumn<QList<QHostAddress>>("addresses");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("outcome");  // the address sent, or the error shown
  const QHostAddress v6(u"2001:db8::1"_s);
  const QHostAddress first(u"203.0.113.7"_s);
  const QHostAddress second(u"203.0.113.8"_s);
  QTest::newRow("first IPv4 address of a mixed answer")
      << QList{v6, first, second} << QString() << u"203.0.113.7"_s;
  // An answer with no IPv4 address fails with an error naming the host.
  QTest::newRow("IPv6 only") << QList{v6} << QString()
                             << u"Exception: Cannot resolve: vpn.example.net"_s;
  // A resolver failure shows its own text, without the "Exception: " prefix.
  QTest::newRow("name unknown to the resolver")
      << QList<QHostAddress>() << u"Host not found"_s << u"Host not found"_s;
}

void VpnServiceTest::hostNamesAreResolvedButSentAsWritten() {
  QFETCH(QList<QHostAddress>, addresses);
  QFETCH(QString, failure);
  QFETCH(QString, outcome);
  Rig rig;
  rig.machine->addresses = addresses;
  if (!failure.isEmpty()) rig.machine->resolverFailure = failure;

  auto connect = rig.service.connect(profile(u"vpn.example.net"_s));

  QCOMPARE(rig.machine->lookedUp, QStringList{u"vpn.example.net"_s});
  // Outcomes starting with a digit are addresses and expect a request; the rest are errors that
  // must stop the connect first.
  if (outcome.front().isDigit()) {
    const QByteArray request = rig.daemon.nextLine();
    QVERIFY2(request.contains(R"("server":"vpn.example.net")"), request);
    const QByteArray sentAddress = "\"server_ip\":\"" + outcome.toUtf8() + "\"";
    QVERIFY2(request.contains(sentAddress), request);
  } else {
    QCoro::waitFor(connect);
    QTRY_COMPARE(rig.records.size(), 2);
    QCOMPARE(rig.records[1], u"disconnected 0s | "_s + outcome);
    auto next = rig.ipc.vpnDisconnect();
    // The disconnect taking id "1" shows that no connect request was sent before the failure.
    QCOMPARE(rig.daemon.nextRequestId(), u"1"_s);
  }
}

void VpnServiceTest::systemResolverAndRouteCommand() {
  // test::waitFor is used with the real lookUpHost and readDefaultRoute because, unlike
  // QCoro::waitFor, it also returns when the task throws.
  const QList<QHostAddress> local = test::waitFor(tarnwick::lookUpHost(u"localhost"_s));
  QVERIFY(local.contains(QHostAddress(QHostAddress::LocalHost)));

  RouteStandIn route;
  route.print(RouteStandIn::wifiDefaultRoute());
  QCOMPARE(test::waitFor(tarnwick::readDefaultRoute()).toUtf8(), RouteStandIn::wifiDefaultRoute());
  // RouteStandIn records the arguments the command ran with, here `-n get default`.
  QCOMPARE(route.arguments(), "-n get default"_ba);
  // Without a default route it fails and prints nothing: no gateway, and no error here.
  route.failWithoutDefaultRoute();
  QCOMPARE(test::waitFor(tarnwick::readDefaultRoute()), QString());
}

void VpnServiceTest::failedConnectShowsTheErrorTextForm_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<QString>("error");
  QTest::newRow("refused by the daemon")
      << R"({"type":"response","id":"1","success":false,"error":"already connected","vpn_state":"disconnected"})"_ba
      << u"Exception: already connected"_s;
  // Without an error field, the generic "Connection failed" is shown.
  QTest::newRow("failure without error")
      << R"({"type":"response","id":"1","success":false})"_ba << u"Exception: Connection failed"_s;
  // success must be the boolean true; the string "true" counts as failure.
  QTest::newRow("success that is not true")
      << R"({"type":"response","id":"1","success":"true"})"_ba << u"Exception: Connection failed"_s;
}

void VpnServiceTest::failedConnectShowsTheErrorTextForm() {
  QFETCH(QByteArray, answer);
  QFETCH(QString, error);
  Rig rig;
  auto connect = rig.service.connect(profile(u"10.0.0.5"_s));
  // Waits for the connect request, so the reply is sent after it.
  QVERIFY(!rig.daemon.nextLine().isEmpty());
  rig.send(answer);
  QCoro::waitFor(connect);
  QTRY_COMPARE(rig.records.size(), 2);
  QCOMPARE(rig.records[1], u"disconnected 0s | "_s + error);
  QCOMPARE(rig.log.startingWith(u"[VPN] Error"_s), QStringList{u"[VPN] Error: "_s + error});
  // The durationTimer child, found by object name, must be stopped after a failed connect.
  QVERIFY(!rig.service.findChild<QTimer*>(u"durationTimer"_s)->isActive());
}

void VpnServiceTest::connectWithoutControlConnection() {
  // The link is never connected, so the connect fails with the link's own error.
  Rig rig(false);
  auto connect = rig.service.connect(profile(u"10.0.0.5"_s));
  QCoro::waitFor(connect);
  QTRY_COMPARE(
      rig.records,
      (QStringList{u"connecting 0s"_s, u"disconnected 0s | Bad state: Not connected to daemon"_s}));
}

void VpnServiceTest::missingGatewayStopsBeforeAnyRequest_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("error");
  const QString noGateway = u"Exception: Cannot determine gateway"_s;
  // A default route naming only an interface has no gateway line, which stops the connect with the
  // same error as no output at all.
  QTest::newRow("interface-only default route")
      << u"  interface: utun3\n      flags: <UP,DONE,STATIC>\n"_s << QString() << noGateway;
  QTest::newRow("no default route") << QString() << QString() << noGateway;
  // A failure to run route shows its own text unchanged.
  QTest::newRow("route cannot run") << QString() << u"execvp: No such file or directory"_s
                                    << u"execvp: No such file or directory"_s;
}

void VpnServiceTest::missingGatewayStopsBeforeAnyRequest() {
  QFETCH(QString, output);
  QFETCH(QString, failure);
  QFETCH(QString, error);
  Rig rig;
  rig.machine->routeOutput = output;
  if (!failure.isEmpty()) rig.machine->routeFailure = failure;
  auto connect = rig.service.connect(profile(u"10.0.0.5"_s));
  QCoro::waitFor(connect);
  QTRY_COMPARE(rig.records, (QStringList{u"connecting 0s"_s, u"disconnected 0s | "_s + error}));
  // The disconnect being the daemon's first line, with id "1", shows the failed connect wrote
  // nothing.
  auto next = rig.ipc.vpnDisconnect();
  QCOMPARE(rig.daemon.nextLine(), R"({"type":"disconnect","id":"1"})"_ba);
}

void VpnServiceTest::disconnectWithTheLinkDownStillEndsDisconnected() {
  Rig rig(false);
  auto disconnect = rig.service.disconnect();
  QCoro::waitFor(disconnect);
  // Disconnect ends in disconnected with no error part even when its request fails; the failure
  // appears only in the log.
  QTRY_COMPARE(rig.records, (QStringList{u"disconnecting 0s"_s, u"disconnected 0s"_s}));
  QCOMPARE(rig.log.startingWith(u"[VPN]"_s),
           QStringList{u"[VPN] Disconnect error: Bad state: Not connected to daemon"_s});
}

void VpnServiceTest::lostLinkShowsServiceDisconnected() {
  Rig rig;
  rig.send(R"({"type":"stateChanged","vpn_state":"connected"})"_ba);
  QTRY_VERIFY(!rig.records.isEmpty());
  rig.daemon.dropClient();
  // Dropping the link gives a disconnected record with service_disconnected as its error, and
  // stops the duration timer.
  QTRY_COMPARE(rig.records.last(), u"disconnected 0s | service_disconnected"_s);
  QVERIFY(!rig.service.findChild<QTimer*>(u"durationTimer"_s)->isActive());
}

void VpnServiceTest::stateEventsMapOntoRecords() {
  Rig rig;
  // Each of the first five lines gives one record, in order: a reason becomes the error part, an
  // empty reason gives none, and a non-numeric duration does not stop the record.
  rig.send(
      R"({"type":"stateChanged","vpn_state":"disconnected","reason":"start ssconnection: no such file"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"connecting"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"disconnected","reason":""})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"disconnected","reason":"x","duration":"?"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"disconnecting"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"disconnected","reason":5})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"paused"})"_ba);
  rig.send(R"({"type":"stateChanged"})"_ba);
  rig.send(R"({"type":"response","vpn_state":"connected"})"_ba);
  rig.send(R"({"type":"other","vpn_state":"connected"})"_ba);
  rig.send(R"({"vpn_state":"connected"})"_ba);
  rig.send(R"({"type":"stateChanged","vpn_state":"disconnected"})"_ba);
  // Twelve lines give six records in all, so the lines after the fifth, among them an unknown
  // state, a missing state and messages that are not stateChanged events, give only one more.
  QTRY_COMPARE(rig.records.size(), 6);
  // Lets any late record arrive, so the exact comparison below also catches extras.
  QTest::qWait(50);
  QCOMPARE(rig.records,
           (QStringList{u"disconnected 0s | start ssconnection: no such file"_s, u"connecting 0s"_s,
                        u"disconnected 0s"_s, u"disconnected 0s | x"_s, u"disconnecting 0s"_s,
                        u"disconnected 0s"_s}));
}

// Runs the tests under a QCoreApplication, whose event loop the timers, the socket link and the
// QTRY macros need.
QTEST_GUILESS_MAIN(VpnServiceTest)
#include "vpn_service_test.moc"
