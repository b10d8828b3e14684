/*
 * Gives the status enum its text form and builds new state records. copyWith takes the status and
 * duration from the changes when they are given and from this record otherwise, but takes the
 * error message only from the changes.
 */
#include "models/vpn_connection_state.h"

#include <utility>

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

QString textForm(VpnStatus status) {
  switch (status) {
    case VpnStatus::disconnected:
      return u"VpnStatus.disconnected"_s;
    case VpnStatus::connecting:
      return u"VpnStatus.connecting"_s;
    case VpnStatus::connected:
      return u"VpnStatus.connected"_s;
    case VpnStatus::disconnecting:
      return u"VpnStatus.disconnecting"_s;
  }
  // Reached only for a value outside the four enumerators, which yields an empty string.
  return {};
}

VpnConnectionState::VpnConnectionState(VpnStatus status,
                                       std::chrono::microseconds connectionDuration,
                                       std::optional<QString> errorMessage)
    : status_(status),
      connectionDuration_(connectionDuration),
      errorMessage_(std::move(errorMessage)) {}

VpnConnectionState VpnConnectionState::copyWith(VpnStateChanges changes) const {
  return VpnConnectionState(changes.status.value_or(status_),
                            changes.connectionDuration.value_or(connectionDuration_),
                            std::move(changes.errorMessage));
}

}  // namespace tarnwick
