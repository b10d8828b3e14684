/*
 * Drives the settings panel as a user would, over a DialogRig that init rebuilds for each test
 * function, giving a fresh main window, providers and storage. openPanel parents a new panel to
 * the rig window and moves a RecordingUrlOpener into it, keeping only a raw pointer in opener_. It
 * then waits until the panel is exposed. Tests click named rows and buttons, then check
 * visibility, the stored profile, the recorded addresses and the installer log. cleanup deletes
 * any panels still under the window before dropping the rig, so no panel outlives the providers it
 * was built with.
 */
#include "screens/settings_panel.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QtTest>
#include <memory>

#include "core/l10n.h"
#include "core/operator_urls.h"
#include "core/theme/icon_font.h"
#include "dialog_rig.h"
#include "log_capture.h"
#include "recording_url_opener.h"
#include "screenshot.h"
#include "wait_for.h"

using namespace Qt::Literals::StringLiterals;
using namespace tarnwick;

namespace {

// A profile with every field filled in, which the panel is expected to treat as valid and so show
// the delete row for.
SsProfile validProfile() {
  return SsProfile(u"vpn.example"_s, 8388, u"pw"_s, u"AES-256-CFB"_s, u"me@example.com"_s);
}

// The same profile as validProfile but with an empty server address; the delete-row test expects
// the panel to treat it like no profile at all.
SsProfile profileWithoutServer() {
  return SsProfile(QString(), 8388, u"pw"_s, u"AES-256-CFB"_s, u"me@example.com"_s);
}

// Searches all descendants of the panel by object name, not only its direct children.
PanelRow* row(QWidget* panel, const QString& name) {
  return panel->findChild<PanelRow*>(name);
}

// Paired by index with the translation keys in textsFollowTheLanguageAndTheVersionLineDoesNot, so
// the two lists must keep the same order.
const QStringList kRows{u"deleteRow"_s, u"websiteRow"_s, u"contactRow"_s, u"uninstallRow"_s};

}  // namespace

class SettingsPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void deleteRowOnlyWithAValidProfile_data();
  void deleteRowOnlyWithAValidProfile();
  void deleteClosesAtOnceAndTheProfileGoes();
  void webPagesOpenAndThePanelStays_data();
  void webPagesOpenAndThePanelStays();
  void cancelledUninstallClosesWithoutAMessage_data();
  void cancelledUninstallClosesWithoutAMessage();
  void textsFollowTheLanguageAndTheVersionLineDoesNot_data();
  void textsFollowTheLanguageAndTheVersionLineDoesNot();
  void closesByItsButtonAndByAClickOutside_data();
  void closesByItsButtonAndByAClickOutside();
  void atMost380PixelsWide();
  void screenshots();

 private:
  SettingsPanel* openPanel();
  void storeProfile(const SsProfile& profile);

  // Made once in initTestCase and lent to every rig, so the certificates are generated only once
  // per run.
  std::unique_ptr<TestCertificates> certificates_;
  // Built before each test function and destroyed after it, so stored profiles, locale and theme
  // never carry over from one row to the next.
  std::unique_ptr<DialogRig> rig_;
  // Points into the opener that the latest openPanel moved into its panel; it dangles once that
  // panel is deleted, so use it only while the panel lives.
  RecordingUrlOpener* opener_ = nullptr;
};

void SettingsPanelTest::initTestCase() {
  // Icons on the panel are glyphs from this font, and atMost380PixelsWide checks them against it,
  // so a failed load stops the whole run here.
  QVERIFY(loadIconFont());
  certificates_ = std::make_unique<TestCertificates>();
  QVERIFY2(certificates_->isValid(), "openssl could not make the test certificates");
}

void SettingsPanelTest::init() {
  rig_ = std::make_unique<DialogRig>(*certificates_);
  // Every test opens the panel over the main window, so the window must already be on screen.
  QVERIFY(rig_->shown());
}

void SettingsPanelTest::cleanup() {
  // Panels are children of the window; deleting them before resetting the rig means none is alive
  // when the providers they hold references to are destroyed.
  for (auto* panel : rig_->window.findChildren<SettingsPanel*>()) delete panel;
  rig_.reset();
}

