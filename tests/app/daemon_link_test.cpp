#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/daemon_endpoint.h"
#include "log_capture.h"
#include "services/service_ipc.h"
#include "services/vpn_service.h"
#include "sim_kit.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tarnwick::Json;
using tarnwick::ServiceIpc;
using tarnwick::SsProfile;
using tarnwick::VpnConnectionState;
using tarnwick::VpnService;

namespace {

bool daemonAnswers() {
  QTcpSocket probe;
  probe.connectToHost(tarnwick::daemonAddress(), tarnwick::kDaemonPort);
  return probe.waitForConnected(200);
}

}  // namespace

/// The app's link and VPN service against the real tarnwick-daemon on its fixed port,
/// with the stand-ins of the macOS commands and of the two outside programs. Runs in
/// network and PID namespaces of its own, so port 23581 is ours alone.
class DaemonLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void connectAndDisconnectRound();

 private:
  QTemporaryDir dir_;
  tarnwick::sim::SimDir sim_;
  QProcess daemon_;
};

void DaemonLinkTest::init() {
  // The daemon works in its own directory, as it does inside the app bundle.
  const QString link = dir_.filePath(u"tarnwick-daemon"_s);
  QVERIFY(QFile::link(QString::fromUtf8(TARNWICK_DAEMON_PATH), link));
  QVERIFY(QFile::link(QString::fromUtf8(tarnwick::sim::kSsconnection),
                      dir_.filePath(u"ssconnection"_s)));
  QVERIFY(QFile::link(QString::fromUtf8(tarnwick::sim::kTun2socks), dir_.filePath(u"tun2socks"_s)));
  // The daemon and the app both run the stand-ins' ifconfig and route from PATH.
  tarnwick::sim::useSimulatedSystem(sim_);
  daemon_.setWorkingDirectory(dir_.path());
  daemon_.setProcessChannelMode(QProcess::ForwardedChannels);
  daemon_.start(link, {u"run"_s});
  QVERIFY(daemon_.waitForStarted());
  QVERIFY(QTest::qWaitFor(daemonAnswers, 10000));
}

void DaemonLinkTest::cleanup() {
  daemon_.kill();
  daemon_.waitForFinished();
}

void DaemonLinkTest::connectAndDisconnectRound() {
  LogCapture log;
  ServiceIpc ipc;
  VpnService service(&ipc, {.tickInterval = 1h});
  QStringList order;
  QStringList records;
  QObject::connect(&ipc, &ServiceIpc::events, [&order](const Json& event) {
    order << u"event "_s + QString::fromStdString(event.value("vpn_state", std::string()));
  });
  QObject::connect(
      &service, &VpnService::statusStream, [&records](const VpnConnectionState& record) {
        records << textForm(record.status()) + record.errorMessage().value_or(QString());
      });
  QVERIFY(QCoro::waitFor(ipc.connect()));

  QCoro::waitFor(
      service.connect(SsProfile(u"203.0.113.10"_s, 8388, u"pw"_s, u"AES-256-GCM"_s, u"a@b.c"_s)));
  order << u"connect done"_s;
  QCoro::waitFor(service.disconnect());
  order << u"disconnect done"_s;

  QCOMPARE(order,
           (QStringList{u"event connecting"_s, u"event connected"_s, u"connect done"_s,
                        u"event disconnecting"_s, u"event disconnected"_s, u"disconnect done"_s}));
  QTRY_COMPARE(records.size(), 8);
  QCOMPARE(records, (QStringList{u"VpnStatus.connecting"_s, u"VpnStatus.connecting"_s,
                                 u"VpnStatus.connected"_s, u"VpnStatus.connected"_s,
                                 u"VpnStatus.disconnecting"_s, u"VpnStatus.disconnecting"_s,
                                 u"VpnStatus.disconnected"_s, u"VpnStatus.disconnected"_s}));
  QCOMPARE(log.startingWith(u"[VPN]"_s),
           (QStringList{u"[VPN] server=203.0.113.10 ip=203.0.113.10 gateway=192.168.1.1"_s,
                        u"[VPN] Connected!"_s}));
}

QTEST_GUILESS_MAIN(DaemonLinkTest)
#include "daemon_link_test.moc"
