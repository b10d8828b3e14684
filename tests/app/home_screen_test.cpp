/*
 * Widget tests for the home screen, each built on a Rig: the app window over providers backed by a
 * temporary store and a FakeDaemon, already connected and marked ready. A test moves the tunnel by
 * writing stateChanged events through the daemon socket. It then checks labels, colours, cursors,
 * animation clocks, paint counts and the request a click writes back, saving screenshots as it
 * goes. Data-driven cases cover each status with and without a profile, duration formatting and
 * the language marks.
 */
#include "screens/home_screen.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QToolButton>
#include <memory>

#include "core/l10n.h"
#include "core/theme/app_theme.h"
#include "core/theme/cross_fade.h"
#include "core/theme/icon_font.h"
#include "fake_daemon.h"
#include "log_capture.h"
#include "providers/providers.h"
#include "screens/import_dialog.h"
#include "screens/settings_panel.h"
#include "screenshot.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "wait_for.h"

using namespace tarnwick;

// Lets VpnStatus be stored in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(tarnwick::VpnStatus)
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Given to the VPN service as its default-route source, so the route lookup always gets this fixed
// text.
QCoro::Task<QString> wifiDefaultRoute() {
  co_return u"   route to: default\n    gateway: 192.168.1.1\n  interface: en0\n"_s;
}

// Only the host varies between calls; longHostEndsInAnEllipsis passes a long one.
SsProfile validProfile(QString host = u"203.0.113.7"_s) {
  return SsProfile(std::move(host), 8388, u"pw"_s, u"chacha20-IETF-poly1305"_s, u"a@b.c"_s);
}

// Strips the enum prefix from the text form, for example "VpnStatus.connected" becomes
// "connected"; that short name is both the daemon's vpn_state value and the translation key.
QString nameOf(VpnStatus status) {
  return textForm(status).mid(QStringLiteral("VpnStatus.").size());
}

/// The app's window over a registry with a temporary store and a fake daemon, linked as
/// the service gate leaves it, showing the home screen.
struct Rig {
  // Members are built in declaration order, so fixture and daemon exist before providers reads
  // daemon.options(). The service link is connected and marked ready before the window is created,
  // so the app opens straight on the home screen. A failed QVERIFY returns from the constructor
  // early, which leaves home and button null.
  Rig()
      : providers({.makeStorage = [this] { return fixture.makeStorage(); },
                   .serviceIpc = daemon.options(),
                   .vpnService = {.defaultRoute = &wifiDefaultRoute}}) {
    // QCoro::waitFor spins the event loop until the connect task finishes.
    QVERIFY(QCoro::waitFor(providers.serviceIpcProvider().connect()));
    QVERIFY(daemon.waitForClient());
    providers.serviceReadyProvider().setState(true);
    root = std::make_unique<TarnwickDesktopApp>(providers);
    root->resize(420, 680);
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    home = root->findChild<HomeScreen*>(u"homeScreen"_s);
    QVERIFY(home != nullptr);
    button = home->findChild<ConnectButton*>(u"connectButton"_s);
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return home->findChild<T*>(name);
  }
  // isVisibleTo(home) judges visibility relative to the home screen, ignoring whether the
  // top-level window is shown.
  bool shown(const QString& name) const { return find(name)->isVisibleTo(home); }
  VpnStatus status() { return providers.connectionProvider().state().status(); }

  void saveProfile(SsProfile profile) {
    test::waitFor(providers.profileProvider().save(std::move(profile)));
  }
  /// Moves the tunnel to `status` as the daemon's events would.
  bool reach(VpnStatus status, const char* reason = nullptr) {
    // For example, reach(connected) sends {"type":"stateChanged","vpn_state":"connected"}; a
    // reason, when given, is added and shows up as the error text. It returns false if the
    // provider has not reported the status within 5 seconds.
    Json event{{"type", "stateChanged"}, {"vpn_state", nameOf(status).toStdString()}};
    if (reason) event["reason"] = reason;
    daemon.sendJson(event);
    return QTest::qWaitFor([&] { return this->status() == status; }, 5000);
  }
  /// The "type" of the next request the screen sent to the daemon.
  QString nextRequestType() {
    // A timed-out read gives an empty line and so an empty type; a line with no "type" field also
    // gives an empty string.
    const QByteArray line = daemon.nextLine();
    return line.isEmpty()
               ? QString()
               : QString::fromStdString(Json::parse(line.toStdString()).value("type", ""));
  }

