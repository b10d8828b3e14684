/*
 * Every case drives and reads the window only through object names looked up by find. Status texts
 * are compared with the catalogue through t in the current language, so checks hold whichever
 * language is chosen. The simulation directory sim_ is shared with the simulated launchd and the
 * daemon it starts. jobState reads the job's files from it, switch files in it change how the
 * simulated forwarder behaves, and pidOf finds the real child processes. startApp and stopApp
 * rebuild only the window and its providers. Certificates, servers, storage and the installer tree
 * last the whole run, and the launchd job is removed in cleanupTestCase.
 */
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/daemon_endpoint.h"
#include "core/json.h"
#include "core/l10n.h"
#include "core/theme/cross_fade.h"
#include "core/theme/icon_font.h"
#include "https_test_server.h"
#include "log_capture.h"
#include "providers/providers.h"
#include "screens/home_screen.h"
#include "screens/import_dialog.h"
#include "screens/settings_panel.h"
#include "screenshot.h"
#include "service_gate.h"
#include "sim_kit.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "wait_for.h"

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The job label. jobState and the plist checks build file names from it.
const QString kLabel = u"online.tarnwick.vpn.daemon"_s;
// kEmail is both what the user types and what subscriptionAnswer matches. kPassword is typed into
// the import dialog, given to the Shadowsocks server, and returned in the profile.
const QString kEmail = u"road@example.com"_s;
const std::string kPassword = "road-secret";
// The local proxy port the app asks the daemon's core to serve.
constexpr int kSocksPort = 10809;

// Bound for the slow steps: install, bring-up, daemon restart and uninstall.
constexpr int kBringUpLimit = 60000;
// The health monitor looks every 15 seconds; a loaded machine gets a generous margin.
constexpr int kHealthLimit = 40000;

// One connection attempt with a 200 ms limit. It is true once the daemon's control port accepts.
bool daemonAnswers() {
  QTcpSocket probe;
  probe.connectToHost(daemonAddress(), kDaemonPort);
  return probe.waitForConnected(200);
}

// Trimmed contents, or empty if the file cannot be opened. The job-state checks read empty as
// absent.
QString readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

/// The process id of the one running program called `name`, or 0.
pid_t pidOf(const QString& name) {
  // pgrep -x matches the whole program name.
  QProcess pgrep;
  pgrep.start(u"pgrep"_s, {u"-x"_s, name});
  pgrep.waitForFinished();
  const QStringList pids = QString::fromLatin1(pgrep.readAll()).split(u'\n', Qt::SkipEmptyParts);
  // No match and several matches both give 0, so callers read 0 as "not running".
  return pids.size() == 1 ? pids.first().toInt() : 0;
}

HttpAnswer subscriptionAnswer(const QByteArray& target, int ssPort) {
  // Only the request for kEmail, percent-encoded as the client sends it, gets the profile. Any
  // other target gets an empty object.
  const QByteArray expected = "/api/subscription/status?email=" + QUrl::toPercentEncoding(kEmail);
  if (target != expected) return {200, {{"Content-Type", "application/json"}}, "{}"};
  // One connection to the local Shadowsocks server, with its port and the password it was started
  // with.
  const Json answer = {{"email", kEmail.toStdString()},
                       {"connections",
                        {{{"ip", "127.0.0.1"},
                          {"port", ssPort},
                          {"password", kPassword},
                          {"method", "aes-256-gcm"}}}}};
  return {200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(answer.dump())};
}

}  // namespace

