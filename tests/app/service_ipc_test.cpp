/*
 * Tests ServiceIpc, the client that exchanges newline-delimited JSON with the daemon over a
 * socket. Requests get string ids counted from "1", and the count carries on across reconnects.
 * Responses are matched to their request by id, and every other well-formed message is emitted
 * unchanged through the events signal. Most tests start a FakeDaemon, build the client from its
 * options, connect and then wait until the daemon has the client before exchanging lines.
 * LogCapture is often created after connecting, so the connect log line is left out. Other tests
 * cover timeouts, connection loss with retry backoff, read errors and dispose().
 */
#include "services/service_ipc.h"

#include <QSignalSpy>
#include <QTest>

#include "fake_daemon.h"
#include "log_capture.h"
#include "task_outcome.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tarnwick::Json;
using tarnwick::ServiceIpc;
using tarnwick::ServiceIpcOptions;

namespace {

/// Everything a client hands to the listeners of `events`, in delivery order.
class EventLog {
 public:
  // dump() gives compact JSON with keys in their original order, which is what the expected
  // strings rely on.
  explicit EventLog(ServiceIpc& ipc) {
    QObject::connect(&ipc, &ServiceIpc::events,
                     [this](const Json& event) { dumps << QString::fromStdString(event.dump()); });
  }
  QStringList dumps;
};

// The client emits this event itself when it loses the daemon, after any events that were already
// received.
const QString kServiceDisconnected =
    uR"({"type":"stateChanged","vpn_state":"disconnected","reason":"service_disconnected"})"_s;

// Found by object name; the tests read its interval and whether it is active.
QTimer* reconnectTimer(ServiceIpc& ipc) {
  return ipc.findChild<QTimer*>(u"reconnectTimer"_s);
}

}  // namespace

class ServiceIpcTest : public QObject {
  Q_OBJECT

 private slots:
  void requestsAreCompactOrderedAndCounted();
  void responsesAreMatchedByIdInAnyOrder();
  void strayResponsesAreDroppedSilently();
  void malformedLinesCostOnlyThemselves_data();
  void malformedLinesCostOnlyThemselves();
  void everyOtherMessageIsAnUntouchedEvent();
  void eventBeforeResponseReachesListenersFirst();
  void unansweredRequestTimesOutAndItsLateAnswerIsDropped();
  void requestWithoutConnectionFailsAtOnce();
  void lossFailsPendingRequestsAndReconnects();
  void failedFlushGivesTheSocketsOwnError();
  void malformedUtf8IsAReadErrorThatClosesTheLink();
  void reconnectDelaysGrowToTenSeconds_data();
  void reconnectDelaysGrowToTenSeconds();
  void overlappingConnectsOpenOneConnection();
  void disposeEndsEverything();
  void eventsAreARegisteredType();
};

// Ids follow send order as strings, and an id the request lacks goes last. Non-ASCII text is sent
// as raw UTF-8.
void ServiceIpcTest::requestsAreCompactOrderedAndCounted() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  QVERIFY(QCoro::waitFor(ipc.connect()));
  // Lines are read only once the daemon has accepted the client.
  QVERIFY(daemon.waitForClient());

  const Json config = {{"type", "shadowsocks"}, {"server", "vpn.example.net"}, {"port", 443}};
  auto connect = ipc.vpnConnect(config, u"203.0.113.10"_s, u"192.168.1.1"_s);
  QCOMPARE(
      daemon.nextLine(),
      R"({"type":"connect","config":{"type":"shadowsocks","server":"vpn.example.net","port":443},"server_ip":"203.0.113.10","gateway":"192.168.1.1","id":"1"})"_ba);
  auto disconnect = ipc.vpnDisconnect();
  QCOMPARE(daemon.nextLine(), R"({"type":"disconnect","id":"2"})"_ba);
  // An id already in the request is overwritten where it stands.
  auto status = ipc.sendCommand({{"id", "mine"}, {"type", "status"}, {"x", "ü"}});
  QCOMPARE(daemon.nextLine(), R"({"id":"3","type":"status","x":"ü"})"_ba);
}