  // Declaration order matters: fixture and daemon are used while providers is built, and root,
  // declared after providers, is destroyed before it.
  StorageFixture fixture;
  FakeDaemon daemon;
  LogCapture log;
  Providers providers;
  std::unique_ptr<TarnwickDesktopApp> root;
  HomeScreen* home = nullptr;
  ConnectButton* button = nullptr;
};

/// The colour drawn a little inside the disc's top-left edge, away from the power icon.
QColor discColour(ConnectButton& button) {
  // The sample point is in logical pixels scaled to the image, so at a device pixel ratio of 2 it
  // reads image pixel (100, 100).
  const QImage image = button.grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(QPoint(qRound(50 * ratio), qRound(50 * ratio)));
}

// Compares red, green and blue separately and ignores alpha; with the default tolerance,
// (100,200,50) against (120,190,60) differs by 20, 10 and 10, so it counts as near.
bool near(QColor a, QColor b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QString ratioSuffix(QWidget& widget) {
  const qreal ratio = widget.devicePixelRatioF();
  // Gives an empty suffix at ratio 1, "@2x" at 2 and "@1.5x" at 1.5, so screenshots taken at
  // different scales get different names.
  return ratio == 1 ? QString() : u'@' + QString::number(ratio) + u'x';
}

QColor textColour(QWidget* label) {
  // Polishing first applies the style, so the palette read next holds the colour actually used.
  label->ensurePolished();
  return label->palette().color(QPalette::WindowText);
}

}  // namespace

class HomeScreenTest : public QObject {
  Q_OBJECT

 private slots:
  // Loaded once for all tests; the glyph checks in titleBarThemeButton depend on the icon font.
  void initTestCase() { QVERIFY(loadIconFont()); }

  void eachStatusWithAndWithoutProfile_data();
  void eachStatusWithAndWithoutProfile();
  void clocksFollowTheStatus();
  void animationAndTicksRepaintOnlyWhatChanged();
  void errorBoxClosesThroughClearError();
  void deletingTheProfileWhileConnected();
  void durationFormatting_data();
  void durationFormatting();
  void longHostEndsInAnEllipsis();
  void titleBarThemeButton();
  void titleBarLanguageMarks_data();
  void titleBarLanguageMarks();
  void languageSwitchRedrawsTexts();
  void keyboardReachesAndPressesTheConnectButton();
  void theTwoButtonsOpenTheirDialogs();
};

void HomeScreenTest::eachStatusWithAndWithoutProfile_data() {
  QTest::addColumn<VpnStatus>("status");
  QTest::addColumn<bool>("profile");
  QTest::addColumn<QRgb>("colour");
  QTest::addColumn<QString>("hint");
  // The request column is read against the button's behaviour: while connecting, a click asks for
  // a disconnect, and while disconnecting, it asks for a connect.
  QTest::addColumn<QString>("request");  // what a click sends; empty: nothing
  const QRgb violet = StateColors::accentViolet, grey = StateColors::mutedGrey,
             orange = StateColors::busyOrange, green = StateColors::connectedGreen;
  QTest::newRow("disconnected") << VpnStatus::disconnected << true << violet << u"tapConnect"_s
                                << u"connect"_s;
  QTest::newRow("disconnected, no profile")
      << VpnStatus::disconnected << false << grey << u"noProfile"_s << QString();
  QTest::newRow("connecting") << VpnStatus::connecting << true << orange << u"tapConnect"_s
                              << u"disconnect"_s;
  QTest::newRow("connecting, no profile")
      << VpnStatus::connecting << false << orange << u"noProfile"_s << QString();
  QTest::newRow("connected") << VpnStatus::connected << true << green << u"tapDisconnect"_s
                             << u"disconnect"_s;
  QTest::newRow("connected, no profile")
      << VpnStatus::connected << false << green << u"tapDisconnect"_s << QString();
  QTest::newRow("disconnecting") << VpnStatus::disconnecting << true << orange << u"tapConnect"_s
                                 << u"connect"_s;
  QTest::newRow("disconnecting, no profile")
      << VpnStatus::disconnecting << false << orange << u"noProfile"_s << QString();
}

