#include "service_gate.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/daemon_endpoint.h"
#include "core/l10n.h"
#include "core/theme/cross_fade.h"
#include "core/theme/icon_font.h"
#include "fake_daemon.h"
#include "log_capture.h"
#include "providers/providers.h"
#include "screens/home_screen.h"
#include "screens/screen_kit.h"
#include "screenshot.h"
#include "sim_kit.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "wait_for.h"

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

/// Remembers whether a widget was ever shown.
class ShowWatch : public QObject {
 public:
  // Parented to the watched widget, so it dies with it; the filter only notes Show and returns
  // false, so the widget still gets every event.
  explicit ShowWatch(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) seen = true;
    return false;
  }
  bool seen = false;
};

/// A stand-in daemon on the real control port (the test runs in a network namespace of
/// its own): it accepts connections and says nothing.
class SilentDaemon {
 public:
  // Binds the address and port the installer probes; false when the port is already in use.
  bool listen() { return server_.listen(daemonAddress(), kDaemonPort); }
  // Stops accepting; a later listen() reopens the same port, as refusedFirstConnectionIsTriedAgain
  // does.
  void close() { server_.close(); }
  QTcpServer& server() { return server_; }

 private:
  QTcpServer server_;
};

/// The app's window over a registry whose installer works in a temporary tree with the
/// stand-in administrator prompt; the daemon "inside the app" is an empty file.
struct Rig {
  /// `linkPort` is where the app's control link dials; the installer always probes the real port.
  explicit Rig(quint16 linkPort = kDaemonPort) {
    // The installer's launchctl and osascript calls reach the simulated tools first.
    qputenv("PATH", QByteArray(sim::kLaunchdBinDir) + ':' + qgetenv("PATH"));
    qputenv("TARNWICK_SIM_DIR", QByteArray::fromStdString(sim.path()));
    base = tree.path();
    // helper and logs are not made here: the installer creates them, and the installer system test
    // checks that a failed install leaves no helper.
    for (const char* dir : {"app", "LaunchDaemons", "tmp"})
      QDir(base).mkpath(QString::fromLatin1(dir));
    // An empty file with the owner's execute bit is enough for the installer to find a daemon, but
    // the job it loads runs nothing that listens.
    QFile daemon(base + u"/app/tarnwick-daemon"_s);
    QVERIFY(daemon.open(QIODevice::WriteOnly));
    daemon.setPermissions(daemon.permissions() | QFileDevice::ExeOwner);
    // The lambda holds this, so fixture must outlive providers; it is declared before them and
    // therefore destroyed after.
    ProviderOptions options{.makeStorage = [this] { return fixture.makeStorage(); },
                            .serviceInstaller = {.executableDir = base + u"/app"_s,
                                                 .launchDaemonsDir = base + u"/LaunchDaemons"_s,
                                                 .helperDir = base + u"/helper"_s,
                                                 .logDir = base + u"/logs"_s,
                                                 .tempDir = base + u"/tmp"_s}};
    // The link's own reconnect schedule waits long enough to stay out of the gate's way.
    options.serviceIpc.reconnectSecond = 30s;
    // daemonUpButTheLinkRefused passes a closed port here, so the installer finds the daemon while
    // the link cannot reach it.
    options.serviceIpc.port = linkPort;
    providers = std::make_unique<Providers>(std::move(options));
  }
  ~Rig() {
    // The window was built from *providers, so it goes first.
    root.reset();
    providers.reset();
    // Stops a job an installation left running, so that the next case finds the port free.
    QProcess::execute(u"launchctl"_s, {u"bootout"_s, u"system/online.tarnwick.vpn.daemon"_s});
  }

  /// Puts the real daemon where the installer looks for it.
  bool useRealDaemon() const {
    const QString inApp = base + u"/app/tarnwick-daemon"_s;
    // && stops at a failed remove, so the link is made only in place of the empty file.
    return QFile::remove(inApp) && QFile::link(QString::fromUtf8(TARNWICK_DAEMON_PATH), inApp);
  }

  void start() {
    root = std::make_unique<TarnwickDesktopApp>(*providers);
    root->resize(420, 680);
    // Null if the window has no child with that name; later checks dereference it.
    gate = root->findChild<ServiceGate*>(u"serviceGate"_s);
    // Installed before show(), so a Show at the very first frame is counted too.
    welcomeWatch = new ShowWatch(find(u"welcomeView"_s));
    root->show();
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return root->findChild<T*>(name);
  }
  // find() returns null for an unknown name, so only names the window has may be passed.
  bool showing(const QString& name) const { return find(name)->isVisible(); }
  bool welcomeShown() const { return showing(u"welcomeView"_s); }
  QString errorText() const {
    // Hidden means empty, so text left in a hidden label never counts as an error.
    return showing(u"serviceGateError"_s) ? find<QLabel>(u"serviceGateError"_s)->text() : QString();
  }
  QPushButton* installButton() const { return find<QPushButton>(u"installServiceButton"_s); }
  // Busy means the button gives its place to the spinner: disabled, with no text, and the spinner
  // visible.
  bool busy() const {
    return !installButton()->isEnabled() && installButton()->text().isEmpty() &&
           find<ProgressSpinner>(u"installServiceSpinner"_s)->isVisible();
  }
  /// The install button, enabled and labelled again after an attempt.
  bool idle() const {
    return installButton()->isEnabled() && !installButton()->text().isEmpty() &&
           !find(u"installServiceSpinner"_s)->isVisible();
  }

