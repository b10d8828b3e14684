#pragma once

#include <QHostAddress>
#include <QtGlobal>

namespace tarnwick {

/// Where tarnwick-daemon listens for the control link: the only address the daemon binds
/// to, and the one the control link and the installer's liveness probe both dial.
inline QHostAddress daemonAddress() {
  return QHostAddress(QHostAddress::LocalHost);
}
inline constexpr quint16 kDaemonPort = 23581;

}  // namespace tarnwick