void HomeScreenTest::eachStatusWithAndWithoutProfile() {
  QFETCH(VpnStatus, status);
  QFETCH(bool, profile);
  QFETCH(QRgb, colour);
  QFETCH(QString, hint);
  QFETCH(QString, request);
  Rig rig;
  if (profile) rig.saveProfile(validProfile());
  // Disconnected is the rig's starting status, so no event is needed for it.
  if (status != VpnStatus::disconnected) QVERIFY(rig.reach(status));
  const QColor expected = QColor::fromRgba(colour);

  QCOMPARE(rig.button->color(), expected);
  // Checks both the colour property and the rendered disc, printing the pixel actually drawn when
  // they differ.
  QVERIFY2(near(discColour(*rig.button), expected), qPrintable(discColour(*rig.button).name()));
  auto* statusText = rig.find<QLabel>(u"statusText"_s);
  // The expected texts are the ja translations, the language the rig's screen is expected to show.
  QCOMPARE(statusText->text(), t(nameOf(status), u"ja"_s));
  const QColor onSurface = AppTheme::light().colorScheme.onSurface;
  // Only the disconnected status text takes the theme's onSurface colour; every other status uses
  // its state colour.
  QCOMPARE(textColour(statusText), status == VpnStatus::disconnected ? onSurface : expected);
  QCOMPARE(rig.find<QLabel>(u"hintText"_s)->text(), t(hint, u"ja"_s));
  QVERIFY(!rig.shown(u"errorBox"_s));
  QCOMPARE(rig.shown(u"durationBox"_s), status == VpnStatus::connected);
  QCOMPARE(rig.shown(u"serverBox"_s), profile);
  QCOMPARE(rig.button->cursor().shape(), profile ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // For example, connected without a profile saves "home-connected-noprofile".
  const QString shot = u"home-"_s + nameOf(status) + (profile ? u""_s : u"-noprofile"_s);
  QVERIFY(test::saveScreenshot(*rig.root, shot));

  // A toggle posts its first record before the click returns; one turn delivers it.
  QSignalSpy published(&rig.providers.vpnServiceProvider(), &VpnService::statusStream);
  QTest::mouseClick(rig.button, Qt::LeftButton);
  QCoreApplication::processEvents();
  // One published record per click that sends a request, none otherwise; the daemon must then have
  // received a request of the expected type.
  QCOMPARE(published.size(), request.isEmpty() ? 0 : 1);
  if (!request.isEmpty()) QCOMPARE(rig.nextRequestType(), request);
}

// Rotation runs only while connecting and the pulse only while connected; on disconnecting, both
// stop and return to 0.
void HomeScreenTest::clocksFollowTheStatus() {
  Rig rig;
  rig.saveProfile(validProfile());
  const QVariantAnimation& rotation = rig.home->rotationController();
  const QVariantAnimation& pulse = rig.home->pulseController();
  auto running = [](const QVariantAnimation& clock) {
    return clock.state() == QAbstractAnimation::Running;
  };
  QVERIFY(!running(rotation) && !running(pulse));
  QVERIFY(rig.reach(VpnStatus::connecting));
  QVERIFY(
      QTest::qWaitFor([&] { return running(rotation) && rotation.currentValue().toReal() > 0; }));
  QVERIFY(!running(pulse));
  QCOMPARE(rotation.duration(), 3000);
  QVERIFY(test::saveScreenshot(*rig.button, u"button-arcs"_s));
  QVERIFY(rig.reach(VpnStatus::connected));
  QVERIFY(QTest::qWaitFor([&] { return running(pulse) && !running(rotation); }));
  // Out and back within one loop: 140 to 156 pixels in 1.5 s, and back in 1.5 s.
  QCOMPARE(pulse.duration(), 3000);
  // Within one 3-second loop the ring must pass 150 pixels but never exceed its 156-pixel peak.
  QVERIFY(QTest::qWaitFor([&] { return rig.button->ringDiameter() > 150; }, 3000));
  QVERIFY(rig.button->ringDiameter() <= 156);
  QVERIFY(test::saveScreenshot(*rig.button, u"button-ring"_s));
  QVERIFY(rig.reach(VpnStatus::disconnected));
  QVERIFY(QTest::qWaitFor([&] { return !running(pulse) && !running(rotation); }));
  QCOMPARE(rotation.currentValue().toReal(), 0.0);
  QCOMPARE(pulse.currentValue().toReal(), 0.0);
}

/// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // Parented to the widget so it is deleted with it; returning false lets every paint event go
  // through unchanged.
  explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

void HomeScreenTest::animationAndTicksRepaintOnlyWhatChanged() {
  Rig rig;
  rig.saveProfile(validProfile());
  QVERIFY(rig.reach(VpnStatus::connected));
  QTRY_VERIFY(rig.home->pulseController().state() == QAbstractAnimation::Running);
  // Let the screen settle from the change of state before counting: the first tick. On a
  // loaded machine it may come late and show more than one second.
  const auto shownSeconds = [&] {
    // For example, "00:00:03" parses to 3 seconds.
    const QTime shown = QTime::fromString(rig.find<DurationLabel>(u"durationText"_s)->text());
    return shown.msecsSinceStartOfDay() / 1000;
  };
  QTRY_VERIFY(shownSeconds() > 0);
  const int settled = shownSeconds();
  // The counters are installed only after the screen has settled, so the repaints caused by the
  // change of state are not counted.
  const PaintCounter button(rig.button);
  const PaintCounter duration(rig.find(u"durationText"_s));
  const std::vector<QWidget*> still{rig.find(u"statusText"_s), rig.find(u"hintText"_s),
                                    rig.find(u"serverInfoValue1"_s), rig.find(u"titleBar"_s),
                                    rig.find(u"importButton"_s)};
  std::vector<std::unique_ptr<PaintCounter>> stillPaints;
  for (QWidget* widget : still) stillPaints.push_back(std::make_unique<PaintCounter>(widget));
  QElapsedTimer elapsed;
  elapsed.start();
  // Two ticks of the duration and many frames of the breathing ring.
  QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() >= settled + 2, 10000);
  QVERIFY(button.count > 10);
  // The ring moves 16 pixels in 1.5 s; the button repaints when it has moved by a device
  // pixel, not on every frame of the clock.
  const qreal devicePixelsMoved = elapsed.elapsed() / 1500.0 * 16 * rig.button->devicePixelRatioF();
  QVERIFY2(button.count <= devicePixelsMoved + 3,
           qPrintable(QString::number(button.count) + u" paints"_s));
  QVERIFY(duration.count >= 1);  // the paint of the last tick may still be pending
  // Neither the ticks nor the ring may repaint the widgets that did not change.
  for (std::size_t i = 0; i < still.size(); ++i) {
    QVERIFY2(stillPaints.at(i)->count == 0, qPrintable(still.at(i)->objectName()));
  }
}

