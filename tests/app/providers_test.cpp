/*
 * Tests the Providers registry, which builds each app service on its first request and keeps it.
 * Rig wires a registry to a StorageFixture, a FakeDaemon, a FakeClock and a chosen default-route
 * reader through ProviderOptions, and counts the storages it makes. The tests check laziness and
 * sharing, which reads reach the keychain, how ConnectionNotifier follows daemon state events and
 * turns toggles into connect or disconnect requests, and that teardown destroys dependents before
 * the objects they use. Most daemon exchanges first call rig.link().
 */
#include "providers/providers.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "fake_daemon.h"
#include "log_capture.h"
#include "storage_fixture.h"
#include "wait_for.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace tarnwick;

namespace {

QCoro::Task<QString> wifiDefaultRoute() {
  // Route text with a gateway and an interface, so the connect path finds a default route.
  co_return u"   route to: default\n    gateway: 192.168.1.1\n  interface: en0\n"_s;
}

QCoro::Task<QString> noDefaultRoute() {
  // An empty reply means no default route, which makes a connect end at once with an error (see
  // clearErrorKeepsStatusAndDuration).
  co_return QString();
}

/// A monotonic clock that moves only when the test moves it.
struct FakeClock {
  // Starts at a fixed point; tests move now by hand, and durations come from differences between
  // readings.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

/// A registry over a temporary store, a fake daemon and a default route of the test's
/// choosing; every entry of it is as the app makes it.
struct Rig {
  // providers is the last member declared, so the daemon, fixture, log and clock that options()
  // and its entries use already exist when it is built.
  explicit Rig(DefaultRouteReader route = &wifiDefaultRoute)
      : providers(options(std::move(route))) {}

  ProviderOptions options(DefaultRouteReader route) {
    return {
        .makeStorage =
            [this] {
              // The registry calls this lazily, and counting the calls lets tests prove one
              // storage is shared.
              ++storagesMade;
              return fixture.makeStorage();
            },
        .serviceIpc = daemon.options(),
        .vpnService = {.tickInterval = 20ms,
                       .clock = [clock = clock] { return clock->now; },
                       .defaultRoute = std::move(route)},
    };
  }

  /// Opens the control link as the service gate does.
  void link() {
    QVERIFY(QCoro::waitFor(providers.serviceIpcProvider().connect()));
    // Both the client's connect result and the daemon's view of a connected client must hold.
    QVERIFY(daemon.waitForClient());
  }

  void sendState(const char* state) {
    daemon.sendJson({{"type", "stateChanged"}, {"vpn_state", state}});
  }

  FakeDaemon daemon;
  StorageFixture fixture;
  LogCapture log;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  int storagesMade = 0;
  Providers providers;
};

SsProfile validProfile() {
  return SsProfile(u"10.0.0.5"_s, 8388, u"pw"_s, u"AES-256-CFB"_s, u"a@b.c"_s);
}

/// Runs the event loop until the connection holder shows `status`.
bool waitForStatus(ConnectionNotifier& holder, VpnStatus status) {
  // Runs the event loop for up to five seconds and returns false if the status never matches.
  return QTest::qWaitFor([&] { return holder.state().status() == status; }, 5000);
}

}  // namespace

class ProvidersTest : public QObject {
  Q_OBJECT

 private slots:
  void entriesAreMadeOnFirstReadAndOnlyOnce();
  void theKeychainIsReadOnlyForTheProfile();
  void serviceReadyStartsFalseAndTellsEveryAssignment();
  void eventsBeforeTheConnectionEntryAreNotSeen();
  void teardownReleasesDependentsFirst();

