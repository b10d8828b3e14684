/*
 * Turns a profile into a daemon "connect" request and follows the daemon's state events,
 * publishing each change as a new record. connect resolves the server to an IPv4 address and reads
 * the default gateway from route output. It sends both with the config and, on success, starts a
 * timer whose ticks rewrite the connection duration. currentState_, connectedAt_ and the timer are
 * shared by connect, disconnect, the tick and the event handler. After dispose no record is
 * published, and records reach listeners queued, in a later event-loop turn.
 */
#include "services/vpn_service.h"

#include <QCoroProcess>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <string>
#include <utility>

#include "core/app_log.h"
#include "core/completion.h"
#include "core/errors.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

namespace {

// Sent as socks_port in every connect config.
constexpr int kLocalProxyPort = 10809;

// The first IPv4 address the resolver gives for `host`; an address is taken as it is.
QCoro::Task<QString> resolveHost(QString host, HostResolver resolve) {
  if (isDottedQuad(host)) co_return host;
  const QList<QHostAddress> addresses = co_await resolve(host);
  for (const QHostAddress& address : addresses) {
    // A host with only IPv6 addresses ends in the throw below.
    if (address.protocol() == QAbstractSocket::IPv4Protocol) co_return address.toString();
  }
  throw OrdinaryError(u"Cannot resolve: "_s + host);
}

// The server is the profile's text as given, name or address; the resolved address goes to
// vpnConnect as a separate argument. The method is lowercased, so "AES-256-GCM" is sent as
// "aes-256-gcm".
Json configFor(const SsProfile& profile) {
  return {{"type", "shadowsocks"},
          {"server", profile.serverIp().toStdString()},
          {"port", profile.port()},
          {"password", profile.password().toStdString()},
          {"method", profile.method().toLower().toStdString()},
          {"socks_port", kLocalProxyPort}};
}

// The daemon's own error text when it gives one; a refusal without one still fails.
void requireSuccess(const Json& response) {
  const auto success = response.find("success");
  if (success != response.end() && *success == true) return;
  const auto error = response.find("error");
  // A missing or null error still gives a message; a non-string error is shown in its dumped form.
  if (error == response.end() || error->is_null()) throw OrdinaryError(u"Connection failed"_s);
  throw OrdinaryError(
      QString::fromStdString(error->is_string() ? error->get<std::string>() : error->dump()));
}

// The daemon's word is matched against each text form without its "VpnStatus." prefix, so
// "connected" matches "VpnStatus.connected"; an unknown word gives none.
std::optional<VpnStatus> statusNamed(const QString& word) {
  for (const VpnStatus status : {VpnStatus::disconnected, VpnStatus::connecting,
                                 VpnStatus::connected, VpnStatus::disconnecting}) {
    if (textForm(status) == u"VpnStatus."_s + word) return status;
  }
  return std::nullopt;
}

// ipc_ reads null once the link object is destroyed; connect turns the StateError into a
// disconnected record, while disconnect only logs it.
ServiceIpc& requireLink(const QPointer<ServiceIpc>& ipc) {
  if (ipc == nullptr) throw StateError(u"Not connected to daemon"_s);
  return *ipc;
}

}  // namespace

QCoro::Task<QList<QHostAddress>> lookUpHost(QString host) {
  auto lookup = std::make_shared<Completion<QHostInfo>>();
  // scope is the lookup's context object: if the coroutine is destroyed mid-wait, scope goes with
  // it and the callback is never called.
  QObject scope;
  QHostInfo::lookupHost(host, &scope, [lookup](const QHostInfo& info) { lookup->settle(info); });
  const QHostInfo info = co_await *lookup;
  if (info.error() != QHostInfo::NoError) throw SystemError(info.errorString());
  co_return info.addresses();
}

QCoro::Task<QString> readDefaultRoute() {
  QProcess route;
  route.setProgram(u"route"_s);
  route.setArguments({u"-n"_s, u"get"_s, u"default"_s});
  // Only a failure to start throws; output with no gateway line later gives none from
  // parseDefaultGateway.
  if (!co_await qCoro(route).start()) throw SystemError(route.errorString());
  co_await qCoro(route).waitForFinished(-1);
  co_return QString::fromLocal8Bit(route.readAllStandardOutput());
}

bool isDottedQuad(const QString& host) {
  static const QRegularExpression pattern(u"\\A[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\\z"_s);
  return pattern.match(host).hasMatch();
}

std::optional<QString> parseDefaultGateway(const QString& routeOutput) {
  for (const QString& line : routeOutput.split(u'\n')) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u"gateway:"_s)) continue;
    const QString gateway = trimmed.mid(trimmed.lastIndexOf(u':') + 1).trimmed();
    // Only the first gateway line counts; an empty value ends the search.
    if (gateway.isEmpty()) return std::nullopt;
    return gateway;
  }
  return std::nullopt;
}

VpnService::VpnService(ServiceIpc* ipc, VpnServiceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), ipc_(ipc), durationTimer_(new QTimer(this)) {
  durationTimer_->setObjectName(u"durationTimer"_s);
  QObject::connect(durationTimer_, &QTimer::timeout, this, &VpnService::onTick);
  // Kept so dispose can cut event delivery while the object still lives.
  eventSubscription_ =
      QObject::connect(ipc, &ServiceIpc::events, this, &VpnService::onServiceEvent);
}

