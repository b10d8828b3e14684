#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "core/json.h"
#include "models/ss_profile.h"
#include "models/vpn_connection_state.h"
#include "services/service_ipc.h"

namespace tarnwick {

/// A clock that never jumps with the wall clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// Every address the resolver knows for a host name, in the resolver's order. Fails
/// with the resolver's own words when it knows no such name.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

/// The output of `route -n get default`. Fails when the command cannot be run.
using DefaultRouteReader = std::function<QCoro::Task<QString>()>;

/// The system's resolver, asked for addresses of every family.
QCoro::Task<QList<QHostAddress>> lookUpHost(QString host);

/// Runs `route -n get default` from the search path. Its exit status says nothing
/// useful (it fails when there is no default route), so only its output is given.
QCoro::Task<QString> readDefaultRoute();

/// How the service reaches the machine and measures time. The app uses the defaults;
/// tests give answers of their own, a fake clock and a short tick.
struct VpnServiceOptions {
  std::chrono::milliseconds tickInterval{std::chrono::seconds(1)};
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  HostResolver resolve = &lookUpHost;
  DefaultRouteReader defaultRoute = &readDefaultRoute;
};

/// Whether `host` is four groups of ASCII digits joined by dots and nothing else; such a
/// host is used as the address without a lookup, whatever the groups' values.
bool isDottedQuad(const QString& host);

/// The gateway named by the output of `route -n get default`: the text after the last
/// colon of the first line that begins with "gateway:" once trimmed. None when no line
/// names one, or names an empty one.
std::optional<QString> parseDefaultGateway(const QString& routeOutput);

/// The logic of one VPN connection: it turns the profile into a "connect" request,
/// disconnects, follows the daemon's state events and times the connection. Every change
/// is a new record published on `statusStream`.
class VpnService : public QObject {
  Q_OBJECT

 public:
  explicit VpnService(ServiceIpc* ipc, VpnServiceOptions options = {}, QObject* parent = nullptr);
  ~VpnService() override;

  const VpnConnectionState& currentState() const { return currentState_; }

  /// Connects through the daemon. Never fails: a failure ends in a disconnected record
  /// whose error is the failure's text form.
  QCoro::Task<void> connect(SsProfile profile);
  /// Disconnects; ends in the initial record whatever the daemon answers. Never fails.
  QCoro::Task<void> disconnect();

  void dispose();

 signals:
  /// Every new record, delivered in a later turn of the event loop in publication order.
  void statusStream(const tarnwick::VpnConnectionState& state);
  /// No record follows: the service was disposed.
  void statusStreamClosed();

 private:
  void updateState(VpnConnectionState record);
  void startDurationTimer();
  void stopDurationTimer();
  void onTick();
  void onServiceEvent(const Json& event);

  const VpnServiceOptions options_;
  QPointer<ServiceIpc> ipc_;
  QTimer* durationTimer_;
  std::optional<std::chrono::steady_clock::time_point> connectedAt_;
  QMetaObject::Connection eventSubscription_;
  bool disposed_ = false;
  VpnConnectionState currentState_;
};

}  // namespace tarnwick