void ServiceIpcTest::responsesAreMatchedByIdInAnyOrder() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());

  auto first = ipc.vpnConnect({}, u"1.2.3.4"_s, u"10.0.0.1"_s);
  auto second = ipc.vpnDisconnect();
  QCOMPARE(daemon.nextRequestId(), u"1"_s);
  QCOMPARE(daemon.nextRequestId(), u"2"_s);
  // The answers arrive in reverse order, and a response with success false still resolves its
  // future rather than failing it.
  daemon.send(
      R"({"type":"response","id":"2","success":true,"vpn_state":"disconnected"})"
      "\n"
      R"({"type":"response","id":"1","success":false,"error":"already connected","extra":[1]})"
      "\n"_ba);

  // The whole response object comes back, extra fields included.
  QCOMPARE(QCoro::waitFor(second).dump(),
           R"({"type":"response","id":"2","success":true,"vpn_state":"disconnected"})");
  QCOMPARE(
      QCoro::waitFor(first).dump(),
      R"({"type":"response","id":"1","success":false,"error":"already connected","extra":[1]})");
}

void ServiceIpcTest::strayResponsesAreDroppedSilently() {
  FakeDaemon daemon;
  LogCapture log;
  ServiceIpc ipc(daemon.options());
  EventLog events(ipc);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());

  auto request = ipc.vpnDisconnect();
  QCOMPARE(daemon.nextRequestId(), u"1"_s);
  // Only the fourth line matches: id 7 is unknown, the next has no id, one has a null id, and the
  // last repeats an id that has already been answered.
  daemon.send(R"({"type":"response","id":"7","success":true})"
              "\n"
              R"({"type":"response","success":true})"
              "\n"
              R"({"type":"response","id":null})"
              "\n"
              R"({"type":"response","id":"1","success":true})"
              "\n"
              R"({"type":"response","id":"1","success":false})"
              "\n"_ba);
  QVERIFY(QCoro::waitFor(request)["success"] == true);
  // Gives the duplicate answer time to surface, which it must not do as an event or a log line.
  QTest::qWait(50);
  QCOMPARE(events.dumps, QStringList());
  QCOMPARE(log.lines, QStringList{u"[IPC] Connected to daemon"_s});
}

void ServiceIpcTest::malformedLinesCostOnlyThemselves_data() {
  QTest::addColumn<QByteArray>("line");
  // Each row fails the parse or the expected shape: a top-level array, text that is not JSON,
  // blanks, a bare string, a number beyond double range, a non-string type, or an id that is a
  // number or an object.
  QTest::newRow("array") << R"([{"type":"response","id":"1"}])"_ba;
  QTest::newRow("not json") << "type=response"_ba;
  QTest::newRow("blanks") << "   "_ba;
  QTest::newRow("string") << R"("response")"_ba;
  QTest::newRow("number beyond any double") << R"({"type":"response","id":"1","n":1E400})"_ba;
  QTest::newRow("number as type") << R"({"type":5})"_ba;
  QTest::newRow("number as id") << R"({"type":"response","id":1,"success":true})"_ba;
  QTest::newRow("object as id") << R"({"type":"response","id":{"n":"1"}})"_ba;
}

void ServiceIpcTest::malformedLinesCostOnlyThemselves() {
  QFETCH(QByteArray, line);
  FakeDaemon daemon;
  ServiceIpcOptions options = daemon.options();
  // Shortened so the unanswered request fails quickly.
  options.commandTimeout = 300ms;
  ServiceIpc ipc(options);
  EventLog events(ipc);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  LogCapture log;

  auto unanswered = ipc.vpnDisconnect();
  auto answered = ipc.vpnDisconnect();
  QVERIFY(!daemon.nextLine().isEmpty());
  QVERIFY(!daemon.nextLine().isEmpty());
  daemon.send(line + "\n" +
              R"({"type":"response","id":"2","success":true})"
              "\n"_ba);

  QVERIFY(QCoro::waitFor(answered)["success"] == true);
  // Rows whose bad line names id "1" still leave request 1 unanswered, so a malformed line never
  // answers anything. The answer to id 2 after it shows that the stream goes on.
  QCOMPARE(failureOf(unanswered), u"TimeoutException: Command timed out: disconnect"_s);
  // The single log line is the parse error, which comes after the connect line that was not
  // captured.
  QCOMPARE(log.lines.size(), 1);
  QVERIFY2(log.lines[0].startsWith(u"[IPC] Parse error: FormatException: "_s),
           qPrintable(log.lines[0]));
  QCOMPARE(events.dumps, QStringList());
}

