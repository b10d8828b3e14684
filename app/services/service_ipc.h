#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <exception>
#include <memory>
#include <variant>
#include <vector>

#include "core/completion.h"
#include "core/daemon_endpoint.h"
#include "core/json.h"

namespace tarnwick {

/// Where the daemon listens and how long the link waits. The app uses the defaults;
/// tests point it at a fake daemon and shorten the waits.
struct ServiceIpcOptions {
  QHostAddress address = daemonAddress();
  quint16 port = kDaemonPort;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(3)};
  std::chrono::milliseconds commandTimeout{std::chrono::seconds(60)};
  /// How long one second of the reconnect schedule (1, 2, 4, 8, 10, 10 ...) lasts.
  std::chrono::milliseconds reconnectSecond{std::chrono::seconds(1)};
};

/// The app's one control connection to tarnwick-daemon: JSON lines over TCP. Requests
/// become awaitable calls answered by the response with the same id; every other message
/// goes to the listeners of `events`; a lost link is reopened with a growing delay.
class ServiceIpc : public QObject {
  Q_OBJECT

 public:
  explicit ServiceIpc(ServiceIpcOptions options = {}, QObject* parent = nullptr);
  ~ServiceIpc() override;

  /// Opens the connection; true when it is open. An open connection is kept, and a call
  /// during an attempt shares that attempt's outcome. Never fails.
  QCoro::Task<bool> connect();

  /// Sends `request` (which has a `type`) with the next id and completes with the whole
  /// response. Fails with StateError, TimeoutError or the socket's SystemError.
  QCoro::Task<Json> sendCommand(Json request);

  QCoro::Task<Json> vpnConnect(Json config, QString serverIp, QString gateway);
  QCoro::Task<Json> vpnDisconnect();

  /// Shuts the client down for good: no more connections, waiting requests fail.
  void dispose();

 signals:
  /// Every received message that is not a response, delivered in a later turn of the
  /// event loop in arrival order; subscribing is connecting to this signal.
  void events(const tarnwick::Json& event);
  /// No event follows: the client was disposed.
  void eventsClosed();

 private:
  using Reply = std::variant<Json, std::exception_ptr>;

  struct PendingRequest {
    QString id;
    std::shared_ptr<Completion<Reply>> reply;
  };

  void adopt(QTcpSocket* socket);
  void reject(QTcpSocket* socket);
  void onReadyRead();
  void onSocketError(QAbstractSocket::SocketError error);
  void onSocketClosed();
  void takeLines();
  void onMessage(const QString& line);
  void handleResponse(const Json& response);
  /// Removes the request with `id` from the pending ones and gives its completion.
  std::shared_ptr<Completion<Reply>> takePending(const QString& id);
  void handleDisconnect();
  void scheduleReconnect();
  void onReconnectTimer();
  void dropSocket();
  void emitEvent(Json event);
  void expire(const QString& id, const QString& type);
  void failPending(const std::exception_ptr& error);

  const ServiceIpcOptions options_;
  QPointer<QTcpSocket> socket_;
  qint64 nextRequestId_ = 1;
  bool disposed_ = false;
  QTimer* reconnectTimer_;
  qint64 reconnectDelaySeconds_ = 1;
  std::vector<PendingRequest> pending_;
  std::shared_ptr<Completion<bool>> attempt_;
  QByteArray received_;
};

}  // namespace tarnwick