// Returns null instead of failing when the panel never gets exposed, so every caller must QVERIFY
// the result. The opener's address is taken before the move because the panel then owns it.
SettingsPanel* SettingsPanelTest::openPanel() {
  auto opener = std::make_unique<RecordingUrlOpener>();
  opener_ = opener.get();
  auto* panel = new SettingsPanel(rig_->providers, &rig_->window, std::move(opener));
  panel->open();
  if (!QTest::qWaitForWindowExposed(panel)) return nullptr;
  return panel;
}

void SettingsPanelTest::storeProfile(const SsProfile& profile) {
  // Saves through the profile notifier rather than the storage directly, so the notifier's state
  // changes too. It blocks until the save completes, so a panel opened afterwards sees the new
  // profile.
  test::waitFor(rig_->providers.profileProvider().save(profile));
}

// Three starting states: nothing stored, a profile without a server, and a complete profile; only
// the last makes the delete row visible.
void SettingsPanelTest::deleteRowOnlyWithAValidProfile_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("deletable");
  QTest::newRow("no profile") << u"none"_s << false;
  QTest::newRow("incomplete profile") << u"incomplete"_s << false;
  QTest::newRow("valid profile") << u"valid"_s << true;
}

void SettingsPanelTest::deleteRowOnlyWithAValidProfile() {
  QFETCH(QString, stored);
  QFETCH(bool, deletable);
  if (stored == u"valid"_s) storeProfile(validProfile());
  if (stored == u"incomplete"_s) storeProfile(profileWithoutServer());
  SettingsPanel* panel = openPanel();
  QVERIFY(panel);

  // Only the delete row depends on the profile; the other three rows and the version line show in
  // every case.
  QCOMPARE(row(panel, u"deleteRow"_s)->isVisible(), deletable);
  for (const QString& name : {u"websiteRow"_s, u"contactRow"_s, u"uninstallRow"_s}) {
    QVERIFY2(row(panel, name)->isVisible(), qPrintable(name));
  }
  QVERIFY(panel->findChild<QLabel*>(u"versionLine"_s)->isVisible());

  // While open it follows the profile: one that goes takes the row with it, and a
  // valid one brings it.
  ProfileNotifier& profiles = rig_->providers.profileProvider();
  // Flips the stored state while the panel stays open: the valid profile is deleted, or a valid
  // one replaces none or the incomplete one. The delete row's visibility must then flip as well.
  if (deletable) {
    test::waitFor(profiles.deleteProfile());
  } else {
    storeProfile(validProfile());
  }
  QCOMPARE(row(panel, u"deleteRow"_s)->isVisible(), !deletable);
}

void SettingsPanelTest::deleteClosesAtOnceAndTheProfileGoes() {
  storeProfile(validProfile());
  // An e-mail is saved as well, so the end of the test can show that deleting the profile leaves
  // it in place.
  test::waitFor(rig_->providers.storageProvider().saveEmail(u"me@example.com"_s));
  // A QPointer because the click may delete the panel, which turns it null instead of leaving a
  // dangling pointer.
  QPointer<SettingsPanel> panel = openPanel();
  QVERIFY(panel);

  QTest::mouseClick(row(panel, u"deleteRow"_s), Qt::LeftButton);
  // Checked straight after the click with no wait: the panel is hidden or gone at once, even
  // though the deletion itself finishes later.
  QVERIFY(panel.isNull() || !panel->isVisible());

  ProfileNotifier& profiles = rig_->providers.profileProvider();
  // Waits for the notifier to report no profile, then checks that both the settings key and the
  // keychain password are gone while ss_email is kept.
  QVERIFY(QTest::qWaitFor([&] { return !profiles.state().has_value(); }));
  QVERIFY(!rig_->storage.stored(u"ss_profile"_s).isValid());
  QVERIFY(!rig_->storage.keychain.password);
  QCOMPARE(rig_->storage.stored(u"ss_email"_s).toString(), u"me@example.com"_s);
}

void SettingsPanelTest::webPagesOpenAndThePanelStays_data() {
  QTest::addColumn<QString>("rowName");
  QTest::addColumn<QString>("address");
  // Both rows share the address fixed at build time; the contact page is that address with
  // /contact/ appended.
  const QString site = QStringLiteral(TARNWICK_WEBSITE_URL);
  QTest::newRow("web site") << u"websiteRow"_s << site;
  QTest::newRow("contact") << u"contactRow"_s << site + u"/contact/"_s;
}

