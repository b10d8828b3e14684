/*
 * Runs ServiceInstaller against the simulated osascript and launchctl, which carry out its
 * privileged commands and start the real daemon, then checks files, ownership, logs, the launchd
 * job's pid and the tool calls the simulator recorded. init() makes a fresh sim folder and
 * temporary tree for every case and links the real daemon into an app bundle inside it; cleanup()
 * boots the job out before the tree goes. daemonAnswers and SilentPort test the control port
 * directly, apart from the installer's own probe.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/daemon_endpoint.h"
#include "log_capture.h"
#include "services/service_installer.h"
#include "sim_kit.h"
#include "wait_for.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tarnwick::ServiceInstaller;
using tarnwick::ServiceInstallerPaths;

namespace {

const QString kLabel = u"online.tarnwick.vpn.daemon"_s;
// The exact command line the simulator records; run through the administrator prompt it shows up
// again after "osascript ".
const QString kRestart = u"launchctl kickstart -k system/online.tarnwick.vpn.daemon"_s;

bool daemonAnswers() {
  QTcpSocket probe;
  probe.connectToHost(tarnwick::daemonAddress(), tarnwick::kDaemonPort);
  // True only if something accepts within 200 ms; a refused port answers at once, and a silent one
  // waits out the 200 ms.
  return probe.waitForConnected(200);
}

/// Owner and group ids and permission bits: "0:0 0755" for root:wheel (wheel is group 0,
/// as on macOS) and rwxr-xr-x.
QString ownership(const QString& path) {
  struct stat info {};
  // Anything stat cannot reach reads "missing", so a comparison fails with a clear value.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return u"missing"_s;
  // & 07777 drops the file-type bits but keeps setuid, setgid and sticky; 0755 prints as "755" in
  // octal and is padded to "0755".
  return QString::number(info.st_uid) + u':' + QString::number(info.st_gid) + u' ' +
         QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0');
}

QStringList entriesOf(const QString& dir) {
  // Sorted by name, so lists compare whatever order the directory keeps; System also lists sockets
  // and FIFOs.
  return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System, QDir::Name);
}

/// A loopback listener on the daemon's port whose accept queue is full, so that a new
/// connection attempt is never answered: the kernel drops its SYN.
class SilentPort {
 public:
  SilentPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tarnwick::kDaemonPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    // SOCK_CLOEXEC keeps both descriptors out of the processes the tests start.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // && stops at the first failing step. A backlog of 0 on Linux still queues one connection,
    // which filler takes, so any later SYN is dropped.
    ready_ = ::bind(listener_, raw, sizeof address) == 0 && ::listen(listener_, 0) == 0 &&
             ::connect(filler_, raw, sizeof address) == 0;
  }
  // Closes the filler, then the listener; the port is free again when the object goes.
  ~SilentPort() {
    ::close(filler_);
    ::close(listener_);
  }
  // A copy would close the same descriptors twice.
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  bool ready() const { return ready_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  bool ready_ = false;
};

}  // namespace

/// The installer against the stand-ins of osascript and launchctl, which run its real
/// privileged commands and the real tarnwick-daemon. Everything lives in a temporary tree
/// whose every path holds quotes, a blank, a backslash and "&". Runs in namespaces of its
/// own (port 23581, processes, an /etc/group with wheel).
class ServiceInstallerSystemTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void installRunsARootOwnedCopyOfTheDaemon();
  void cancelledPromptFailsTheInstall();
  void installAgainReplacesALoadedJob();
  void ensureReadyRestartsASilentJob();
  void ensureReadyGivesFalseWithoutJobOrPassword();
  void uninstallRemovesJobListAndHelper();
  void probeAnswersWithinTwoSeconds_data();
  void probeAnswersWithinTwoSeconds();

 private:
  ServiceInstallerPaths paths() const;
  QString helperProgram() const { return base_ + u"/helper/tarnwick-daemon"_s; }
  QString installedPlist() const { return base_ + u"/LaunchDaemons/"_s + kLabel + u".plist"_s; }
  qint64 jobPid() const;
  QStringList calls() const;

  // Held by pointer so that init() can make fresh ones and cleanup() destroy them for every case.
  std::unique_ptr<tarnwick::sim::SimDir> sim_;
  std::unique_ptr<QTemporaryDir> root_;
  QString base_;
  QString appDir_;
};

void ServiceInstallerSystemTest::initTestCase() {
  // Set once for the whole run, ahead of the system's tools.
  qputenv("PATH", QByteArray(tarnwick::sim::kLaunchdBinDir) + ':' + qgetenv("PATH"));
  QProcess getent;
  getent.start(u"getent"_s, {u"group"_s, u"wheel"_s});
  QVERIFY(getent.waitForFinished());
  // The ownership checks expect group 0 to exist by the name wheel.
  QVERIFY2(getent.exitCode() == 0, "run under with-wheel-group");
}

void ServiceInstallerSystemTest::init() {
  sim_ = std::make_unique<tarnwick::sim::SimDir>();
  qputenv("TARNWICK_SIM_DIR", QByteArray::fromStdString(sim_->path()));
  root_ = std::make_unique<QTemporaryDir>();
  // The base already holds an apostrophe, double quotes, a blank, a backslash and "&", so every
  // path below holds them as well.
  base_ = root_->filePath(u"it's \"odd\" \\ & co"_s);
  // Laid out like a macOS bundle's Contents/MacOS folder, where the installer looks for the
  // daemon.
  appDir_ = base_ + u"/Tarnwick's \"VPN\" \\ & Co.app/Contents/MacOS"_s;
  QVERIFY(QDir().mkpath(appDir_));
  QVERIFY(QDir().mkpath(base_ + u"/LaunchDaemons"_s));
  QVERIFY(QDir().mkpath(base_ + u"/tmp"_s));
  QVERIFY(QFile::link(QString::fromUtf8(TARNWICK_DAEMON_PATH), appDir_ + u"/tarnwick-daemon"_s));
}

void ServiceInstallerSystemTest::cleanup() {
  // Stops a job left loaded, so that the next case starts with the port free.
  QProcess launchctl;
  launchctl.start(u"launchctl"_s, {u"bootout"_s, u"system/"_s + kLabel});
  // The exit code is not checked: a case may leave nothing loaded for bootout to remove.
  QVERIFY(launchctl.waitForFinished());
  root_.reset();
  sim_.reset();
}

ServiceInstallerPaths ServiceInstallerSystemTest::paths() const {
  return {.executableDir = appDir_,
          .launchDaemonsDir = base_ + u"/LaunchDaemons"_s,
          .helperDir = base_ + u"/helper"_s,
          .logDir = base_ + u"/logs"_s,
          .tempDir = base_ + u"/tmp"_s};
}

qint64 ServiceInstallerSystemTest::jobPid() const {
  // The simulated launchd writes the job's pid here; a missing or unreadable file gives 0.
  QFile file(QString::fromStdString(sim_->path()) + u"/launchd/"_s + kLabel + u".pid"_s);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
}

QStringList ServiceInstallerSystemTest::calls() const {
  QStringList lines;
  for (const std::string& line : sim_->calls()) lines << QString::fromStdString(line);
  return lines;
}

void ServiceInstallerSystemTest::installRunsARootOwnedCopyOfTheDaemon() {
  const QString bundle = appDir_;
  QVERIFY(
      QFile::link(QString::fromUtf8(tarnwick::sim::kSsconnection), bundle + u"/ssconnection"_s));
  QVERIFY(QFile::link(QString::fromUtf8(tarnwick::sim::kTun2socks), bundle + u"/tun2socks"_s));
  LogCapture log;
  ServiceInstaller installer(paths());

  // Links the two helper programs into the bundle so that the install copies them as well.
  QCOMPARE(test::waitFor(installer.install()), true);
  QVERIFY(test::waitFor(installer.isRunning()));
  // Exactly these three lines; an extra line, such as an error, would fail the comparison.
  QCOMPARE(log.startingWith(u"[Installer]"_s),
           (QStringList{u"[Installer] Found daemon at: "_s + bundle + u"/tarnwick-daemon"_s,
                        u"[Installer] Installing daemon from: "_s + bundle + u"/tarnwick-daemon"_s,
                        u"[Installer] Install exit: 0"_s}));

  // The job runs the root-owned copy, never the file inside the user's bundle.
  QFile plist(installedPlist());
  QVERIFY(plist.open(QIODevice::ReadOnly));
  QCOMPARE(QString::fromUtf8(plist.readAll()), installer.buildPlist(helperProgram()));
  // The running process's executable is the helper copy, as /proc shows.
  QCOMPARE(QFile::symLinkTarget(u"/proc/"_s + QString::number(jobPid()) + u"/exe"_s),
           helperProgram());
  const QString helper = base_ + u"/helper"_s;
  QCOMPARE(entriesOf(helper), (QStringList{u"ssconnection"_s, u"tarnwick-daemon"_s,
                                           u"tarnwick-daemon.log"_s, u"tun2socks"_s}));
  for (const QString& path : {helper, helper + u"/tarnwick-daemon"_s, helper + u"/ssconnection"_s,
                              helper + u"/tun2socks"_s, base_ + u"/logs"_s}) {
    QCOMPARE(ownership(path), u"0:0 0755"_s);
  }
  QCOMPARE(ownership(installedPlist()), u"0:0 0644"_s);
  // launchd opened the daemon's output in the root-owned log folder.
  QCOMPARE(entriesOf(base_ + u"/logs"_s),
           (QStringList{u"tarnwick-daemon.err"_s, u"tarnwick-daemon.log"_s}));
  // The install leaves nothing behind in its temporary folder.
  QCOMPARE(entriesOf(base_ + u"/tmp"_s), QStringList());
}

void ServiceInstallerSystemTest::cancelledPromptFailsTheInstall() {
  sim_->setSwitch("osascript-cancel");
  LogCapture log;
  ServiceInstaller installer(paths());

  QCOMPARE(test::waitFor(installer.install()), false);
  // The prefix leaves out the "Found daemon at" line and keeps the exit code and the prompt's
  // error.
  QCOMPARE(log.startingWith(u"[Installer] Install"_s),
           (QStringList{u"[Installer] Installing daemon from: "_s + appDir_ + u"/tarnwick-daemon"_s,
                        u"[Installer] Install exit: 1"_s,
                        u"[Installer] Install error: execution error: User canceled. (-128)"_s}));
  QVERIFY(!installer.isInstalled());
  // A cancelled prompt runs none of the privileged steps, so no helper folder is made.
  QVERIFY(!QFileInfo::exists(base_ + u"/helper"_s));
  QCOMPARE(entriesOf(base_ + u"/tmp"_s), QStringList());
  QVERIFY(!test::waitFor(installer.isRunning()));
}

void ServiceInstallerSystemTest::installAgainReplacesALoadedJob() {
  ServiceInstaller installer(paths());
  QVERIFY(test::waitFor(installer.install()));
  const qint64 first = jobPid();

  // As from the welcome view after a start that failed: the job is still loaded.
  QCOMPARE(test::waitFor(installer.install()), true);
  // A new process, and the old one is gone from /proc: the loaded job was replaced rather than
  // left beside it.
  QVERIFY(jobPid() != first);
  QVERIFY(!QFileInfo::exists(u"/proc/"_s + QString::number(first)));
  QVERIFY(daemonAnswers());
}

void ServiceInstallerSystemTest::ensureReadyRestartsASilentJob() {
  ServiceInstaller installer(paths());
  QVERIFY(test::waitFor(installer.install()));

  // An answering daemon needs no password.
  const qsizetype callsAfterInstall = calls().size();
  // Both answer true from the probe alone; the unchanged call count shows that no tool ran.
  QCOMPARE(test::waitFor(installer.ensureReady()), true);
  QCOMPARE(test::waitFor(installer.start()), true);
  QCOMPARE(calls().size(), callsAfterInstall);

  // Loaded but silent: the job ended and launchd holds it back.
  sim_->setSwitch("launchd-hold");
  // With launchd-hold set, the simulated launchd does not restart the job it kills, so the port
  // goes quiet.
  const qint64 silent = jobPid();
  QCOMPARE(::kill(static_cast<pid_t>(silent), SIGKILL), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!daemonAnswers(), 10000);

  QCOMPARE(test::waitFor(installer.ensureReady()), true);
  // First the prompt wrapping the restart, then the restart it runs, and a new pid after it.
  QCOMPARE(calls().mid(callsAfterInstall), (QStringList{u"osascript "_s + kRestart, kRestart}));
  QVERIFY(jobPid() != silent);
}

void ServiceInstallerSystemTest::ensureReadyGivesFalseWithoutJobOrPassword() {
  ServiceInstaller installer(paths());
  // Nothing is loaded, so ensureReady gives up without calling any tool.
  QCOMPARE(test::waitFor(installer.ensureReady()), false);
  QCOMPARE(calls(), QStringList());

  QVERIFY(test::waitFor(installer.install()));
  sim_->setSwitch("launchd-hold");
  QCOMPARE(::kill(static_cast<pid_t>(jobPid()), SIGKILL), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!daemonAnswers(), 10000);
  sim_->setSwitch("osascript-cancel");
  const qsizetype callsAfterInstall = calls().size();

  // The refused restart shows only in the ten probes that follow it.
  QCOMPARE(test::waitFor(installer.ensureReady()), false);
  QCOMPARE(calls().mid(callsAfterInstall), QStringList{u"osascript "_s + kRestart});
}

void ServiceInstallerSystemTest::uninstallRemovesJobListAndHelper() {
  LogCapture log;
  ServiceInstaller installer(paths());
  QVERIFY(test::waitFor(installer.install()));

  sim_->setSwitch("osascript-cancel");
  // The cancelled prompt leaves the job, the plist and the running daemon as they were.
  QCOMPARE(test::waitFor(installer.uninstall()), false);
  QVERIFY(installer.isInstalled());
  QVERIFY(daemonAnswers());

  // Removing the switch file turns the cancelled prompt off again.
  QFile::remove(QString::fromStdString(sim_->path()) + u"/osascript-cancel"_s);
  QCOMPARE(test::waitFor(installer.uninstall()), true);
  QVERIFY(!installer.isInstalled());
  QVERIFY(!QFileInfo::exists(base_ + u"/helper"_s));
  QVERIFY(!daemonAnswers());
  // One exit line per attempt, the cancelled one first.
  QCOMPARE(log.startingWith(u"[Installer] Uninstall"_s),
           (QStringList{u"[Installer] Uninstall exit: 1"_s, u"[Installer] Uninstall exit: 0"_s}));

  // Nothing loaded any more: the command still succeeds and removes what is left.
  QCOMPARE(test::waitFor(installer.uninstall()), true);
}

void ServiceInstallerSystemTest::probeAnswersWithinTwoSeconds_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("running");
  // Nothing listens: the connection is refused.
  QTest::newRow("closed port") << u"closed"_s << false;
  QTest::newRow("port that never answers") << u"silent"_s << false;
  QTest::newRow("listening port") << u"listening"_s << true;
}

void ServiceInstallerSystemTest::probeAnswersWithinTwoSeconds() {
  QFETCH(QString, port);
  QFETCH(bool, running);
  // Declared before the installer, so the port stays in its state until the probe has answered.
  std::unique_ptr<SilentPort> silent;
  QTcpServer listener;
  if (port == u"silent"_s) {
    silent = std::make_unique<SilentPort>();
    QVERIFY(silent->ready());
  } else if (port == u"listening"_s) {
    QVERIFY(listener.listen(tarnwick::daemonAddress(), tarnwick::kDaemonPort));
  }
  ServiceInstaller installer(paths());
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(test::waitFor(installer.isRunning()), running);
  // Only silence waits for the time-out; a refusal or an accept answers at once.
  if (silent) {
    // The probe waits about two seconds on silence: at least 1900 ms and under 2500 ms.
    QCOMPARE_GE(clock.elapsed(), 1900);
    QCOMPARE_LT(clock.elapsed(), 2500);
  } else {
    // A refusal or an accept answers well under a second.
    QCOMPARE_LT(clock.elapsed(), 1000);
  }
}

// No widgets are made, so the test needs no GUI application.
QTEST_GUILESS_MAIN(ServiceInstallerSystemTest)
#include "service_installer_system_test.moc"