/// The whole product as a user walks it: the app's window over the real daemon, which
/// the app installs as a job of the launchd stand-in; a real Shadowsocks server behind
/// the daemon's proxy core; a local HTTPS subscription service. The cases run in order
/// and share the one installation, as one road. At every step the window is saved in
/// both themes and all three languages under screenshots/road/.
class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void firstStartInstallsTheService();
  void importFetchesTheProfile();
  void connectTurnsGreenAndCounts();
  void pageComesThroughTheRelay();
  void lostForwarderIsNoticedAndConnectWorksAgain();
  void killedDaemonComesBackAndTheLinkWithIt();
  void restartKeepsLanguageThemeAndProfile();
  void uninstallRemovesTheJob();

 private:
  void startApp();
  void stopApp();
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return root_->findChild<T*>(name);
  }
  // Null until the service gate has switched to the home screen. The install and restart waits
  // poll this value.
  HomeScreen* home() const { return find<ServiceGate>(u"serviceGate"_s)->homeScreen(); }
  QString language() const { return providers_->localeProvider().state(); }
  /// Whether the home screen's status line reads the catalogue text `key`.
  bool shows(const char* key) const {
    // Compared with the catalogue text in the current language, so the check holds after any
    // language change.
    return find<QLabel>(u"statusText"_s)->text() == t(QString::fromLatin1(key), language());
  }
  // Empty while the error box is hidden, so callers test for "no error" with isEmpty().
  QString errorShown() const {
    return find(u"errorBox"_s)->isVisible() ? find<QLabel>(u"errorText"_s)->text() : QString();
  }
  QString durationShown() const { return find<DurationLabel>(u"durationText"_s)->text(); }
  void clickConnectButton() { QTest::mouseClick(find(u"connectButton"_s), Qt::LeftButton); }
  bool waitUntilConnectedAndCounting();
  bool switchTheme();
  /// Saves the window (with `dialog` over it) in every theme and language, then puts
  /// back the user's choice.
  bool gallery(const QString& step, QWidget* dialog = nullptr);
  // Reads a per-job file that the simulated launchd keeps under sim_, for example the .pid or
  // .supervisor file.
  QString jobState(const QString& suffix) const {
    return readFile(QString::fromStdString(sim_.path()) + u"/launchd/"_s + kLabel + suffix);
  }

  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<HttpsTestServer> subscriptions_;
  sim::SimDir sim_;
  std::unique_ptr<sim::ShadowsocksServer> ssServer_;
  QTemporaryDir tree_;
  StorageFixture storage_;
  LogCapture log_;
  // Members are destroyed in reverse order, so root_ and providers_ go first, before the storage,
  // servers and simulation directory they use.
  std::unique_ptr<Providers> providers_;
  std::unique_ptr<TarnwickDesktopApp> root_;
};

void EndToEndTest::initTestCase() {
  QVERIFY(loadIconFont());
  // Screenshots are saved beside the test binary.
  QVERIFY(QDir(QCoreApplication::applicationDirPath()).mkpath(u"screenshots/road"_s));
  certificates_ = std::make_unique<TestCertificates>();
  QVERIFY2(certificates_->isValid(), "openssl could not make the test certificates");

  // The app runs the stand-ins of osascript, launchctl and route; the daemon that launchd
  // starts gets those of ifconfig and route through launchd's own environment.
  sim::useSimulatedSystem(sim_);
  // QProcess finds launchctl through this process's PATH. Setting PATH first makes the execute
  // calls below run the simulated launchctl.
  qputenv("PATH", QByteArray(sim::kLaunchdBinDir) + ':' + qgetenv("PATH"));
  const QString simBin = QString::fromUtf8(sim::kSimBinDir);
  // The daemon is started by launchd, not by this process, so its PATH and simulation directory
  // must be set in launchd's environment.
  QCOMPARE(QProcess::execute(u"launchctl"_s, {u"setenv"_s, u"PATH"_s,
                                              simBin + u":/usr/bin:/bin:/usr/sbin:/sbin"_s}),
           0);
  QCOMPARE(QProcess::execute(u"launchctl"_s, {u"setenv"_s, u"TARNWICK_SIM_DIR"_s,
                                              QString::fromStdString(sim_.path())}),
           0);

  // Started first, so its port is known when the subscription handler captures it.
  ssServer_ = std::make_unique<sim::ShadowsocksServer>(sim_, kPassword);
  subscriptions_ = std::make_unique<HttpsTestServer>(*certificates_);
  QVERIFY(subscriptions_->isListening());
  // The port is captured by value, so the handler does not touch ssServer_ when it runs.
  subscriptions_->setHandler([port = ssServer_->port()](const QByteArray& target) {
    return subscriptionAnswer(target, port);
  });

  // The app's folder holds the daemon with its two outside programs beside it.
  const QDir tree(tree_.path());
  // LaunchDaemons and tmp become the installer's launchDaemonsDir and tempDir in startApp. helper
  // and logs are not created here.
  QVERIFY(tree.mkpath(u"app"_s) && tree.mkpath(u"LaunchDaemons"_s) && tree.mkpath(u"tmp"_s));
  const std::pair<const char*, QString> programs[] = {{TARNWICK_DAEMON_PATH, u"tarnwick-daemon"_s},
                                                      {sim::kSsconnection, u"ssconnection"_s},
                                                      {sim::kTun2socks, u"tun2socks"_s}};
  for (const auto& [target, name] : programs) {
    QVERIFY(QFile::link(QString::fromUtf8(target), tree.filePath(u"app/"_s + name)));
  }
  // The first start of the app, so firstStartInstallsTheService finds a service that was never
  // installed.
  startApp();
}