void HomeScreenTest::errorBoxClosesThroughClearError() {
  Rig rig;
  rig.saveProfile(validProfile());
  QVERIFY(rig.reach(VpnStatus::connecting));
  // The reason in the event becomes the text of the error box.
  QVERIFY(rig.reach(VpnStatus::disconnected, "start ssconnection: exit status 1"));
  QVERIFY(rig.shown(u"errorBox"_s));
  QCOMPARE(rig.find<QLabel>(u"errorText"_s)->text(), u"start ssconnection: exit status 1"_s);
  QVERIFY(test::saveScreenshot(*rig.root, u"home-error"_s));
  QSignalSpy changes(&rig.providers.connectionProvider(), &StateNotifier::stateChanged);
  QTest::mouseClick(rig.find<QToolButton>(u"errorCloseButton"_s), Qt::LeftButton);
  // Closing the box must cause exactly one state change and leave the status disconnected.
  QCOMPARE(changes.size(), 1);
  QVERIFY(!rig.shown(u"errorBox"_s));
  QCOMPARE(rig.status(), VpnStatus::disconnected);
}

void HomeScreenTest::deletingTheProfileWhileConnected() {
  Rig rig;
  rig.saveProfile(validProfile());
  QVERIFY(rig.reach(VpnStatus::connected));
  QVERIFY(rig.shown(u"serverBox"_s));
  // With the profile gone while connected, the server box hides, but the duration stays and a
  // click sends nothing.
  test::waitFor(rig.providers.profileProvider().deleteProfile());
  QVERIFY(!rig.shown(u"serverBox"_s));
  QVERIFY(rig.shown(u"durationBox"_s));
  QCOMPARE(rig.button->cursor().shape(), Qt::ArrowCursor);
  QSignalSpy published(&rig.providers.vpnServiceProvider(), &VpnService::statusStream);
  QTest::mouseClick(rig.button, Qt::LeftButton);
  QCoreApplication::processEvents();
  QCOMPARE(published.size(), 0);
}