void ServiceIpcTest::everyOtherMessageIsAnUntouchedEvent() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  EventLog events(ipc);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());

  // One line per terminator the app accepts: LF, CR LF and a lone CR; empty lines vanish.
  daemon.send(R"({"type":"stateChanged","vpn_state":"connecting","duration":3})"
              "\n"
              R"({"type":"hello","list":[1,2.5,null,{"a":true}]})"
              "\r\n\n"
              R"({"vpn_state":"connected"})"
              "\r"
              R"({"type":null,"z":1,"a":2})"
              "\n"_ba);
  // A character split across two writes is still one character.
  daemon.send("{\"type\":\"caf\xc3"_ba);
  // The pause makes the two halves arrive in separate reads.
  QTest::qWait(50);
  daemon.send("\xa9\"}\n"_ba);

  QTRY_COMPARE(events.dumps.size(), 5);
  QCOMPARE(events.dumps, (QStringList{
                             uR"({"type":"stateChanged","vpn_state":"connecting","duration":3})"_s,
                             uR"({"type":"hello","list":[1,2.5,null,{"a":true}]})"_s,
                             uR"({"vpn_state":"connected"})"_s,
                             uR"({"type":null,"z":1,"a":2})"_s,
                             uR"({"type":"café"})"_s,
                         }));
}

void ServiceIpcTest::eventBeforeResponseReachesListenersFirst() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  QStringList order;
  QObject::connect(&ipc, &ServiceIpc::events, [&order](const Json&) { order << u"event"_s; });

  auto request = ipc.vpnConnect({}, u"1.2.3.4"_s, u"10.0.0.1"_s);
  // The continuation records when the response reaches its caller.
  auto done = request.then([&order](const Json&) { order << u"response"_s; });
  QVERIFY(!daemon.nextLine().isEmpty());
  // Both lines arrive in one write, yet the listeners see the event before the response
  // continuation runs.
  daemon.send(R"({"type":"stateChanged","vpn_state":"connected"})"
              "\n"
              R"({"type":"response","id":"1","success":true})"
              "\n"_ba);
  QCoro::waitFor(done);
  QCOMPARE(order, (QStringList{u"event"_s, u"response"_s}));
}

void ServiceIpcTest::unansweredRequestTimesOutAndItsLateAnswerIsDropped() {
  FakeDaemon daemon;
  ServiceIpcOptions options = daemon.options();
  options.commandTimeout = 200ms;
  ServiceIpc ipc(options);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  LogCapture log;

  auto connect = ipc.vpnConnect({}, u"1.2.3.4"_s, u"10.0.0.1"_s);
  QVERIFY(!daemon.nextLine().isEmpty());
  // failureOf waits for the future and gives the text of its failure.
  QCOMPARE(failureOf(connect), u"TimeoutException: Command timed out: connect"_s);

  // This late answer for the timed-out id produces no log line.
  daemon.send(R"({"type":"response","id":"1","success":true})"
              "\n"_ba);
  auto next = ipc.vpnDisconnect();
  // Timed-out ids are not reused.
  QCOMPARE(daemon.nextRequestId(), u"2"_s);
  daemon.send(R"({"type":"response","id":"2","success":true})"
              "\n"_ba);
  QVERIFY(QCoro::waitFor(next)["id"] == "2");
  QCOMPARE(log.lines, QStringList());
}

void ServiceIpcTest::requestWithoutConnectionFailsAtOnce() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  auto early = ipc.vpnDisconnect();
  // The future is already failed when the call returns.
  QVERIFY(early.isReady());
  QCOMPARE(failureOf(early), u"Bad state: Not connected to daemon"_s);

  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  auto first = ipc.vpnDisconnect();
  // The failed early call consumed no id.
  QCOMPARE(daemon.nextRequestId(), u"1"_s);
}