void SettingsPanelTest::webPagesOpenAndThePanelStays() {
  QFETCH(QString, rowName);
  QFETCH(QString, address);
  SettingsPanel* panel = openPanel();
  QVERIFY(panel);
  opener_->opens = false;  // no browser: nothing visible happens either way

  QTest::mouseClick(row(panel, rowName), Qt::LeftButton);

  // Exactly one recorded address for one click, so opening twice or opening the wrong page both
  // fail.
  QCOMPARE(opener_->opened, QList<QUrl>{QUrl(address)});
  QVERIFY(panel->isVisible());
}

void SettingsPanelTest::cancelledUninstallClosesWithoutAMessage_data() {
  // Whether the close button is clicked while the uninstall is still running; in both rows the
  // panel must end up deleted and nothing else may be shown.
  QTest::addColumn<bool>("closedMeanwhile");
  QTest::newRow("panel left open") << false;
  QTest::newRow("panel closed during the uninstall") << true;
}

void SettingsPanelTest::cancelledUninstallClosesWithoutAMessage() {
  QFETCH(bool, closedMeanwhile);
  // The directory is handed to the simulated tools through TARNWICK_SIM_DIR. It holds the empty
  // osascript-cancel file created here and, afterwards, the calls file the test reads.
  QTemporaryDir sim;
  QVERIFY(QFile(sim.filePath(u"osascript-cancel"_s)).open(QIODevice::WriteOnly));
  const QByteArray path = qgetenv("PATH");
  // Puts the simulated launchd tools ahead of the existing PATH so lookups find them first; the
  // old value is kept to restore afterwards.
  qputenv("PATH", QByteArray(TARNWICK_SIM_LAUNCHD_BIN_DIR) + ':' + path);
  qputenv("TARNWICK_SIM_DIR", sim.path().toUtf8());
  // Created before the panel opens so it captures every installer log line from the click onward.
  LogCapture log;
  QPointer<SettingsPanel> panel = openPanel();
  QVERIFY(panel);

  QTest::mouseClick(row(panel, u"uninstallRow"_s), Qt::LeftButton);
  QVERIFY(panel->isVisible());  // open until the uninstall has finished
  if (closedMeanwhile) {
    QTest::mouseClick(panel->findChild<QToolButton*>(u"closeButton"_s), Qt::LeftButton);
  }
  // Allows up to 30 seconds for the installer to log its exit line, because the uninstall goes
  // through the tools found on PATH.
  QVERIFY(QTest::qWaitFor(
      [&] { return !log.startingWith(u"[Installer] Uninstall exit"_s).isEmpty(); }, 30000));
  // After the uninstall ends the panel deletes itself, whether or not the close button was clicked
  // earlier.
  QVERIFY(QTest::qWaitFor([&] { return panel.isNull(); }));
  qputenv("PATH", path);

  // Exactly one exit line, with status 1, and no second line when the panel was closed while the
  // uninstall ran.
  QCOMPARE(log.startingWith(u"[Installer] Uninstall exit"_s),
           QStringList{u"[Installer] Uninstall exit: 1"_s});
  QFile calls(sim.filePath(u"calls"_s));
  QVERIFY(calls.open(QIODevice::ReadOnly));
  // Only the start of the calls file is checked: it must begin with the osascript entry followed
  // by the launchctl bootout arguments.
  QVERIFY(
      calls.readAll().startsWith("osascript launchctl bootout system/online.tarnwick.vpn.daemon"));
  // Only the main window may remain visible, so no message or dialog was left open after the
  // cancel.
  QWidgetList shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) shown << widget;
  }
  QCOMPARE(shown, QWidgetList{&rig_->window});
}

// One row per language; each row opens the panel in another language, so the texts must change
// while the panel is open.
void SettingsPanelTest::textsFollowTheLanguageAndTheVersionLineDoesNot_data() {
  QTest::addColumn<QString>("language");
  QTest::newRow("Japanese") << u"ja"_s;
  QTest::newRow("English") << u"en"_s;
  QTest::newRow("Chinese") << u"zh"_s;
}