void EndToEndTest::cleanupTestCase() {
  stopApp();
  // The exit code is ignored: after uninstallRemovesTheJob the job is already gone, and this only
  // ensures that no daemon outlives the run.
  QProcess::execute(u"launchctl"_s, {u"bootout"_s, u"system/"_s + kLabel});
}

void EndToEndTest::startApp() {
  const QDir tree(tree_.path());
  // The same paths and storage fixture on every start, so a restarted app sees the installation
  // and the preferences saved by the earlier one.
  ProviderOptions options{
      .makeStorage = [this] { return storage_.makeStorage(); },
      .serviceInstaller = {.executableDir = tree.filePath(u"app"_s),
                           .launchDaemonsDir = tree.filePath(u"LaunchDaemons"_s),
                           .helperDir = tree.filePath(u"helper"_s),
                           .logDir = tree.filePath(u"logs"_s),
                           .tempDir = tree.filePath(u"tmp"_s)},
      .subscriptionService = subscriptions_->baseUrl(),
      .subscriptionTls = certificates_->clientConfiguration(),
  };
  providers_ = std::make_unique<Providers>(std::move(options));
  root_ = std::make_unique<TarnwickDesktopApp>(*providers_);
  // A fixed size gives every screenshot the same dimensions.
  root_->resize(420, 680);
  root_->show();
  QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
}

void EndToEndTest::stopApp() {
  // The window goes before the providers it refers to.
  root_.reset();
  providers_.reset();
}

bool EndToEndTest::switchTheme() {
  test::waitFor(providers_->themeModeProvider().toggle());
  // The blend between the themes is over before a picture is taken.
  return QTest::qWaitFor([this] { return root_->findChild<CrossFade*>() == nullptr; });
}

bool EndToEndTest::gallery(const QString& step, QWidget* dialog) {
  ThemeModeNotifier& theme = providers_->themeModeProvider();
  // The user's choice is read first, so it can be put back after the loop.
  const ThemeMode chosenTheme = theme.state();
  const QString chosenLanguage = language();
  for (const auto& [mode, themeName] :
       {std::pair{ThemeMode::light, u"light"_s}, std::pair{ThemeMode::dark, u"dark"_s}}) {
    // Switches only when the theme differs. Whether dark or light was chosen, exactly two toggles
    // happen, counting the one after the loop.
    if (theme.state() != mode && !switchTheme()) return false;
    for (const QString& code : {u"ja"_s, u"en"_s, u"zh"_s}) {
      test::waitFor(providers_->localeProvider().setLocale(code));
      // The new language's texts reflow before the shot is taken.
      test::settleLayout();
      // With a dialog, shotOf draws it over the root window. Otherwise only the root is grabbed.
      const QImage shot = dialog ? test::shotOf(*root_, *dialog) : root_->grab().toImage();
      // For example road/03-connected-dark-en.
      const QString name = u"road/"_s + step + u'-' + themeName + u'-' + code;
      if (!shot.save(test::screenshotPath(name))) return false;
    }
  }
  if (theme.state() != chosenTheme && !switchTheme()) return false;
  test::waitFor(providers_->localeProvider().setLocale(chosenLanguage));
  return true;
}

bool EndToEndTest::waitUntilConnectedAndCounting() {
  // The status line must read "connected" within the bring-up limit.
  if (!QTest::qWaitFor([this] { return shows("connected"); }, kBringUpLimit)) return false;
  const QString first = durationShown();
  // The duration text must also change within 5 s, which shows the counter ticks. A counter that
  // is visible but frozen fails.
  return find(u"durationBox"_s)->isVisible() &&
         QTest::qWaitFor([&] { return durationShown() != first; }, 5000);
}

