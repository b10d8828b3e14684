/*
 * Runs a loopback TCP server that tests drive as the daemon end of a line-based JSON link.
 * Accepted sockets are appended to a list, and every read, write, stall, drop and wait acts on the
 * newest one. The receive buffer is cleared on each accept, so leftover bytes from an older client
 * never come back from nextLine. Every wait polls the Qt event loop for at most 5 seconds.
 */
#include "fake_daemon.h"

#include <QTest>

using namespace std::chrono_literals;

FakeDaemon::FakeDaemon() {
  // With no port given, the system picks a free one; options() reads it back through serverPort().
  server_.listen(QHostAddress::LocalHost);
  QObject::connect(&server_, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      clients_.append(socket);
      received_.clear();
    }
  });
}

tarnwick::ServiceIpcOptions FakeDaemon::options() const {
  return {.address = QHostAddress(QHostAddress::LocalHost),
          .port = server_.serverPort(),
          .connectTimeout = 2s,
          .commandTimeout = 5s,
          .reconnectSecond = 20ms};
}

bool FakeDaemon::waitForClient(int count) {
  return QTest::qWaitFor([&] { return clients_.size() >= count; }, 5000);
}

QByteArray FakeDaemon::nextLine() {
  const auto lineEnd = [this] { return received_.indexOf('\n'); };
  const bool arrived = QTest::qWaitFor(
      [&] {
        // No readyRead handler exists, so bytes are pulled in here on each poll; client() is null
        // until something connects.
        if (client() != nullptr) received_ += client()->readAll();
        return lineEnd() >= 0;
      },
      5000);
  if (!arrived) return {};
  const qsizetype end = lineEnd();
  const QByteArray line = received_.left(end);
  // The line feed is removed too: "ab\ncd" returns "ab" and leaves "cd".
  received_.remove(0, end + 1);
  return line;
}

QString FakeDaemon::nextRequestId() {
  // Parsing with exceptions off yields a non-object on bad input, so a malformed line gives an
  // empty id.
  const auto request = tarnwick::Json::parse(nextLine().toStdString(), nullptr, false);
  const std::optional<QString> id =
      request.is_object() ? tarnwick::optionalText(request, "id") : std::nullopt;
  return id.value_or(QString());
}

void FakeDaemon::send(const QByteArray& bytes) {
  client()->write(bytes);
  client()->flush();
}

void FakeDaemon::sendJson(const tarnwick::Json& message) {
  send(QByteArray::fromStdString(message.dump()) + '\n');
}

bool FakeDaemon::stallClient() {
  // A one-byte read buffer makes Qt stop reading once a byte waits, so the peer's writes back up
  // in the system buffers.
  client()->setReadBufferSize(1);
  return QTest::qWaitFor([this] { return client()->bytesAvailable() > 0; }, 5000);
}

void FakeDaemon::dropClient() {
  client()->disconnectFromHost();
}

bool FakeDaemon::waitForClientGone() {
  return QTest::qWaitFor([this] { return client()->state() == QAbstractSocket::UnconnectedState; },
                         5000);
}

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}
