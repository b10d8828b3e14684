#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>

#include "core/state_holder.h"
#include "models/vpn_connection_state.h"
#include "services/vpn_service.h"

namespace tarnwick {

class Providers;

/// The connection state the home screen watches, and its two actions. The state starts
/// as the initial record and then follows every record `VpnService` publishes; only
/// `clearError` changes it from here.
class ConnectionNotifier : public StateHolder<VpnConnectionState> {
  Q_OBJECT

 public:
  /// `ref` is the registry, through which the current profile is read at each toggle.
  ConnectionNotifier(VpnService& service, Providers& ref, QObject* parent = nullptr);
  ~ConnectionNotifier() override;

  /// Disconnects when connected or connecting; otherwise connects the stored profile if
  /// there is a valid one, and does nothing if not. Completes when that action has.
  QCoro::Task<void> toggleConnection();
  /// Drops the error from this holder's state only; the service's own record keeps it
  /// until the service publishes again.
  void clearError();
  /// Stops following the service.
  void dispose();

 private:
  VpnService& service_;
  Providers& ref_;
  QMetaObject::Connection sub_;
};

}  // namespace tarnwick
