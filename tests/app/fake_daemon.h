#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/json.h"
#include "services/service_ipc.h"

/// A scripted stand-in for tarnwick-daemon on an ephemeral loopback port. It accepts
/// clients, hands out the lines the newest client sent, and writes what a test scripts.
class FakeDaemon {
 public:
  FakeDaemon();

  /// Options that point a ServiceIpc here, with waits short enough for tests.
  tarnwick::ServiceIpcOptions options() const;
  int clientCount() const { return clients_.size(); }

  bool waitForClient(int count = 1);
  /// The next line the newest client sent, without its line feed; empty after 5 s.
  QByteArray nextLine();
  /// The `id` of the next request the newest client sent, as text.
  QString nextRequestId();
  void send(const QByteArray& bytes);
  void sendJson(const tarnwick::Json& message);
  /// Stops reading from the newest client once its next byte has come, so that what it
  /// writes piles up unsent; true once that byte came.
  bool stallClient();
  /// Closes the newest client's connection from the daemon's side.
  void dropClient();
  /// Whether the newest client's connection was closed by the other end.
  bool waitForClientGone();

 private:
  QTcpSocket* client() const { return clients_.isEmpty() ? nullptr : clients_.last().data(); }

  QTcpServer server_;
  QList<QPointer<QTcpSocket>> clients_;
  QByteArray received_;
};

/// A port on loopback where nothing listens: connecting to it is refused at once.
quint16 closedPort();