  sim::SimDir sim;
  QTemporaryDir tree;
  QString base;
  StorageFixture fixture;
  LogCapture log;
  std::unique_ptr<Providers> providers;
  std::unique_ptr<TarnwickDesktopApp> root;
  ServiceGate* gate = nullptr;
  ShowWatch* welcomeWatch = nullptr;
};

}  // namespace

// Each slot builds its own Rig, so cases share only the control port and whatever launchd job
// Rig's destructor boots out.
class ServiceGateTest : public QObject {
  Q_OBJECT

 private slots:
  // Loaded once before every case, so the screenshots draw the icons.
  void initTestCase() { QVERIFY(loadIconFont()); }

  void answeringDaemonLeadsStraightHome();
  void refusedFirstConnectionIsTriedAgain();
  void notInstalledShowsTheWelcomeView();
  void cancelledPromptAndASecondPress();
  void languageSwitchKeepsTheErrorInEnglish();
  void installStartsTheDaemonAndLeadsHome();
  void installedDaemonThatNeverAnswers();
  void daemonUpButTheLinkRefused();
};

void ServiceGateTest::answeringDaemonLeadsStraightHome() {
  // A listener that never speaks still lets the installer's probe and the link connect, which is
  // all the gate waits for.
  SilentDaemon daemon;
  QVERIFY(daemon.listen());
  Rig rig;
  rig.start();
  QVERIFY(rig.showing(u"serviceGateSpinner"_s));
  QVERIFY(rig.find<ProgressSpinner>(u"serviceGateSpinner"_s)->isTurning());
  QVERIFY(test::saveScreenshot(*rig.root, u"gate-checking"_s));
  QVERIFY(QTest::qWaitFor([&] { return rig.gate->homeScreen() != nullptr; }, 10000));
  QVERIFY(rig.gate->homeScreen()->isVisible());
  QVERIFY(rig.providers->serviceReadyProvider().state());
  // The check went straight home: the welcome view was not shown for even one frame.
  QVERIFY(!rig.welcomeWatch->seen);
  QVERIFY(!rig.find<ProgressSpinner>(u"serviceGateSpinner"_s)->isTurning());
}

void ServiceGateTest::refusedFirstConnectionIsTriedAgain() {
  SilentDaemon daemon;
  QVERIFY(daemon.listen());
  // The installer's probe gets through; then the port closes until the link has been
  // refused once.
  QObject::connect(&daemon.server(), &QTcpServer::newConnection, [&] { daemon.close(); });
  Rig rig;
  int refusals = 0;
  // On the first refusal the close-on-connect handler goes and the port reopens, so the gate's
  // next try gets through.
  rig.log.onLine = [&](const QString& line) {
    if (!line.startsWith(u"[IPC] Connect failed"_s)) return;
    ++refusals;
    QObject::disconnect(&daemon.server(), nullptr, nullptr, nullptr);
    daemon.listen();
  };
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.gate->homeScreen() != nullptr; }, 15000));
  // Exactly one refusal, and home came within 15 s although the link's own reconnect waits 30 s,
  // so the second try came from the gate.
  QCOMPARE(refusals, 1);
  QVERIFY(!rig.welcomeWatch->seen);
}

void ServiceGateTest::notInstalledShowsTheWelcomeView() {
  // Nothing listens on the port and nothing is installed, so the gate offers installation; the
  // texts compared below show that the rig starts in Japanese.
  Rig rig;
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));
  QVERIFY(!rig.showing(u"serviceGateError"_s));
  QVERIFY(rig.idle());
  QCOMPARE(rig.installButton()->text(), t(u"installService"_s, u"ja"_s));
  QCOMPARE(rig.find<QLabel>(u"welcomeTitle"_s)->text(), t(u"welcomeTitle"_s, u"ja"_s));
  QVERIFY(!rig.providers->serviceReadyProvider().state());
  QVERIFY(test::saveScreenshot(*rig.root, u"gate-welcome-ja"_s));
  // The theme switch resolves before the blend it starts has ended; QTRY_VERIFY waits for that.
  test::waitFor(rig.providers->themeModeProvider().toggle());
  // The blend between the themes is over before the picture is taken.
  QTRY_VERIFY(rig.root->findChild<CrossFade*>() == nullptr);
  QVERIFY(test::saveScreenshot(*rig.root, u"gate-welcome-ja-dark"_s));
}

