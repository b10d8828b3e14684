/*
 * Checks StorageService against a StorageFixture: a temporary INI preference file plus an
 * in-memory keychain whose password, read count and failure fields the tests set and inspect
 * directly. Each makeStorage call acts as a new run over the same state, so saving with one
 * service and loading with another shows what survives a restart. Every asynchronous call is
 * awaited with test::waitFor, which also lets QVERIFY_THROWS_EXCEPTION catch the errors from
 * failing loads and saves. A saved profile is split in two: its JSON goes under ss_profile with
 * the password left empty, and the password itself goes to the keychain.
 */
#include <qcoro/qcorotask.h>

#include <QtTest>

#include "core/errors.h"
#include "storage_fixture.h"
#include "wait_for.h"

using tarnwick::FormatError;
using tarnwick::SsProfile;

namespace {

// Holds quotes, a backslash, commas and non-ASCII text, so JSON escaping and keychain storage must
// both keep it exactly. Its first three characters are later searched for in the raw file bytes.
const QString kPassword = QStringLiteral(R"(Xq7 "quoted", back\slash, wörd 密码)");

// Defaults to kPassword; passing an empty string gives the JSON form the preferences are expected
// to hold.
SsProfile sampleProfile(const QString& password = kPassword) {
  return SsProfile(QStringLiteral("vpn.example.com"), 8388, password, QStringLiteral("AES-256-CFB"),
                   QStringLiteral("a+b@example.com"));
}

// Compares field by field so that a failure names the field that differs.
void compareProfiles(const SsProfile& actual, const SsProfile& expected) {
  QCOMPARE(actual.serverIp(), expected.serverIp());
  QCOMPARE(actual.port(), expected.port());
  QCOMPARE(actual.password(), expected.password());
  QCOMPARE(actual.method(), expected.method());
  QCOMPARE(actual.email(), expected.email());
}

}  // namespace

class StorageServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void firstRunReadsDefaultsAndWritesNothing();
  void savedProfileComesBackWithoutItsPasswordInThePreferences();
  void deleteRemovesProfileAndPasswordButKeepsEmail();
  void passwordSource_data();
  void passwordSource();
  void unreadableProfileFailsAndStaysUntilReplaced_data();
  void unreadableProfileFailsAndStaysUntilReplaced();
  void lockedKeychainFailsSaveAndDeleteWithoutWriting();
  void localeAndThemeAreReadBackUnchecked();
};

// With nothing stored: no profile, no e-mail, locale ja and theme light. Reading must neither
// create the preference file nor read the keychain.
void StorageServiceTest::firstRunReadsDefaultsAndWritesNothing() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();

  QVERIFY(!test::waitFor(storage->loadProfile()).has_value());
  QVERIFY(!test::waitFor(storage->loadEmail()).has_value());
  QCOMPARE(test::waitFor(storage->loadLocale()), QStringLiteral("ja"));
  QCOMPARE(test::waitFor(storage->loadThemeMode()), QStringLiteral("light"));

  QVERIFY(!fixture.settingsWritten());
  QCOMPARE(fixture.keychain.reads, 0);
}

void StorageServiceTest::savedProfileComesBackWithoutItsPasswordInThePreferences() {
  StorageFixture fixture;
  // The saving service is discarded at once, and a fresh one does the loading, as after a restart.
  test::waitFor(fixture.makeStorage()->saveProfile(sampleProfile()));

  QCOMPARE(fixture.keychain.password, kPassword);
  QCOMPARE(fixture.stored(QStringLiteral("ss_profile")).toString(),
           sampleProfile(QString()).toJson());
  // Searches the raw file bytes, so the password must be absent from every key, not only from
  // ss_profile.
  QVERIFY(!fixture.settingsBytes().contains("Xq7"));

  const auto loaded = test::waitFor(fixture.makeStorage()->loadProfile());
  QVERIFY(loaded.has_value());
  compareProfiles(*loaded, sampleProfile());
}

void StorageServiceTest::deleteRemovesProfileAndPasswordButKeepsEmail() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  test::waitFor(storage->saveProfile(sampleProfile()));
  test::waitFor(storage->saveEmail(QStringLiteral("a+b@example.com")));

  test::waitFor(storage->deleteProfile());

  // Both the JSON key and the keychain entry go, while the separately stored e-mail is still
  // loaded by the next run.
  QVERIFY(!fixture.stored(QStringLiteral("ss_profile")).isValid());
  QVERIFY(!fixture.keychain.password.has_value());
  auto nextRun = fixture.makeStorage();
  QVERIFY(!test::waitFor(nextRun->loadProfile()).has_value());
  QCOMPARE(test::waitFor(nextRun->loadEmail()), QStringLiteral("a+b@example.com"));
}

