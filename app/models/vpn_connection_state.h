#pragma once

#include <QMetaType>
#include <QString>
#include <chrono>
#include <optional>

namespace tarnwick {

/// The tunnel state as the app sees it; the same four words as the daemon's states.
enum class VpnStatus { disconnected, connecting, connected, disconnecting };

/// "VpnStatus." followed by the value's name.
QString textForm(VpnStatus status);

/// The inputs of `VpnConnectionState::copyWith`; each one left out keeps the record's own
/// value, except `errorMessage`, which is never carried over.
struct VpnStateChanges {
  std::optional<VpnStatus> status = std::nullopt;
  std::optional<std::chrono::microseconds> connectionDuration = std::nullopt;
  std::optional<QString> errorMessage = std::nullopt;
};

/// What the interface knows about the tunnel. Records are never changed; every change is
/// a new record, and two records with equal fields are still two changes.
class VpnConnectionState {
 public:
  /// The initial record: disconnected, zero duration, no error.
  VpnConnectionState() = default;
  VpnConnectionState(VpnStatus status, std::chrono::microseconds connectionDuration,
                     std::optional<QString> errorMessage);

  /// A new record; every copy that names no error clears the error.
  VpnConnectionState copyWith(VpnStateChanges changes = {}) const;

  VpnStatus status() const { return status_; }
  std::chrono::microseconds connectionDuration() const { return connectionDuration_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }

 private:
  VpnStatus status_ = VpnStatus::disconnected;
  std::chrono::microseconds connectionDuration_{0};
  std::optional<QString> errorMessage_;
};

}  // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::VpnConnectionState)
