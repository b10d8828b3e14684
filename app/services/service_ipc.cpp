#include "services/service_ipc.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/app_log.h"
#include "core/errors.h"
#include "core/fire_and_forget.h"
#include "services/daemon_message.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

namespace {

// The waits below listen to the socket through `scope`, which goes with the coroutine's
// frame, so a finished wait leaves no connection behind; and they also end when the
// socket is destroyed, so that no caller hangs on a socket that is gone.

// True once the socket is connected; false when it failed, went away or ran out of time.
QCoro::Task<bool> openConnection(QTcpSocket* socket, const QHostAddress& address, quint16 port,
                                 std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<Completion<bool>>();
  QObject scope;
  QTimer timer;
  timer.setSingleShot(true);
  const auto fail = [outcome] { outcome->settle(false); };
  QObject::connect(&timer, &QTimer::timeout, &scope, fail);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, &scope, fail);
  QObject::connect(socket, &QObject::destroyed, &scope, fail);
  QObject::connect(socket, &QAbstractSocket::connected, &scope,
                   [outcome] { outcome->settle(true); });
  timer.start(timeout);
  socket->connectToHost(address, port);
  co_return co_await *outcome;
}

// Waits until everything written has left the socket. Gives the socket's error when the
// socket failed first, in the system's words. Gives none when the data left, and when the
// client dropped the socket itself: the request's own outcome then says why. The loss
// handling may run before this wait hears of the error, so the socket is asked for it.
QCoro::Task<std::optional<QString>> flushFailure(QTcpSocket* socket) {
  if (socket->bytesToWrite() == 0) co_return std::nullopt;
  auto outcome = std::make_shared<Completion<std::optional<QString>>>();
  QObject scope;
  const auto ended = [outcome, socket] {
    outcome->settle(socket->error() == QAbstractSocket::UnknownSocketError
                        ? std::nullopt
                        : std::optional(socket->errorString()));
  };
  QObject::connect(socket, &QAbstractSocket::errorOccurred, &scope, ended);
  QObject::connect(socket, &QAbstractSocket::disconnected, &scope, ended);
  QObject::connect(socket, &QObject::destroyed, &scope,
                   [outcome] { outcome->settle(std::nullopt); });
  QObject::connect(socket, &QIODevice::bytesWritten, &scope, [outcome, socket] {
    if (socket->bytesToWrite() == 0) outcome->settle(std::nullopt);
  });
  co_return co_await *outcome;
}

// A line ends at LF, at CR LF or at a lone CR. CR LF yields an extra empty line here,
// which is harmless because empty lines are skipped.
qsizetype lineEnd(const QByteArray& bytes) {
  const auto end = std::find_if(bytes.cbegin(), bytes.cend(),
                                [](char byte) { return byte == '\n' || byte == '\r'; });
  return end == bytes.cend() ? -1 : end - bytes.cbegin();
}

QString typeOf(const Json& request) {
  const auto type = request.find("type");
  return type != request.end() && type->is_string()
             ? QString::fromStdString(type->get<std::string>())
             : QString();
}

}  // namespace

ServiceIpc::ServiceIpc(ServiceIpcOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), reconnectTimer_(new QTimer(this)) {
  reconnectTimer_->setObjectName(u"reconnectTimer"_s);
  reconnectTimer_->setSingleShot(true);
  QObject::connect(reconnectTimer_, &QTimer::timeout, this, &ServiceIpc::onReconnectTimer);
}

ServiceIpc::~ServiceIpc() {
  dispose();
}

QCoro::Task<bool> ServiceIpc::connect() {
  if (disposed_) co_return false;
  if (socket_ != nullptr) co_return true;
  if (attempt_ != nullptr) {
    const auto attempt = attempt_;
    co_return co_await *attempt;
  }
  const auto attempt = attempt_ = std::make_shared<Completion<bool>>();
  const QPointer<ServiceIpc> self(this);
  auto* socket = new QTcpSocket(this);
  const bool opened =
      co_await openConnection(socket, options_.address, options_.port, options_.connectTimeout);
  if (self == nullptr) {
    attempt->settle(false);
    co_return false;
  }
  attempt_.reset();
  const bool kept = opened && !disposed_;
  if (kept) {
    adopt(socket);
  } else {
    reject(socket);
  }
  attempt->settle(kept);
  co_return kept;
}

QCoro::Task<Json> ServiceIpc::sendCommand(Json request) {
  if (socket_ == nullptr) throw StateError(u"Not connected to daemon"_s);
  const QString id = QString::number(nextRequestId_++);
  request["id"] = id.toStdString();
  const QString type = typeOf(request);
  const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
  auto reply = std::make_shared<Completion<Reply>>();
  pending_.push_back({id, reply});

  const QPointer<ServiceIpc> self(this);
  const QPointer<QTcpSocket> socket = socket_;
  // A failed write is the caller's failure, whatever the loss handling does with the
  // request's entry; that late outcome reaches nobody.
  if (socket->write(line) != line.size()) throw SystemError(socket->errorString());
  if (const std::optional<QString> failure = co_await flushFailure(socket)) {
    throw SystemError(*failure);
  }

  QTimer timeout;
  if (self != nullptr && !reply->isSettled()) {
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, this, [this, id, type] { expire(id, type); });
    timeout.start(options_.commandTimeout);
  }
  const Reply outcome = co_await *reply;
  if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  co_return std::get<Json>(outcome);
}

QCoro::Task<Json> ServiceIpc::vpnConnect(Json config, QString serverIp, QString gateway) {
  return sendCommand({{"type", "connect"},
                      {"config", std::move(config)},
                      {"server_ip", serverIp.toStdString()},
                      {"gateway", gateway.toStdString()}});
}