void EndToEndTest::firstStartInstallsTheService() {
  QVERIFY(QTest::qWaitFor([this] { return find(u"welcomeView"_s)->isVisible(); }, 10000));
  // No plist yet: the welcome view must belong to a machine without the service.
  QVERIFY(!QFile::exists(tree_.filePath(u"LaunchDaemons/"_s + kLabel + u".plist"_s)));
  QVERIFY(gallery(u"01-welcome"_s));
  // After the round of languages and themes the note shows all of its text again.
  auto* note = find<QLabel>(u"serviceSetupNote"_s);
  test::settleLayout();
  // A label whose height equals heightForWidth shows all of its wrapped text, with nothing cut
  // off.
  QCOMPARE(note->height(), note->heightForWidth(note->width()));

  auto* install = find<QPushButton>(u"installServiceButton"_s);
  QElapsedTimer installing;
  installing.start();
  QTest::mouseClick(install, Qt::LeftButton);
  // Checked right after the click, before any wait, so the button is disabled while the install
  // runs.
  QVERIFY(!install->isEnabled());
  QVERIFY(test::saveScreenshot(*root_, u"road/01-installing"_s));
  // The home screen appears once the installed daemon answers. The elapsed time is logged to help
  // judge timing on slow machines.
  QVERIFY(QTest::qWaitFor([this] { return home() != nullptr; }, kBringUpLimit));
  qInfo("home screen %lld ms after the install click", installing.elapsed());
  QVERIFY(home()->isVisible());
  // A pid file shows that the simulated launchd started the daemon job.
  QVERIFY(!jobState(u".pid"_s).isEmpty());
  QVERIFY(shows("disconnected"));
  QCOMPARE(find<QLabel>(u"hintText"_s)->text(), t(u"noProfile"_s, language()));
  QVERIFY(!find(u"serverBox"_s)->isVisible());
  QVERIFY(gallery(u"01-home-without-profile"_s));
}

void EndToEndTest::importFetchesTheProfile() {
  QTest::mouseClick(find(u"importButton"_s), Qt::LeftButton);
  QPointer<ImportDialog> dialog;
  QVERIFY(QTest::qWaitFor([&] {
    dialog = root_->findChild<ImportDialog*>();
    return dialog && dialog->isVisible();
  }));
  // Once the dialog is up the user types straight into the e-mail field.
  auto* emailField = dialog->findChild<QLineEdit*>(u"emailField"_s);
  // The dialog must move focus to the e-mail field itself, or the typed text would go elsewhere.
  QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == emailField; }));
  QTest::keyClicks(emailField, kEmail);
  QTest::keyClicks(dialog->findChild<QLineEdit*>(u"passwordField"_s),
                   QString::fromStdString(kPassword));
  QVERIFY(gallery(u"02-import-filled"_s, dialog));
  QTest::mouseClick(dialog->findChild<QPushButton*>(u"fetchButton"_s), Qt::LeftButton);
  // The dialog closes after a successful fetch. QPointer turns null if the dialog is deleted, so
  // both closing and deletion count.
  QVERIFY(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 30000));

  QVERIFY(find(u"serverBox"_s)->isVisible());
  // The three server rows show the host, port and method of the fetched connection.
  QCOMPARE(find<ElidedLabel>(u"serverInfoValue1"_s)->text(), u"127.0.0.1"_s);
  QCOMPARE(find<ElidedLabel>(u"serverInfoValue2"_s)->text(), QString::number(ssServer_->port()));
  QCOMPARE(find<ElidedLabel>(u"serverInfoValue3"_s)->text(), u"aes-256-gcm"_s);
  QCOMPARE(find<QLabel>(u"hintText"_s)->text(), t(u"tapConnect"_s, language()));

  // The user's choices for the rest of the road, made in the title bar: English and dark.
  QTest::mouseClick(find(u"langButtonEN"_s), Qt::LeftButton);
  QTest::mouseClick(find(u"themeButton"_s), Qt::LeftButton);
  // These choices persist: every gallery restores them, and restartKeepsLanguageThemeAndProfile
  // expects them after a restart.
  QVERIFY(QTest::qWaitFor([this] {
    return language() == u"en"_s && providers_->themeModeProvider().state() == ThemeMode::dark &&
           root_->findChild<CrossFade*>() == nullptr;
  }));
  QVERIFY(gallery(u"02-home-with-profile"_s));
}

