/*
 * Tests the profile, locale and theme notifiers over a StorageFixture, whose in-memory keychain
 * and settings the test can inspect and break. Much of it checks order. A profile's state and its
 * stateChanged signal change only after storage has accepted the change. Locale and theme publish
 * first and store afterwards. Constructing a notifier starts a load that finishes on later
 * event-loop turns, so tests use QTRY macros or waitFor. Setting the keychain's failure text makes
 * every keychain call throw SystemError.
 */
#include <qcoro/qcorotask.h>

#include <QSignalSpy>
#include <QtTest>

#include "core/errors.h"
#include "log_capture.h"
#include "providers/locale_notifier.h"
#include "providers/profile_notifier.h"
#include "providers/theme_mode_notifier.h"
#include "storage_fixture.h"
#include "wait_for.h"

using tarnwick::LocaleNotifier;
using tarnwick::ProfileNotifier;
using tarnwick::SsProfile;
using tarnwick::ThemeMode;
using tarnwick::ThemeModeNotifier;

namespace {

SsProfile profileWithPassword(const QString& password) {
  return SsProfile(QStringLiteral("vpn.example.com"), 8388, password, QStringLiteral("AES-256-CFB"),
                   QStringLiteral("user@example.com"));
}

}  // namespace

class NotifiersTest : public QObject {
  Q_OBJECT

 private slots:
  void firstRunShowsDefaultsAndWritesNothing();
  void profileIsObservedOnlyOnceStored();
  void lockedKeychainKeepsTheOldProfile();
  void deleteForgetsProfileButNotEmail();
  void unreadableProfileIsLoggedWithoutContentAndKept();
  void lockedKeychainAtStartIsAnUnhandledError();
  void everyAssignmentNotifiesEvenOfAnEqualValue();
  void slowLoadDoesNotUndoASave();
  void themeModeReadsDarkOnlyFromExactWord_data();
  void themeModeReadsDarkOnlyFromExactWord();
  void toggleSwitchesFirstAndStoresEachChange();
  void setLocaleSwitchesBeforeStoringAndKeepsUnknownCodes();
};

void NotifiersTest::firstRunShowsDefaultsAndWritesNothing() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ProfileNotifier profile(*storage);
  LocaleNotifier locale(*storage);
  ThemeModeNotifier theme(*storage);

  // Before any load finishes, state shows the defaults: no profile, Japanese and the light theme.
  QVERIFY(!profile.state().has_value());
  QCOMPARE(locale.state(), QStringLiteral("ja"));
  QCOMPARE(theme.state(), ThemeMode::light);
  test::waitFor(profile.load());
  QVERIFY(!profile.state().has_value());
  // Loading with nothing stored must not write any settings.
  QVERIFY(!fixture.settingsWritten());
}

void NotifiersTest::profileIsObservedOnlyOnceStored() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ProfileNotifier notifier(*storage);
  bool storedWhenSeen = false;
  // The slot records storage at the moment of the signal, which proves the keychain and the
  // settings were both written before the state was published.
  connect(&notifier, &ProfileNotifier::stateChanged, this, [&] {
    storedWhenSeen = notifier.state() && fixture.keychain.password == QStringLiteral("new") &&
                     fixture.stored(QStringLiteral("ss_profile")).isValid();
  });

  test::waitFor(notifier.save(profileWithPassword(QStringLiteral("new"))));

  QVERIFY(storedWhenSeen);
  QCOMPARE(notifier.state()->password(), QStringLiteral("new"));
}

void NotifiersTest::lockedKeychainKeepsTheOldProfile() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ProfileNotifier notifier(*storage);
  test::waitFor(notifier.save(profileWithPassword(QStringLiteral("old"))));
  // From here on, every keychain call throws with this text.
  fixture.keychain.failure = QStringLiteral("User interaction is not allowed.");
  QSignalSpy changes(&notifier, &ProfileNotifier::stateChanged);

  // The save and the delete both throw; neither emits stateChanged nor replaces the state.
  QVERIFY_THROWS_EXCEPTION(
      tarnwick::SystemError,
      test::waitFor(notifier.save(profileWithPassword(QStringLiteral("new")))));
  QVERIFY_THROWS_EXCEPTION(tarnwick::SystemError, test::waitFor(notifier.deleteProfile()));

  QCOMPARE(changes.count(), 0);
  QCOMPARE(notifier.state()->password(), QStringLiteral("old"));
  // The rejected password must not reach the settings file either.
  QVERIFY(!fixture.settingsBytes().contains("new"));
}