QCoro::Task<Json> ServiceIpc::vpnDisconnect() {
  return sendCommand({{"type", "disconnect"}});
}

void ServiceIpc::dispose() {
  if (disposed_) return;
  disposed_ = true;
  reconnectTimer_->stop();
  dropSocket();
  failPending(std::make_exception_ptr(StateError(u"Disposed"_s)));
  QMetaObject::invokeMethod(
      this, [this] { emit eventsClosed(); }, Qt::QueuedConnection);
}

void ServiceIpc::adopt(QTcpSocket* socket) {
  socket_ = socket;
  reconnectDelaySeconds_ = 1;
  // A pending reconnect would only find the link open already.
  reconnectTimer_->stop();
  appLog(u"[IPC] Connected to daemon"_s);
  QObject::connect(socket, &QIODevice::readyRead, this, &ServiceIpc::onReadyRead);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, this, &ServiceIpc::onSocketError);
  QObject::connect(socket, &QAbstractSocket::disconnected, this, &ServiceIpc::onSocketClosed);
  // Data or a close that came while the attempt was resuming raised its signal already.
  if (socket->state() != QAbstractSocket::ConnectedState) {
    onSocketClosed();
  } else if (socket->bytesAvailable() > 0) {
    onReadyRead();
  }
}

void ServiceIpc::reject(QTcpSocket* socket) {
  const QString reason = socket->state() == QAbstractSocket::UnconnectedState
                             ? socket->errorString()
                             : u"Connection timed out"_s;
  socket->abort();
  socket->deleteLater();
  if (disposed_) return;
  appLog(u"[IPC] Connect failed: "_s + reason);
  scheduleReconnect();
}

void ServiceIpc::onReadyRead() {
  received_ += socket_->readAll();
  takeLines();
}

void ServiceIpc::onSocketError(QAbstractSocket::SocketError error) {
  // The peer's orderly close is an end of stream, reported by `disconnected` next.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  appLog(u"[IPC] Socket error: "_s + socket_->errorString());
  handleDisconnect();
}

void ServiceIpc::onSocketClosed() {
  received_ += socket_->readAll();
  takeLines();
  if (socket_ == nullptr) return;
  // The stream's last line needs no terminator.
  received_ += '\n';
  takeLines();
  if (socket_ == nullptr) return;
  appLog(u"[IPC] Socket closed"_s);
  handleDisconnect();
}

void ServiceIpc::takeLines() {
  for (qsizetype end = lineEnd(received_); socket_ != nullptr && end >= 0;
       end = lineEnd(received_)) {
    const std::optional<QString> line = decodeStrictly(received_.left(end));
    received_.remove(0, end + 1);
    if (!line) {
      appLog(u"[IPC] Socket error: "_s + FormatError(u"malformed UTF-8 from daemon"_s).textForm());
      handleDisconnect();
      return;
    }
    onMessage(*line);
  }
}

void ServiceIpc::onMessage(const QString& line) {
  if (line.isEmpty()) return;
  try {
    Json message = parseMessage(line);
    if (optionalText(message, "type") == u"response"_s) {
      handleResponse(message);
    } else {
      emitEvent(std::move(message));
    }
  } catch (const FormatError& error) {
    appLog(u"[IPC] Parse error: "_s + error.textForm());
  }
}

void ServiceIpc::handleResponse(const Json& response) {
  const std::optional<QString> id = optionalText(response, "id");
  if (!id) return;
  if (const auto reply = takePending(*id)) reply->settle(response);
}

std::shared_ptr<Completion<ServiceIpc::Reply>> ServiceIpc::takePending(const QString& id) {
  const auto entry =
      std::find_if(pending_.begin(), pending_.end(),
                   [&id](const PendingRequest& request) { return request.id == id; });
  if (entry == pending_.end()) return nullptr;
  auto reply = entry->reply;
  pending_.erase(entry);
  return reply;
}

void ServiceIpc::handleDisconnect() {
  if (disposed_) return;
  dropSocket();
  failPending(std::make_exception_ptr(StateError(u"Connection lost"_s)));
  emitEvent({{"type", "stateChanged"},
             {"vpn_state", "disconnected"},
             {"reason", "service_disconnected"}});
  scheduleReconnect();
}

void ServiceIpc::scheduleReconnect() {
  if (disposed_) return;
  reconnectTimer_->start(reconnectDelaySeconds_ * options_.reconnectSecond);
}

void ServiceIpc::onReconnectTimer() {
  if (disposed_) return;
  // Doubled before the attempt starts: an attempt that fails at once re-arms the timer
  // from inside connect() and must already find the longer delay.
  reconnectDelaySeconds_ = std::clamp<qint64>(reconnectDelaySeconds_ * 2, 1, 10);
  fireAndForget(connect());
}

void ServiceIpc::dropSocket() {
  received_.clear();
  QTcpSocket* socket = std::exchange(socket_, nullptr);
  if (socket == nullptr) return;
  // Closing it too: a dropped link must not linger half-open toward the daemon.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void ServiceIpc::emitEvent(Json event) {
  QMetaObject::invokeMethod(
      this, [this, event = std::move(event)] { emit events(event); }, Qt::QueuedConnection);
}

void ServiceIpc::expire(const QString& id, const QString& type) {
  if (const auto reply = takePending(id))
    reply->settle(std::make_exception_ptr(TimeoutError(u"Command timed out: "_s + type)));
}

void ServiceIpc::failPending(const std::exception_ptr& error) {
  for (const PendingRequest& request : std::exchange(pending_, {})) request.reply->settle(error);
}

}  // namespace tarnwick