void SettingsPanelTest::textsFollowTheLanguageAndTheVersionLineDoesNot() {
  QFETCH(QString, language);
  storeProfile(validProfile());
  LocaleNotifier& locale = rig_->providers.localeProvider();
  // Opens in Japanese, or in English when the target is Japanese, so the later switch is always a
  // real change. For example, with target en the panel opens in ja and is then switched to en.
  test::waitFor(locale.setLocale(language == u"ja"_s ? u"en"_s : u"ja"_s));
  SettingsPanel* panel = openPanel();
  QVERIFY(panel);

  test::waitFor(locale.setLocale(language));

  QCOMPARE(panel->findChild<QLabel*>(u"title"_s)->text(), t(u"settings", language));
  const QStringList keys{u"deleteProfile"_s, u"website"_s, u"contact"_s, u"uninstallService"_s};
  for (qsizetype i = 0; i < kRows.size(); ++i) {
    QCOMPARE(row(panel, kRows[i])->text(), t(keys[i], language));
  }
  // The version line is compared with one fixed string in every language, so it must not be
  // translated.
  QCOMPARE(panel->findChild<QLabel*>(u"versionLine"_s)->text(), u"Tarnwick VPN v1.0.0 (macOS)"_s);
}

void SettingsPanelTest::closesByItsButtonAndByAClickOutside_data() {
  QTest::addColumn<bool>("outside");
  QTest::newRow("close button") << false;
  QTest::newRow("click outside") << true;
}

void SettingsPanelTest::closesByItsButtonAndByAClickOutside() {
  QFETCH(bool, outside);
  storeProfile(validProfile());
  QPointer<SettingsPanel> panel = openPanel();
  QVERIFY(panel);
  // A click inside the card, 4 px from its corner, must leave the panel open; only clicks outside
  // the card close it.
  QTest::mouseClick(panel->card(), Qt::LeftButton, {}, QPoint(4, 4));
  QVERIFY(panel->isVisible());

  if (outside) {
    // Clicks the panel itself 5 px from its left and bottom edges, outside the card.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, panel->height() - 5));
  } else {
    QTest::mouseClick(panel->findChild<QToolButton*>(u"closeButton"_s), Qt::LeftButton);
  }
  // Both ways of closing delete the panel, not just hide it.
  QVERIFY(QTest::qWaitFor([&] { return panel.isNull(); }));
  // Closing does nothing else.
  QVERIFY(rig_->providers.profileProvider().state());
}

void SettingsPanelTest::atMost380PixelsWide() {
  // The window is far wider than 380, so the card must stop at 380 rather than fill the width.
  rig_->window.resize(900, 700);
  SettingsPanel* panel = openPanel();
  QVERIFY(panel);
  QCOMPARE(panel->card()->width(), 380);
  // Each icon on the panel must exist in the icon font at 24 px; a missing glyph fails with its
  // code point in hex.
  const QFontMetrics icons(iconFont(24));
  for (const char16_t icon : {Icon::settings, Icon::deleteOutline, Icon::language,
                              Icon::mailOutline, Icon::deleteForever}) {
    QVERIFY2(icons.inFontUcs4(icon), qPrintable(QString::number(icon, 16)));
  }
}

// For each theme, saves one image with the panel in Japanese, English and Chinese side by side.
// Dark is entered by a single toggle after the light pass.
void SettingsPanelTest::screenshots() {
  storeProfile(validProfile());
  rig_->window.resize(420, 680);
  for (const QString& theme : {u"light"_s, u"dark"_s}) {
    if (theme == u"dark"_s) QVERIFY(rig_->toggleTheme());
    QList<QImage> shots;
    for (const QString& language : {u"ja"_s, u"en"_s, u"zh"_s}) {
      test::waitFor(rig_->providers.localeProvider().setLocale(language));
      QPointer<SettingsPanel> panel = openPanel();
      QVERIFY(panel);
      shots << test::shotOf(rig_->window, *panel);
      // Deleted before the next language so that each shot contains only one panel.
      delete panel;
    }
    QVERIFY(test::sideBySide(shots).save(test::screenshotPath(u"settings-"_s + theme)));
  }
}

QTEST_MAIN(SettingsPanelTest)
#include "settings_panel_test.moc"