  void toggleWithoutAUsableProfileDoesNothing_data();
  void toggleWithoutAUsableProfileDoesNothing();
  void toggleFollowsTheHolderStatus_data();
  void toggleFollowsTheHolderStatus();
  void clearErrorKeepsStatusAndDuration();
};

void ProvidersTest::entriesAreMadeOnFirstReadAndOnlyOnce() {
  Rig rig;
  Providers& p = rig.providers;
  const std::vector<std::function<const QObject*()>> entries{
      [&] { return &p.serviceIpcProvider(); },   [&] { return &p.serviceInstallerProvider(); },
      [&] { return &p.serviceReadyProvider(); }, [&] { return &p.apiServiceProvider(); },
      [&] { return &p.connectionProvider(); },   [&] { return &p.vpnServiceProvider(); },
      [&] { return &p.storageProvider(); },      [&] { return &p.profileProvider(); },
      [&] { return &p.localeProvider(); },       [&] { return &p.themeModeProvider(); },
  };
  // Two reads of each entry must return the same object.
  for (const auto& read : entries) QCOMPARE(read(), read());
  // Every storage user shares the single storage made.
  QCOMPARE(rig.storagesMade, 1);
  // Nothing dials the daemon until the service gate asks for the link.
  QCoreApplication::processEvents();
  // Processing events gives any eager dial a chance to show; none should.
  QCOMPARE(rig.daemon.clientCount(), 0);
}

void ProvidersTest::theKeychainIsReadOnlyForTheProfile() {
  Rig rig;
  rig.fixture.keychain.password = u"pw"_s;
  rig.fixture.store(u"ss_profile"_s, validProfile().toJson());
  // Nothing is built until an entry is first read.
  QCOMPARE(rig.storagesMade, 0);

  rig.providers.themeModeProvider();
  rig.providers.localeProvider();
  // Theme and locale share the one storage they caused to be made.
  QCOMPARE(rig.storagesMade, 1);
  test::waitFor(rig.providers.themeModeProvider().load());
  // The theme load touches only settings, never the keychain.
  QCOMPARE(rig.fixture.keychain.reads, 0);

  ProfileNotifier& profile = rig.providers.profileProvider();
  // The profile load reads the keychain, and its result arrives on a later turn.
  QTRY_VERIFY(profile.state().has_value());
  QCOMPARE(profile.state()->password(), u"pw"_s);
  QCOMPARE(rig.storagesMade, 1);
}

void ProvidersTest::serviceReadyStartsFalseAndTellsEveryAssignment() {
  Rig rig;
  // serviceReady is a plain MutableState<bool> that starts false.
  MutableState<bool>& ready = rig.providers.serviceReadyProvider();
  QCOMPARE(ready.state(), false);
  QSignalSpy changes(&ready, &StateNotifier::stateChanged);
  ready.setState(true);
  ready.setState(true);
  // Two equal assignments give two signals, because no equality check stands between them.
  QCOMPARE(changes.size(), 2);
  QCOMPARE(rig.providers.serviceReadyProvider().state(), true);
}

void ProvidersTest::eventsBeforeTheConnectionEntryAreNotSeen() {
  Rig rig;
  rig.link();
  QSignalSpy events(&rig.providers.serviceIpcProvider(), &ServiceIpc::events);
  rig.sendState("connected");
  // The event reaches the IPC entry while no connection entry exists yet.
  QVERIFY(events.wait());

  ConnectionNotifier& connection = rig.providers.connectionProvider();
  // Created afterwards, the connection entry does not replay the earlier event and starts
  // disconnected.
  QCOMPARE(connection.state().status(), VpnStatus::disconnected);
  // The link the gate opened is the one the VPN service listens to from now on.
  rig.sendState("connecting");
  QVERIFY(waitForStatus(connection, VpnStatus::connecting));
}

void ProvidersTest::teardownReleasesDependentsFirst() {
  auto rig = std::make_unique<Rig>();
  Providers& p = rig->providers;
  QStringList released;
  const auto watch = [&](QObject& object, const QString& name) {
    // name is copied into the slot because the slot outlives this call; released lives until the
    // test ends.
    QObject::connect(&object, &QObject::destroyed, [&released, name] { released << name; });
  };
  // The order of a normal run: the theme, then the gate's link, then the home screen.
  watch(p.themeModeProvider(), u"theme"_s);
  watch(p.storageProvider(), u"storage"_s);
  watch(p.serviceIpcProvider(), u"ipc"_s);
  watch(p.connectionProvider(), u"connection"_s);
  watch(p.vpnServiceProvider(), u"vpn"_s);
  watch(p.profileProvider(), u"profile"_s);

  // Destroying the rig destroys the registry and, with it, every entry.
  rig.reset();

  QCOMPARE(released.size(), 6);
  QVERIFY(released.indexOf(u"connection"_s) < released.indexOf(u"vpn"_s));
  QVERIFY(released.indexOf(u"vpn"_s) < released.indexOf(u"ipc"_s));
  QVERIFY(released.indexOf(u"profile"_s) < released.indexOf(u"storage"_s));
  QVERIFY(released.indexOf(u"theme"_s) < released.indexOf(u"storage"_s));
}

void ProvidersTest::toggleWithoutAUsableProfileDoesNothing_data() {
  QTest::addColumn<std::optional<SsProfile>>("profile");
  QTest::newRow("no profile") << std::optional<SsProfile>();
  // Profiles lacking a server or a password are not usable, just as a missing profile is not.
  QTest::newRow("no server") << std::optional(
      SsProfile(QString(), 8388, u"pw"_s, u"AES-256-CFB"_s, u"a@b.c"_s));
  QTest::newRow("no password") << std::optional(
      SsProfile(u"10.0.0.5"_s, 8388, QString(), u"AES-256-CFB"_s, u"a@b.c"_s));
}

void ProvidersTest::toggleWithoutAUsableProfileDoesNothing() {
  QFETCH(std::optional<SsProfile>, profile);
  Rig rig;
  rig.link();
  // Only a present profile is saved; the no-profile row leaves storage empty.
  if (profile) test::waitFor(rig.providers.profileProvider().save(*profile));
  ConnectionNotifier& connection = rig.providers.connectionProvider();
  QSignalSpy changes(&connection, &StateNotifier::stateChanged);

  test::waitFor(connection.toggleConnection());

  // A connect would have published "connecting" before its first wait.
  const VpnConnectionState& service = rig.providers.vpnServiceProvider().currentState();
  // The service must still be idle with no error, and the holder must not have emitted any change.
  QCOMPARE(service.status(), VpnStatus::disconnected);
  QVERIFY(!service.errorMessage());
  QCOMPARE(changes.size(), 0);
  QCOMPARE(connection.state().status(), VpnStatus::disconnected);
}

void ProvidersTest::toggleFollowsTheHolderStatus_data() {
  QTest::addColumn<QByteArray>("daemonState");
  QTest::addColumn<VpnStatus>("status");
  QTest::addColumn<QString>("request");
  QTest::addColumn<VpnStatus>("after");
  // Connecting and connected toggle to a disconnect request; disconnecting and disconnected toggle
  // to a connect.
  QTest::newRow("connecting") << "connecting"_ba << VpnStatus::connecting << u"disconnect"_s
                              << VpnStatus::disconnected;
  QTest::newRow("connected") << "connected"_ba << VpnStatus::connected << u"disconnect"_s
                             << VpnStatus::disconnected;
  QTest::newRow("disconnecting") << "disconnecting"_ba << VpnStatus::disconnecting << u"connect"_s
                                 << VpnStatus::connected;
  QTest::newRow("disconnected") << "disconnected"_ba << VpnStatus::disconnected << u"connect"_s
                                << VpnStatus::connected;
}

void ProvidersTest::toggleFollowsTheHolderStatus() {
  QFETCH(QByteArray, daemonState);
  QFETCH(VpnStatus, status);
  QFETCH(QString, request);
  QFETCH(VpnStatus, after);
  Rig rig;
  rig.link();
  test::waitFor(rig.providers.profileProvider().save(validProfile()));
  ConnectionNotifier& connection = rig.providers.connectionProvider();
  rig.sendState(daemonState.constData());
  QSignalSpy changes(&connection, &StateNotifier::stateChanged);
  // Waiting for the holder's signal makes sure the daemon's state has arrived before the toggle
  // reads it.
  QVERIFY(changes.wait());
  QCOMPARE(connection.state().status(), status);

  // The task starts but is not awaited yet, so the test can answer the request it sends.
  QCoro::Task<void> toggle = connection.toggleConnection();
  const Json sent = Json::parse(rig.daemon.nextLine().toStdString());
  QCOMPARE(QString::fromStdString(sent.at("type").get<std::string>()), request);
  // Replying with the request's own id completes it, which lets the toggle finish.
  rig.daemon.sendJson({{"type", "response"}, {"id", sent.at("id")}, {"success", true}});
  test::waitFor(std::move(toggle));
  QVERIFY(waitForStatus(connection, after));
}

void ProvidersTest::clearErrorKeepsStatusAndDuration() {
  // With no default route, a connect attempt fails at once.
  Rig rig(&noDefaultRoute);
  rig.link();
  test::waitFor(rig.providers.profileProvider().save(validProfile()));
  ConnectionNotifier& connection = rig.providers.connectionProvider();
  rig.sendState("connected");
  QVERIFY(waitForStatus(connection, VpnStatus::connected));
  // Moving the fake clock 5 s after reaching connected makes the duration 5,000,000 µs on a later
  // 20 ms tick.
  rig.clock->now += 5s;
  QTRY_COMPARE(connection.state().connectionDuration(), std::chrono::microseconds(5s));
  rig.sendState("disconnecting");
  QVERIFY(waitForStatus(connection, VpnStatus::disconnecting));
  // With no default route the connect ends at once, keeping the time connected so far.
  test::waitFor(connection.toggleConnection());
  // The failed connect ends disconnected, carries an error and keeps the 5 s counted so far.
  QVERIFY(waitForStatus(connection, VpnStatus::disconnected));
  QVERIFY(connection.state().errorMessage().has_value());
  QCOMPARE(connection.state().connectionDuration(), std::chrono::microseconds(5s));

  QSignalSpy changes(&connection, &StateNotifier::stateChanged);
  connection.clearError();

  // clearError emits exactly one change and keeps the status and the duration.
  QCOMPARE(changes.size(), 1);
  QCOMPARE(connection.state().status(), VpnStatus::disconnected);
  QCOMPARE(connection.state().connectionDuration(), std::chrono::microseconds(5s));
  QVERIFY(!connection.state().errorMessage().has_value());
  // Only the holder's copy is cleared; the VPN service still holds its error.
  QVERIFY(rig.providers.vpnServiceProvider().currentState().errorMessage().has_value());
}

QTEST_GUILESS_MAIN(ProvidersTest)
#include "providers_test.moc"