void ServiceGateTest::cancelledPromptAndASecondPress() {
  Rig rig;
  rig.sim.setSwitch("osascript-cancel");
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));

  QTest::mouseClick(rig.installButton(), Qt::LeftButton);
  QVERIFY(rig.busy());
  QVERIFY(test::saveScreenshot(*rig.root, u"gate-installing"_s));
  QVERIFY(QTest::qWaitFor([&] { return rig.errorText() == u"Install failed"_s; }, 10000));
  QVERIFY(rig.idle());
  QVERIFY(test::saveScreenshot(*rig.root, u"gate-install-failed"_s));
  auto* note = rig.find<QLabel>(u"serviceSetupNote"_s);
  // The wrapped note has been laid out at its full height for its width, not clipped by an earlier
  // pass.
  QCOMPARE(note->height(), note->heightForWidth(note->width()));

  // The second press clears the box at once and shows the busy button.
  QTest::keyClick(rig.installButton(), Qt::Key_Space);
  QVERIFY(rig.busy());
  QCOMPARE(rig.errorText(), QString());
  QVERIFY(QTest::qWaitFor([&] { return rig.errorText() == u"Install failed"_s; }, 10000));
  QVERIFY(rig.idle());
  QVERIFY(!rig.providers->serviceReadyProvider().state());
  // One cancelled prompt per press: two lines in the log.
  QCOMPARE(
      rig.log.startingWith(u"[Installer] Install error: execution error: User canceled."_s).size(),
      2);
}

void ServiceGateTest::languageSwitchKeepsTheErrorInEnglish() {
  Rig rig;
  rig.sim.setSwitch("osascript-cancel");
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));
  QTest::mouseClick(rig.installButton(), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return rig.errorText() == u"Install failed"_s; }, 10000));
  // Object names paired with the translation keys their labels show; the setup note's key differs
  // from its name.
  const std::vector<std::pair<QString, const char*>> texts{
      {u"welcomeTitle"_s, "welcomeTitle"},
      {u"welcomeSubtitle"_s, "welcomeSubtitle"},
      {u"serviceSetupNote"_s, "serviceSetupDesc"},
  };
  // Ends on ja, the language the rig started in; the error text stays the same after every switch.
  for (const QString& code : {u"en"_s, u"zh"_s, u"ja"_s}) {
    test::waitFor(rig.providers->localeProvider().setLocale(code));
    for (const auto& [name, key] : texts) {
      QCOMPARE(rig.find<QLabel>(name)->text(), t(QString::fromLatin1(key), code));
    }
    QCOMPARE(rig.installButton()->text(), t(u"installService"_s, code));
    QCOMPARE(rig.installButton()->accessibleName(), t(u"installService"_s, code));
    QCOMPARE(rig.errorText(), u"Install failed"_s);
    QVERIFY(test::saveScreenshot(*rig.root, u"gate-install-failed-"_s + code));
  }
}

void ServiceGateTest::installStartsTheDaemonAndLeadsHome() {
  Rig rig;
  QVERIFY(rig.useRealDaemon());
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));
  QTest::mouseClick(rig.installButton(), Qt::LeftButton);
  // Busy at once, before the installer's future resolves.
  QVERIFY(rig.busy());
  QVERIFY(QTest::qWaitFor([&] { return rig.gate->homeScreen() != nullptr; }, 30000));
  QVERIFY(rig.gate->homeScreen()->isVisible());
  QVERIFY(rig.providers->serviceReadyProvider().state());
  // The link connects exactly once: the gate does not dial a second time after it succeeds.
  QVERIFY(rig.log.startingWith(u"[IPC] Connected to daemon"_s).size() == 1);
}

void ServiceGateTest::installedDaemonThatNeverAnswers() {
  Rig rig;  // its daemon is an empty file: the job is loaded but nothing listens
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));
  QTest::mouseClick(rig.installButton(), Qt::LeftButton);
  // The gate gives up only after the daemon it started fails to answer, hence the long wait.
  QVERIFY(QTest::qWaitFor([&] { return !rig.errorText().isEmpty(); }, 60000));
  QCOMPARE(rig.errorText(), u"Daemon start failed"_s);
  QVERIFY(rig.idle());
  QVERIFY(!rig.providers->serviceReadyProvider().state());
}

void ServiceGateTest::daemonUpButTheLinkRefused() {
  // The link dials the port closedPort() gives, while the installer probes the real port.
  Rig rig(closedPort());
  QVERIFY(rig.useRealDaemon());
  rig.start();
  QVERIFY(QTest::qWaitFor([&] { return rig.welcomeShown(); }, 10000));
  QTest::mouseClick(rig.installButton(), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !rig.errorText().isEmpty(); }, 30000));
  QCOMPARE(rig.errorText(), u"IPC connect failed"_s);
  QVERIFY(rig.idle());
  QVERIFY(!rig.providers->serviceReadyProvider().state());
}

QTEST_MAIN(ServiceGateTest)
#include "service_gate_test.moc"