VpnService::~VpnService() {
  dispose();
}

QCoro::Task<void> VpnService::connect(SsProfile profile) {
  // self turns null if the service is deleted while suspended; each resumption checks it before
  // touching members.
  const QPointer<VpnService> self(this);
  updateState(currentState_.copyWith({.status = VpnStatus::connecting}));
  try {
    const QString host = profile.serverIp();
    const QString ip = co_await resolveHost(host, options_.resolve);
    if (self == nullptr) co_return;
    const std::optional<QString> gateway = parseDefaultGateway(co_await options_.defaultRoute());
    if (self == nullptr) co_return;
    if (!gateway) throw OrdinaryError(u"Cannot determine gateway"_s);
    appLog(u"[VPN] server="_s + host + u" ip="_s + ip + u" gateway="_s + *gateway);
    const Json response = co_await requireLink(ipc_).vpnConnect(configFor(profile), ip, *gateway);
    if (self == nullptr) co_return;
    requireSuccess(response);
    // Set before the connected record, so the daemon's own connected event keeps this start time.
    connectedAt_ = options_.clock();
    startDurationTimer();
    updateState(currentState_.copyWith({.status = VpnStatus::connected}));
    appLog(u"[VPN] Connected!"_s);
  } catch (const std::exception& error) {
    // A deleted service publishes nothing; otherwise the error text, such as "Cannot resolve:
    // somehost", becomes the record's errorMessage.
    if (self == nullptr) co_return;
    const QString text = textFormOf(error);
    appLog(u"[VPN] Error: "_s + text);
    stopDurationTimer();
    updateState(currentState_.copyWith({.status = VpnStatus::disconnected, .errorMessage = text}));
  }
}

QCoro::Task<void> VpnService::disconnect() {
  const QPointer<VpnService> self(this);
  updateState(currentState_.copyWith({.status = VpnStatus::disconnecting}));
  try {
    co_await requireLink(ipc_).vpnDisconnect();
  } catch (const std::exception& error) {
    appLog(u"[VPN] Disconnect error: "_s + textFormOf(error));
  }
  // The reset happens after the request, whether it succeeded or not.
  if (self == nullptr) co_return;
  stopDurationTimer();
  // A fresh record drops any earlier error message and duration.
  updateState(VpnConnectionState());
}

void VpnService::dispose() {
  if (disposed_) return;
  // Set first, so the stop below and later calls publish nothing more.
  disposed_ = true;
  stopDurationTimer();
  QObject::disconnect(eventSubscription_);
  // Queued like the records, so it arrives after every record published before disposal.
  QMetaObject::invokeMethod(
      this, [this] { emit statusStreamClosed(); }, Qt::QueuedConnection);
}

void VpnService::updateState(VpnConnectionState record) {
  if (disposed_) return;
  // Updated at once, so later copyWith calls build on it before listeners see the record.
  currentState_ = record;
  QMetaObject::invokeMethod(
      this, [this, record = std::move(record)] { emit statusStream(record); },
      Qt::QueuedConnection);
}

void VpnService::startDurationTimer() {
  durationTimer_->start(options_.tickInterval);
}

void VpnService::stopDurationTimer() {
  durationTimer_->stop();
  // Clearing the start makes a tick already queued a no-op and lets the next connected event
  // restart timing.
  connectedAt_.reset();
}

void VpnService::onTick() {
  if (!connectedAt_) return;
  // Recomputed from the start at every tick, so late ticks never add up to a drift.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(options_.clock() - *connectedAt_);
  // Started at t=0, a tick at 3.2 s publishes 3,200,000 microseconds.
  updateState(currentState_.copyWith({.connectionDuration = elapsed}));
}

void VpnService::onServiceEvent(const Json& event) {
  std::optional<QString> type;
  std::optional<QString> vpnState;
  std::optional<QString> reason;
  try {
    type = optionalText(event, "type");
    vpnState = optionalText(event, "vpn_state");
    reason = optionalText(event, "reason");
  } catch (const FormatError&) {
    return;
  }
  if (type != u"stateChanged"_s || !vpnState) return;
  const std::optional<VpnStatus> status = statusNamed(*vpnState);
  if (!status) return;

  switch (*status) {
    case VpnStatus::connected:
      // A start time taken by our own connect stands; the event does not restart it.
      if (!connectedAt_) {
        connectedAt_ = options_.clock();
        startDurationTimer();
      }
      updateState(currentState_.copyWith({.status = VpnStatus::connected}));
      break;
    case VpnStatus::disconnected:
      // The daemon's disconnect replaces the whole record; the reason becomes the error only when
      // non-empty.
      stopDurationTimer();
      updateState(
          VpnConnectionState(VpnStatus::disconnected, {},
                             reason && !reason->isEmpty() ? reason : std::optional<QString>()));
      break;
    case VpnStatus::connecting:
    case VpnStatus::disconnecting:
      updateState(currentState_.copyWith({.status = *status}));
      break;
  }
}

}  // namespace tarnwick