void EndToEndTest::connectTurnsGreenAndCounts() {
  // A first attempt whose forwarder never brings its device up stays "connecting" until
  // the daemon gives up, long enough to look at.
  sim_.setSwitch("tun2socks-no-device");
  // With the switch file present in the simulation directory, this click starts a bring-up whose
  // forwarder never brings its device up.
  clickConnectButton();
  QVERIFY(QTest::qWaitFor([this] { return shows("connecting"); }, kBringUpLimit));
  QVERIFY(QTest::qWaitFor(
      [this] { return home()->rotationController().state() == QAbstractAnimation::Running; }));
  QVERIFY(gallery(u"03-connecting"_s));
  QVERIFY(QTest::qWaitFor([this] { return !errorShown().isEmpty(); }, kBringUpLimit));
  QVERIFY(shows("disconnected"));
  // The daemon's error text reaches the window unchanged.
  QCOMPARE(errorShown(), u"Exception: tun interface: TUN interface utun98 not ready after 15s"_s);
  QVERIFY(gallery(u"03-connect-failed"_s));

  // Deleting the switch file makes the forwarder behave normally again for the retry.
  QFile::remove(QString::fromStdString(sim_.path()) + u"/tun2socks-no-device"_s);
  clickConnectButton();
  QVERIFY(QTest::qWaitFor([this] { return shows("connecting"); }, 10000));
  // A new attempt clears the previous error.
  QVERIFY(errorShown().isEmpty());
  QVERIFY(waitUntilConnectedAndCounting());
  QCOMPARE(find<QLabel>(u"hintText"_s)->text(), t(u"tapDisconnect"_s, language()));
  QVERIFY(home()->pulseController().state() == QAbstractAnimation::Running);
  QVERIFY(gallery(u"03-connected"_s));
}

void EndToEndTest::pageComesThroughTheRelay() {
  const sim::HttpServer page("a page from behind the relay");
  // Fetches a local page through the proxy port the daemon's core serves, so the traffic must pass
  // through the Shadowsocks server.
  const CommandResult fetched = sim::fetchThroughSocks(kSocksPort, page.port());
  QVERIFY2(!fetched.error, fetched.error ? fetched.error->message().c_str() : "");
  QCOMPARE(fetched.output, std::string("a page from behind the relay"));
  QVERIFY(shows("connected"));
  QVERIFY(gallery(u"04-page-fetched"_s));
}

void EndToEndTest::lostForwarderIsNoticedAndConnectWorksAgain() {
  // Exactly one forwarder must be running, since pidOf gives 0 otherwise.
  const pid_t forwarder = pidOf(u"tun2socks"_s);
  QVERIFY(forwarder > 0);
  QElapsedTimer noticed;
  noticed.start();
  QCOMPARE(::kill(forwarder, SIGKILL), 0);
  // Nothing reports the kill except the health monitor, so the wait is bounded by kHealthLimit.
  QVERIFY(QTest::qWaitFor([this] { return shows("disconnected"); }, kHealthLimit));
  qInfo("lost forwarder shown after %lld ms", noticed.elapsed());
  QVERIFY(!find(u"durationBox"_s)->isVisible());
  QVERIFY(gallery(u"05-forwarder-lost"_s));

  clickConnectButton();
  QVERIFY(waitUntilConnectedAndCounting());
  // After reconnecting, a new forwarder process is running.
  QVERIFY(pidOf(u"tun2socks"_s) > 0);
  QVERIFY(gallery(u"05-connected-again"_s));
}