void HomeScreenTest::durationFormatting_data() {
  QTest::addColumn<qint64>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("zero") << qint64{0} << u"00:00:00"_s;
  QTest::newRow("hour, minutes, seconds") << qint64{3725} << u"01:02:05"_s;
  QTest::newRow("last second of a day") << qint64{86399} << u"23:59:59"_s;
  QTest::newRow("no day field") << qint64{100 * 3600} << u"100:00:00"_s;
}

void HomeScreenTest::durationFormatting() {
  QFETCH(qint64, seconds);
  QFETCH(QString, text);
  // Parts of a second are dropped, never rounded up.
  QCOMPARE(formatDuration(std::chrono::seconds(seconds) + 999ms), text);
}

void HomeScreenTest::longHostEndsInAnEllipsis() {
  Rig rig;
  rig.saveProfile(validProfile(u"a-very-long-host-name-that-does-not-fit.example-operator.net"_s));
  auto* host = rig.find<ElidedLabel>(u"serverInfoValue1"_s);
  // The long host is cut and ends in an ellipsis, while the cipher fits and is shown whole.
  QVERIFY(host->shownText().endsWith(u"…"_s));
  QVERIFY(host->shownText().size() < host->text().size());
  QCOMPARE(rig.find<ElidedLabel>(u"serverInfoValue3"_s)->shownText(), u"chacha20-IETF-poly1305"_s);
  QVERIFY(test::saveScreenshot(*rig.root, u"home-long-host"_s));
}

void HomeScreenTest::titleBarThemeButton() {
  Rig rig;
  auto* theme = rig.find<QToolButton>(u"themeButton"_s);
  // The tooltip and glyph name the theme that a click switches to, not the current one.
  QCOMPARE(theme->toolTip(), u"Dark"_s);
  QCOMPARE(theme->property("glyph").toInt(), int{Icon::darkMode});
  QTest::mouseClick(theme, Qt::LeftButton);
  QCOMPARE(rig.providers.themeModeProvider().state(), ThemeMode::dark);
  QCOMPARE(theme->toolTip(), u"Light"_s);
  QCOMPARE(theme->property("glyph").toInt(), int{Icon::lightMode});
  // The blend between the themes is over before the picture is taken.
  QTRY_VERIFY(rig.root->findChild<CrossFade*>() == nullptr);
  rig.saveProfile(validProfile());
  QVERIFY(rig.reach(VpnStatus::connected));
  // The status text follows the theme when it has no colour of its own.
  QVERIFY(rig.reach(VpnStatus::disconnected));
  QCOMPARE(textColour(rig.find(u"statusText"_s)), AppTheme::dark().colorScheme.onSurface);
  QVERIFY(test::saveScreenshot(*rig.root, u"home-disconnected-dark"_s));
  QVERIFY(rig.reach(VpnStatus::connected));
  QVERIFY(test::saveScreenshot(*rig.root, u"home-connected-dark"_s));
  QVERIFY(rig.reach(VpnStatus::connecting));
  QVERIFY(test::saveScreenshot(*rig.root, u"home-connecting-dark"_s));
}

void HomeScreenTest::titleBarLanguageMarks_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("marked");  // empty: none
  // Only these lower-case codes mark a button: "fr" marks none, and so does "EN", because the
  // match is case-sensitive.
  QTest::newRow("en") << u"en"_s << u"EN"_s;
  QTest::newRow("ja") << u"ja"_s << u"JP"_s;
  QTest::newRow("zh") << u"zh"_s << u"ZH"_s;
  QTest::newRow("unknown") << u"fr"_s << QString();
  QTest::newRow("capitals") << u"EN"_s << QString();
}

void HomeScreenTest::titleBarLanguageMarks() {
  QFETCH(QString, code);
  QFETCH(QString, marked);
  Rig rig;
  test::waitFor(rig.providers.localeProvider().setLocale(code));
  for (const QString& label : {u"JP"_s, u"EN"_s, u"ZH"_s}) {
    // Exactly the button whose label matches is selected, and none of them when marked is empty.
    QCOMPARE(rig.find<LangButton>(u"langButton"_s + label)->isSelected(), label == marked);
  }
}

