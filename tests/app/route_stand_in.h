#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

/// Puts a `route` of our own first on the search path while it lives. It prints the
/// output a test gives it, like macOS's `route -n get default`, or fails as macOS does
/// without a default route when there is none; it records its arguments.
class RouteStandIn {
 public:
  RouteStandIn() : savedPath_(qgetenv("PATH")) {
    QFile script(dir_.filePath(QStringLiteral("route")));
    script.open(QIODevice::WriteOnly);
    script.write(
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "printf '%s ' \"$@\" > \"$here/route-args\"\n"
        "[ -f \"$here/route-output\" ] || {\n"
        "  echo 'route: writing to routing socket: not in table' >&2; exit 1; }\n"
        "cat \"$here/route-output\"\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + savedPath_);
  }
  ~RouteStandIn() { qputenv("PATH", savedPath_); }
  RouteStandIn(const RouteStandIn&) = delete;
  RouteStandIn& operator=(const RouteStandIn&) = delete;

  void print(const QByteArray& output) {
    QFile file(dir_.filePath(QStringLiteral("route-output")));
    file.open(QIODevice::WriteOnly);
    file.write(output);
  }

  /// Fails as macOS does when there is no default route at all.
  void failWithoutDefaultRoute() { QFile::remove(dir_.filePath(QStringLiteral("route-output"))); }

  QByteArray arguments() const {
    QFile file(dir_.filePath(QStringLiteral("route-args")));
    file.open(QIODevice::ReadOnly);
    return file.readAll().trimmed();
  }

  /// What macOS prints for a Wi-Fi default route through 192.168.1.1.
  static QByteArray wifiDefaultRoute() {
    return "   route to: default\n"
           "destination: default\n"
           "       mask: default\n"
           "    gateway: 192.168.1.1\n"
           "  interface: en0\n"
           "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
           " recvpipe  sendpipe  ssthresh  rtt,msec    rtt,var  hopcount      mtu     expire\n"
           "       0         0         0         0         0         0      1500         0\n";
  }

 private:
  QTemporaryDir dir_;
  QByteArray savedPath_;
};