void ServiceIpcTest::lossFailsPendingRequestsAndReconnects() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  EventLog events(ipc);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  LogCapture log;

  auto first = ipc.vpnConnect({}, u"1.2.3.4"_s, u"10.0.0.1"_s);
  auto second = ipc.vpnDisconnect();
  QVERIFY(!daemon.nextLine().isEmpty());
  QVERIFY(!daemon.nextLine().isEmpty());
  QStringList failures;
  auto firstDone = first.then([](const Json&) {},
                              [&failures](const std::exception& error) {
                                failures << u"1 "_s + tarnwick::textFormOf(error);
                              });
  auto secondDone = second.then([](const Json&) {},
                                [&failures](const std::exception& error) {
                                  failures << u"2 "_s + tarnwick::textFormOf(error);
                                });
  // The stream's last line counts even without its line feed.
  daemon.send(R"({"type":"stateChanged","vpn_state":"disconnecting"})"_ba);
  daemon.dropClient();

  QCoro::waitFor(secondDone);
  QCoro::waitFor(firstDone);
  // Both pending requests fail with the same text, and the list shows them failing in the order
  // they were sent.
  QCOMPARE(failures,
           (QStringList{u"1 Bad state: Connection lost"_s, u"2 Bad state: Connection lost"_s}));
  QTRY_COMPARE(events.dumps.size(), 2);
  QCOMPARE(events.dumps[0], uR"({"type":"stateChanged","vpn_state":"disconnecting"})"_s);
  // The last line arrives as an event before the client's own disconnect event.
  QCOMPARE(events.dumps[1], kServiceDisconnected);
  QCOMPARE(log.lines.value(0), u"[IPC] Socket closed"_s);

  // The first attempt after a loss comes one second later; the count of ids goes on.
  QVERIFY(reconnectTimer(ipc)->isActive());
  QCOMPARE(reconnectTimer(ipc)->intervalAsDuration(), daemon.options().reconnectSecond);
  // Waits for a second client to reach the daemon, which comes from the reconnect.
  QVERIFY(daemon.waitForClient(2));
  QTRY_COMPARE(log.lines.value(1), u"[IPC] Connected to daemon"_s);
  auto third = ipc.vpnDisconnect();
  // Ids 1 and 2 were used before the loss.
  QCOMPARE(daemon.nextRequestId(), u"3"_s);
}

void ServiceIpcTest::failedFlushGivesTheSocketsOwnError() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());

  // Far more than the socket buffers of both ends hold: the flush is still under way
  // when the daemon goes, and the loss handling hears of it before the flush does.
  auto request =
      ipc.vpnConnect({{"password", std::string(32 << 20, 'x')}}, u"1.2.3.4"_s, u"10.0.0.1"_s);
  QVERIFY(daemon.stallClient());
  daemon.dropClient();

  // The failure text is the socket's own error string, not "Connection lost".
  QCOMPARE(failureOf(request), u"The remote host closed the connection"_s);
}

void ServiceIpcTest::malformedUtf8IsAReadErrorThatClosesTheLink() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  EventLog events(ipc);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());
  LogCapture log;

  auto pending = ipc.vpnDisconnect();
  QVERIFY(!daemon.nextLine().isEmpty());
  // The second line contains a byte that is invalid in UTF-8, while the first line is valid.
  daemon.send("{\"type\":\"stateChanged\",\"vpn_state\":\"connected\"}\n{\"type\":\"x\xff\"}\n"_ba);

  // Invalid UTF-8 ends the link as a read error, not a parse error: the pending request fails as
  // lost and the client emits its disconnect event.
  QCOMPARE(failureOf(pending), u"Bad state: Connection lost"_s);
  QTRY_COMPARE(events.dumps.size(), 2);
  QCOMPARE(events.dumps[0], uR"({"type":"stateChanged","vpn_state":"connected"})"_s);
  QCOMPARE(events.dumps[1], kServiceDisconnected);
  QCOMPARE(log.lines.size(), 1);
  QVERIFY2(log.lines[0].startsWith(u"[IPC] Socket error: "_s), qPrintable(log.lines[0]));
  // The dropped link is closed toward the daemon, not left half-open.
  QVERIFY(daemon.waitForClientGone());
}

void ServiceIpcTest::reconnectDelaysGrowToTenSeconds_data() {
  QTest::addColumn<QHostAddress>("address");
  QTest::addColumn<quint16>("port");
  QTest::addColumn<QString>("failure");
  // closedPort() supplies a local port for which the row expects a refused connection.
  QTest::newRow("refused") << QHostAddress(QHostAddress::LocalHost) << closedPort()
                           << u"Connection refused"_s;
  // TCP to the broadcast address fails inside connectToHost, before any wait.
  QTest::newRow("failing at once")
      << QHostAddress(QHostAddress::Broadcast) << quint16{9} << u"Network unreachable"_s;
}