void EndToEndTest::killedDaemonComesBackAndTheLinkWithIt() {
  // The daemon's pid as recorded by the simulated launchd.
  const pid_t daemon = jobState(u".pid"_s).toInt();
  QVERIFY(daemon > 0);
  // Counts the link messages so far, so the wait below looks only for a new connection.
  const qsizetype linksBefore = log_.startingWith(u"[IPC] Connected to daemon"_s).size();
  QElapsedTimer back;
  back.start();
  QCOMPARE(::kill(daemon, SIGKILL), 0);
  // The link's loss is shown as the code service_disconnected.
  QVERIFY(QTest::qWaitFor([this] { return errorShown() == u"service_disconnected"_s; }, 10000));
  QVERIFY(shows("disconnected"));
  QVERIFY(gallery(u"06-service-disconnected"_s));

  // launchd starts the daemon again and the link finds it by itself.
  QVERIFY(QTest::qWaitFor(
      [&] { return log_.startingWith(u"[IPC] Connected to daemon"_s).size() > linksBefore; },
      kBringUpLimit));
  qInfo("link back %lld ms after the daemon was killed", back.elapsed());
  // A different pid shows that launchd started a new daemon.
  QVERIFY(jobState(u".pid"_s).toInt() != daemon);
  clickConnectButton();
  QVERIFY(waitUntilConnectedAndCounting());
  QVERIFY(errorShown().isEmpty());
  QVERIFY(gallery(u"06-connected-after-restart"_s));

  // The same button now disconnects, leaving no tunnel for the restart case.
  clickConnectButton();
  QVERIFY(QTest::qWaitFor([this] { return shows("disconnected"); }, kBringUpLimit));
  // pidOf gives 0 once no single tun2socks process remains.
  QVERIFY(QTest::qWaitFor([] { return pidOf(u"tun2socks"_s) == 0; }));
}

void EndToEndTest::restartKeepsLanguageThemeAndProfile() {
  // Rebuilds the window and providers over the same storage, so only saved state carries over to
  // the new app.
  stopApp();
  startApp();
  QVERIFY(QTest::qWaitFor([this] { return home() != nullptr; }, kBringUpLimit));
  QVERIFY(QTest::qWaitFor([this] {
    return language() == u"en"_s && providers_->themeModeProvider().state() == ThemeMode::dark;
  }));
  QVERIFY(find<LangButton>(u"langButtonEN"_s)->isSelected());
  // The tooltip names the theme a click would switch to, so "Light" means dark is on.
  QCOMPARE(find(u"themeButton"_s)->toolTip(), u"Light"_s);
  QVERIFY(QTest::qWaitFor([this] { return find(u"serverBox"_s)->isVisible(); }));
  QCOMPARE(find<ElidedLabel>(u"serverInfoValue1"_s)->text(), u"127.0.0.1"_s);
  QVERIFY(shows("disconnected"));
  QCOMPARE(find<QLabel>(u"hintText"_s)->text(), t(u"tapConnect"_s, u"en"_s));
  QVERIFY(gallery(u"07-restarted"_s));
}

void EndToEndTest::uninstallRemovesTheJob() {
  QTest::mouseClick(find(u"settingsButton"_s), Qt::LeftButton);
  QPointer<SettingsPanel> panel;
  QVERIFY(QTest::qWaitFor([&] {
    panel = root_->findChild<SettingsPanel*>();
    return panel && panel->isVisible();
  }));
  QVERIFY(gallery(u"08-settings"_s, panel));
  // The panel closes once the uninstall has finished.
  QTest::mouseClick(panel->findChild<QWidget*>(u"uninstallRow"_s), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return panel.isNull(); }, kBringUpLimit));

  QVERIFY(!QFile::exists(tree_.filePath(u"LaunchDaemons/"_s + kLabel + u".plist"_s)));
  QVERIFY(!QFile::exists(tree_.filePath(u"helper"_s)));
  // No supervisor file remains for the job in the simulation directory, and the control port must
  // no longer accept connections.
  QVERIFY(jobState(u".supervisor"_s).isEmpty());
  QVERIFY(!daemonAnswers());
  // The home screen stays; the link reports the daemon gone.
  QVERIFY(home()->isVisible());
  QVERIFY(QTest::qWaitFor([this] { return errorShown() == u"service_disconnected"_s; }, 10000));
  QVERIFY(gallery(u"08-uninstalled"_s));
}

// A full QApplication, unlike the GUI-less tests, because this test shows widgets and takes
// screenshots.
QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