void HomeScreenTest::languageSwitchRedrawsTexts() {
  Rig rig;
  rig.saveProfile(validProfile());
  QVERIFY(rig.reach(VpnStatus::connecting));
  QVERIFY(rig.reach(VpnStatus::disconnected, "boom"));
  // Pairs each button label with its locale code; JP maps to ja.
  const std::vector<std::pair<QString, QString>> languages{
      {u"EN"_s, u"en"_s}, {u"ZH"_s, u"zh"_s}, {u"JP"_s, u"ja"_s}};
  for (const auto& [label, code] : languages) {
    QTest::mouseClick(rig.find<LangButton>(u"langButton"_s + label), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return rig.providers.localeProvider().state() == code; }));
    QCOMPARE(rig.find<QLabel>(u"statusText"_s)->text(), t(u"disconnected"_s, code));
    QCOMPARE(rig.find<QLabel>(u"hintText"_s)->text(), t(u"tapConnect"_s, code));
    QCOMPARE(rig.find<QPushButton>(u"importButton"_s)->text(), t(u"import_"_s, code));
    QCOMPARE(rig.find<QPushButton>(u"settingsButton"_s)->text(), t(u"settings"_s, code));
    // The error text and the header are not translated, so they stay the same in every language.
    QCOMPARE(rig.find<QLabel>(u"errorText"_s)->text(), u"boom"_s);
    QCOMPARE(rig.find<QLabel>(u"homeHeader"_s)->text(), u"Tarnwick VPN"_s);
    // The button's accessible name follows the hint text's translation.
    QCOMPARE(rig.button->accessibleName(), t(u"tapConnect"_s, code));
    QVERIFY(rig.find<LangButton>(u"langButton"_s + label)->isSelected());
    QVERIFY(test::saveScreenshot(*rig.root, u"home-error-"_s + code));
  }
}

void HomeScreenTest::keyboardReachesAndPressesTheConnectButton() {
  Rig rig;
  rig.saveProfile(validProfile());
  rig.root->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(rig.root.get()));
  // Tabs from the focused widget, or from the window when nothing has focus, stopping once the
  // button has focus or after 12 presses.
  for (int presses = 0; presses < 12 && !rig.button->hasFocus(); ++presses) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : rig.root.get(),
                    Qt::Key_Tab);
  }
  QVERIFY(rig.button->hasFocus());
  QVERIFY(test::saveScreenshot(*rig.root, u"home-focus"_s));
  // Space presses the focused button, which must send a connect request; Return on the settings
  // button must emit settingsRequested.
  QTest::keyClick(rig.button, Qt::Key_Space);
  QCOMPARE(rig.nextRequestType(), u"connect"_s);
  QSignalSpy settings(rig.home, &HomeScreen::settingsRequested);
  QTest::keyClick(rig.find<QPushButton>(u"settingsButton"_s), Qt::Key_Return);
  QTRY_COMPARE(settings.size(), 1);
}

void HomeScreenTest::theTwoButtonsOpenTheirDialogs() {
  Rig rig;
  QTest::mouseClick(rig.find<QPushButton>(u"importButton"_s), Qt::LeftButton);
  QTRY_VERIFY(rig.root->findChild<ImportDialog*>() != nullptr);
  auto* import = rig.root->findChild<ImportDialog*>();
  QTRY_VERIFY(import->isVisible());
  // shotOf captures the dialog over the window, and the scale suffix keeps high-density shots
  // apart.
  QVERIFY(test::shotOf(*rig.root, *import)
              .save(test::screenshotPath(u"home-import-dialog"_s + ratioSuffix(*rig.root))));
  import->reject();
  // The dialog must leave the window's children once rejected, not just be hidden.
  QTRY_VERIFY(rig.root->findChild<ImportDialog*>() == nullptr);

  QTest::mouseClick(rig.find<QPushButton>(u"settingsButton"_s), Qt::LeftButton);
  QTRY_VERIFY(rig.root->findChild<SettingsPanel*>() != nullptr);
  auto* settings = rig.root->findChild<SettingsPanel*>();
  QTRY_VERIFY(settings->isVisible());
  QVERIFY(test::shotOf(*rig.root, *settings)
              .save(test::screenshotPath(u"home-settings-panel"_s + ratioSuffix(*rig.root))));
  settings->reject();
  QTRY_VERIFY(rig.root->findChild<SettingsPanel*>() == nullptr);
}

QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"
