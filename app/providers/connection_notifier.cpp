/*
 * Keeps the connection state in step with the records the VPN service publishes and turns the
 * toggle into a connect or disconnect call. The profile is read from the registry at each toggle.
 */
#include "providers/connection_notifier.h"

#include <optional>

#include "models/ss_profile.h"
#include "providers/providers.h"

namespace tarnwick {

ConnectionNotifier::ConnectionNotifier(VpnService& service, Providers& ref, QObject* parent)
    : StateHolder(VpnConnectionState(), parent), service_(service), ref_(ref) {
  sub_ = connect(&service_, &VpnService::statusStream, this,
                 [this](const VpnConnectionState& record) { setState(record); });
}

ConnectionNotifier::~ConnectionNotifier() {
  dispose();
}

QCoro::Task<void> ConnectionNotifier::toggleConnection() {
  const VpnStatus status = state().status();
  if (status == VpnStatus::connected || status == VpnStatus::connecting) {
    co_await service_.disconnect();
    co_return;
  }
  const std::optional<SsProfile> profile = ref_.profileProvider().state();
  // A missing or incomplete profile, such as one with port 0, makes the toggle do nothing.
  if (!profile || !profile->isValid()) co_return;
  co_await service_.connect(*profile);
}

void ConnectionNotifier::clearError() {
  // Naming the status and duration but no error is how copyWith drops the error.
  setState(state().copyWith(
      {.status = state().status(), .connectionDuration = state().connectionDuration()}));
}

void ConnectionNotifier::dispose() {
  disconnect(sub_);
}

}  // namespace tarnwick