// Columns: the password inside the stored JSON, the keychain entry if there is one, and the
// password the loaded profile must carry.
void StorageServiceTest::passwordSource_data() {
  QTest::addColumn<QString>("storedPassword");
  QTest::addColumn<std::optional<QString>>("keychainPassword");
  QTest::addColumn<QString>("expected");

  // The JSON password is empty, so the keychain entry is used.
  QTest::newRow("from the keychain")
      << QString() << std::optional(QStringLiteral("kept")) << QStringLiteral("kept");
  // Written before passwords moved to the keychain.
  QTest::newRow("older text keeps its own")
      << QStringLiteral("inline") << std::optional(QStringLiteral("kept"))
      << QStringLiteral("inline");
  // Neither source has a password: the profile still loads, with an empty password.
  QTest::newRow("no keychain entry") << QString() << std::optional<QString>() << QString();
}

void StorageServiceTest::passwordSource() {
  QFETCH(QString, storedPassword);
  QFETCH(std::optional<QString>, keychainPassword);
  QFETCH(QString, expected);
  StorageFixture fixture;
  // Written straight to the file, bypassing saveProfile, so the keychain holds only what the row
  // sets.
  fixture.store(QStringLiteral("ss_profile"), sampleProfile(storedPassword).toJson());
  fixture.keychain.password = keychainPassword;

  const auto loaded = test::waitFor(fixture.makeStorage()->loadProfile());

  QVERIFY(loaded.has_value());
  compareProfiles(*loaded, sampleProfile(expected));
}

// Three texts that must fail to load: valid JSON that is not an object, text that is not JSON, and
// an object whose port is a string.
void StorageServiceTest::unreadableProfileFailsAndStaysUntilReplaced_data() {
  QTest::addColumn<QString>("storedText");
  QTest::newRow("array") << QStringLiteral("[]");
  QTest::newRow("not JSON") << QStringLiteral("serverIp=1.2.3.4");
  QTest::newRow("port as text") << QStringLiteral(R"({"serverIp":"h","port":"8388"})");
}

void StorageServiceTest::unreadableProfileFailsAndStaysUntilReplaced() {
  QFETCH(QString, storedText);
  StorageFixture fixture;
  fixture.store(QStringLiteral("ss_profile"), storedText);
  auto storage = fixture.makeStorage();

  // Fails with a FormatError and leaves the bad text in place rather than clearing it.
  QVERIFY_THROWS_EXCEPTION(FormatError, test::waitFor(storage->loadProfile()));
  QCOMPARE(fixture.stored(QStringLiteral("ss_profile")).toString(), storedText);

  // Saving a good profile replaces the bad text, and the same service then loads it.
  test::waitFor(storage->saveProfile(sampleProfile()));
  const auto loaded = test::waitFor(storage->loadProfile());
  QVERIFY(loaded.has_value());
  compareProfiles(*loaded, sampleProfile());
}

void StorageServiceTest::lockedKeychainFailsSaveAndDeleteWithoutWriting() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  const SsProfile earlier = sampleProfile(QStringLiteral("earlier"));
  test::waitFor(storage->saveProfile(earlier));
  // The keychain is made to fail only after a good save, so there is an earlier state that must
  // survive.
  fixture.keychain.failure = QStringLiteral("The keychain is locked");

  QVERIFY_THROWS_EXCEPTION(tarnwick::SystemError,
                           test::waitFor(storage->saveProfile(sampleProfile())));
  QVERIFY_THROWS_EXCEPTION(tarnwick::SystemError, test::waitFor(storage->deleteProfile()));

  // Neither failed call wrote anything: the keychain still holds the earlier password and the file
  // still holds the earlier JSON, with no trace of kPassword.
  QCOMPARE(fixture.keychain.password, QStringLiteral("earlier"));
  QCOMPARE(fixture.stored(QStringLiteral("ss_profile")).toString(),
           sampleProfile(QString()).toJson());
  QVERIFY(!fixture.settingsBytes().contains("Xq7"));
}

// Any text saved for locale or theme comes back unchanged on the next run, even a code that is not
// a known language or an upper-case theme name.
void StorageServiceTest::localeAndThemeAreReadBackUnchecked() {
  StorageFixture fixture;
  auto storage = fixture.makeStorage();
  test::waitFor(storage->saveLocale(QStringLiteral("xx")));
  test::waitFor(storage->saveThemeMode(QStringLiteral("DARK")));

  auto nextRun = fixture.makeStorage();
  QCOMPARE(test::waitFor(nextRun->loadLocale()), QStringLiteral("xx"));
  QCOMPARE(test::waitFor(nextRun->loadThemeMode()), QStringLiteral("DARK"));
}

QTEST_GUILESS_MAIN(StorageServiceTest)
#include "storage_service_test.moc"