void NotifiersTest::deleteForgetsProfileButNotEmail() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ProfileNotifier notifier(*storage);
  test::waitFor(notifier.save(profileWithPassword(QStringLiteral("pw"))));
  test::waitFor(storage->saveEmail(QStringLiteral("user@example.com")));
  bool removedWhenSeen = false;
  // Checked at signal time: the keychain entry and the stored profile must already be gone.
  connect(&notifier, &ProfileNotifier::stateChanged, this, [&] {
    removedWhenSeen =
        !fixture.keychain.password && !fixture.stored(QStringLiteral("ss_profile")).isValid();
  });

  test::waitFor(notifier.deleteProfile());

  QVERIFY(removedWhenSeen);
  QVERIFY(!notifier.state().has_value());
  // The email is stored apart from the profile and survives its deletion.
  QCOMPARE(test::waitFor(storage->loadEmail()), QStringLiteral("user@example.com"));
}

void NotifiersTest::unreadableProfileIsLoggedWithoutContentAndKept() {
  StorageFixture fixture;
  // The port is a string and the text is cut off, so the entry cannot be read. Xq7 and serverIp
  // are markers that must not appear in the log.
  const QString unreadable = QStringLiteral(R"({"serverIp":"h","port":"8388","password":"Xq7)");
  fixture.store(QStringLiteral("ss_profile"), unreadable);
  LogCapture log;
  auto storage = fixture.makeStorage();

  ProfileNotifier notifier(*storage);

  // Exactly one line is logged, and it must not echo the stored text.
  QTRY_COMPARE(log.lines.size(), 1);
  QVERIFY(!log.lines.first().contains(QStringLiteral("Xq7")));
  QVERIFY(!log.lines.first().contains(QStringLiteral("serverIp")));
  QVERIFY(!notifier.state().has_value());
  // The unreadable entry is left in place, not erased by the load.
  QCOMPARE(fixture.stored(QStringLiteral("ss_profile")).toString(), unreadable);

  test::waitFor(notifier.save(profileWithPassword(QStringLiteral("pw"))));
  // A later save still replaces it, and a fresh storage reads the new profile back.
  QCOMPARE(test::waitFor(fixture.makeStorage()->loadProfile())->password(), QStringLiteral("pw"));
}

void NotifiersTest::lockedKeychainAtStartIsAnUnhandledError() {
  StorageFixture fixture;
  // The profile is saved before the keychain breaks, so the load at construction reaches the
  // keychain and fails there.
  test::waitFor(fixture.makeStorage()->saveProfile(profileWithPassword(QStringLiteral("pw"))));
  fixture.keychain.failure = QStringLiteral("User interaction is not allowed.");
  LogCapture log;
  auto storage = fixture.makeStorage();

  ProfileNotifier notifier(*storage);

  // The whole log is one line with the "[App] Unhandled error:" prefix and the keychain's text.
  QTRY_COMPARE(
      log.lines,
      QStringList{QStringLiteral("[App] Unhandled error: User interaction is not allowed.")});
  QVERIFY(!notifier.state().has_value());
}

void NotifiersTest::everyAssignmentNotifiesEvenOfAnEqualValue() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ProfileNotifier profile(*storage);
  LocaleNotifier locale(*storage);
  test::waitFor(profile.load());
  test::waitFor(locale.load());
  QSignalSpy profileChanges(&profile, &ProfileNotifier::stateChanged);
  QSignalSpy localeChanges(&locale, &LocaleNotifier::stateChanged);

  test::waitFor(profile.save(profileWithPassword(QStringLiteral("pw"))));
  test::waitFor(profile.save(profileWithPassword(QStringLiteral("pw"))));
  // Setting ja, the value already loaded, still notifies once. Like the two equal profile saves,
  // no equality check holds the signal back.
  test::waitFor(locale.setLocale(QStringLiteral("ja")));

  QCOMPARE(profileChanges.count(), 2);
  QCOMPARE(localeChanges.count(), 1);
}