void ServiceIpcTest::reconnectDelaysGrowToTenSeconds() {
  QFETCH(QHostAddress, address);
  QFETCH(quint16, port);
  QFETCH(QString, failure);
  ServiceIpcOptions options;
  options.address = address;
  options.port = port;
  // The waits double from 5ms and stop growing at 50ms, ten times this base.
  options.reconnectSecond = 5ms;
  ServiceIpc ipc(options);
  LogCapture log;
  // A failed attempt is logged before it arms the next wait, so the timer then still
  // holds the wait that came before that attempt.
  QList<std::chrono::milliseconds> waits;
  log.onLine = [&](const QString&) {
    if (log.lines.size() > 1) waits << reconnectTimer(ipc)->intervalAsDuration();
  };

  // The first attempt fails, and retries go on through the timer.
  QVERIFY(!QCoro::waitFor(ipc.connect()));
  QCOMPARE(log.lines.value(0), u"[IPC] Connect failed: "_s + failure);
  QTRY_COMPARE(waits.size(), 6);
  // Traced: 5, 10, 20, 40, then a doubled 80 is held at 50 and stays there.
  QCOMPARE(waits, (QList<std::chrono::milliseconds>{5ms, 10ms, 20ms, 40ms, 50ms, 50ms}));

  ipc.dispose();
  // dispose() stops the pending retry, and a connect() after it fails without arming the timer
  // again.
  QVERIFY(!reconnectTimer(ipc)->isActive());
  QVERIFY(!QCoro::waitFor(ipc.connect()));
  QVERIFY(!reconnectTimer(ipc)->isActive());
}

void ServiceIpcTest::overlappingConnectsOpenOneConnection() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  LogCapture log;
  // Two connect() calls are started before either finishes.
  auto gate = ipc.connect();
  auto timer = ipc.connect();
  QVERIFY(QCoro::waitFor(gate));
  QVERIFY(QCoro::waitFor(timer));
  // A connect() on a live link also resolves true.
  QVERIFY(QCoro::waitFor(ipc.connect()));
  // Gives any second connection attempt time to reach the daemon.
  QTest::qWait(50);
  QCOMPARE(daemon.clientCount(), 1);
  QCOMPARE(log.lines, QStringList{u"[IPC] Connected to daemon"_s});
}

void ServiceIpcTest::disposeEndsEverything() {
  FakeDaemon daemon;
  ServiceIpc ipc(daemon.options());
  EventLog events(ipc);
  QSignalSpy closed(&ipc, &ServiceIpc::eventsClosed);
  QVERIFY(QCoro::waitFor(ipc.connect()));
  QVERIFY(daemon.waitForClient());

  auto pending = ipc.vpnDisconnect();
  QVERIFY(!daemon.nextLine().isEmpty());
  ipc.dispose();
  // A pending request fails with "Disposed", and the socket is closed toward the daemon.
  QCOMPARE(failureOf(pending), u"Bad state: Disposed"_s);
  QTRY_COMPARE(closed.size(), 1);
  QVERIFY(daemon.waitForClientGone());

  // After dispose() nothing reconnects. No disconnect event is emitted, and the daemon only ever
  // saw one client.
  QVERIFY(!QCoro::waitFor(ipc.connect()));
  auto after = ipc.vpnDisconnect();
  QCOMPARE(failureOf(after), u"Bad state: Not connected to daemon"_s);
  QTest::qWait(50);
  QVERIFY(!reconnectTimer(ipc)->isActive());
  QCOMPARE(events.dumps, QStringList());
  QCOMPARE(daemon.clientCount(), 1);
}

void ServiceIpcTest::eventsAreARegisteredType() {
  // No daemon is needed, because the signal is invoked directly.
  ServiceIpc ipc;
  QSignalSpy spy(&ipc, &ServiceIpc::events);
  const Json event = {{"type", "stateChanged"}, {"vpn_state", "connected"}};

  // A queued call by name copies its argument through the type's registered name.
  QVERIFY(QMetaObject::invokeMethod(&ipc, "events", Qt::QueuedConnection,
                                    Q_ARG(tarnwick::Json, event)));

  QVERIFY(spy.wait());
  // The JSON read back from the queued signal dumps to the same text as the one sent.
  QCOMPARE(spy.at(0).at(0).value<Json>().dump(), event.dump());
}

QTEST_GUILESS_MAIN(ServiceIpcTest)
#include "service_ipc_test.moc"