void NotifiersTest::slowLoadDoesNotUndoASave() {
  StorageFixture fixture;
  test::waitFor(fixture.makeStorage()->saveProfile(profileWithPassword(QStringLiteral("old"))));
  auto storage = fixture.makeStorage();
  const SsProfile replacement(QStringLiteral("other.example.com"), 443, QStringLiteral("new"),
                              QStringLiteral("AES-256-CFB"), QStringLiteral("user@example.com"));

  ProfileNotifier notifier(*storage);  // its load now waits for the keychain
  // The save completes while the load is still waiting on the keychain. The test then waits for
  // that read, and the state must remain the replacement, not the older stored profile.
  test::waitFor(notifier.save(replacement));
  QTRY_COMPARE(fixture.keychain.reads, 1);

  QCOMPARE(notifier.state()->serverIp(), QStringLiteral("other.example.com"));
  QCOMPARE(notifier.state()->port(), qint64{443});
}

void NotifiersTest::themeModeReadsDarkOnlyFromExactWord_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<ThemeMode>("expected");
  QTest::newRow("dark") << QStringLiteral("dark") << ThemeMode::dark;
  // Only the exact lower-case word "dark" selects the dark theme; any other stored text, including
  // case variants, reads as light.
  QTest::newRow("DARK") << QStringLiteral("DARK") << ThemeMode::light;
  QTest::newRow("Dark") << QStringLiteral("Dark") << ThemeMode::light;
  QTest::newRow("light") << QStringLiteral("light") << ThemeMode::light;
  QTest::newRow("other word") << QStringLiteral("blue") << ThemeMode::light;
}

void NotifiersTest::themeModeReadsDarkOnlyFromExactWord() {
  QFETCH(QString, stored);
  QFETCH(ThemeMode, expected);
  StorageFixture fixture;
  fixture.store(QStringLiteral("theme_mode"), stored);
  auto storage = fixture.makeStorage();

  ThemeModeNotifier notifier(*storage);

  // QTRY is needed because the load started by the constructor finishes on a later event-loop
  // turn.
  QTRY_COMPARE(notifier.state(), expected);
}

void NotifiersTest::toggleSwitchesFirstAndStoresEachChange() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  ThemeModeNotifier notifier(*storage);
  QVariant storedWhenSeen;
  // Recording storage at the signal shows the switch is published first: at the first toggle
  // nothing has been stored yet.
  connect(&notifier, &ThemeModeNotifier::stateChanged, this,
          [&] { storedWhenSeen = fixture.stored(QStringLiteral("theme_mode")); });

  test::waitFor(notifier.toggle());
  QCOMPARE(notifier.state(), ThemeMode::dark);
  QVERIFY(!storedWhenSeen.isValid());
  QCOMPARE(fixture.stored(QStringLiteral("theme_mode")), QStringLiteral("dark"));

  test::waitFor(notifier.toggle());
  QCOMPARE(notifier.state(), ThemeMode::light);
  // On the second toggle the signal still sees the previous value, dark, in storage.
  QCOMPARE(storedWhenSeen, QStringLiteral("dark"));
  QCOMPARE(fixture.stored(QStringLiteral("theme_mode")), QStringLiteral("light"));
}

void NotifiersTest::setLocaleSwitchesBeforeStoringAndKeepsUnknownCodes() {
  StorageFixture fixture;
  {
    auto storage = fixture.makeStorage();
    LocaleNotifier notifier(*storage);
    QVariant storedWhenSeen;
    connect(&notifier, &LocaleNotifier::stateChanged, this,
            [&] { storedWhenSeen = fixture.stored(QStringLiteral("locale")); });

    test::waitFor(notifier.setLocale(QStringLiteral("en")));

    QCOMPARE(notifier.state(), QStringLiteral("en"));
    // At signal time the locale has not yet been stored.
    QVERIFY(!storedWhenSeen.isValid());
    QCOMPARE(fixture.stored(QStringLiteral("locale")), QStringLiteral("en"));
  }
  // A new storage and notifier read back what was saved, as after a restart.
  auto restarted = fixture.makeStorage();
  LocaleNotifier afterRestart(*restarted);
  QTRY_COMPARE(afterRestart.state(), QStringLiteral("en"));

  // Unknown codes are kept as stored; the locale notifier does not replace xx with a fallback.
  fixture.store(QStringLiteral("locale"), QStringLiteral("xx"));
  auto unknownCode = fixture.makeStorage();
  LocaleNotifier notifier(*unknownCode);
  QTRY_COMPARE(notifier.state(), QStringLiteral("xx"));
}

QTEST_GUILESS_MAIN(NotifiersTest)
#include "notifiers_test.moc"
