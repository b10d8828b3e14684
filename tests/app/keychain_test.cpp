/*
 * Tests the real keychain-backed credential store through StorageService. A saved profile's
 * password must land in the Secret Service keyring and in no settings file, load back in a fresh
 * service, and vanish on delete. A locked keyring must make the save throw without writing a
 * plain-text copy anywhere. Each test builds a new StorageService over a KeychainCredentialStore
 * and an INI file inside dir_, so a second makeStorage call acts as a later run of the app.
 * TARNWICK_PRIVATE_KEYRING gates every test, and its value picks which of the two keyring tests
 * runs.
 */
#include <qcoro/qcorotask.h>

#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/errors.h"
#include "services/keychain_credential_store.h"
#include "services/storage_service.h"
#include "wait_for.h"

using tarnwick::KeychainCredentialStore;
using tarnwick::SsProfile;
using tarnwick::StorageService;

namespace {

// Mixes a space, double quotes, a backslash and non-ASCII text, so any lost escaping or encoding
// shows up as a mismatch. Its leading "Xq7" is the marker the file scans search for.
const QString kPassword = QStringLiteral(R"(Xq7 "quoted" back\slash wörd 密码)");

SsProfile sampleProfile() {
  return SsProfile(QStringLiteral("vpn.example.com"), 8388, kPassword,
                   QStringLiteral("AES-256-CFB"), QStringLiteral("user@example.com"));
}

/// Looks the entry up with the Secret Service's own command-line client.
std::optional<QString> keyringEntry() {
  QProcess lookup;
  lookup.start(
      QStringLiteral("secret-tool"),
      {QStringLiteral("lookup"), QStringLiteral("server"), KeychainCredentialStore::kService,
       QStringLiteral("user"), KeychainCredentialStore::kKey});
  // A timeout, a failed start and a non-zero exit all yield std::nullopt, so an absent entry
  // compares equal to std::nullopt after a delete.
  if (!lookup.waitForFinished(30'000) || lookup.exitCode() != 0) return std::nullopt;
  // Compared whole against kPassword, so the client's output must be exactly the password's UTF-8
  // bytes.
  return QString::fromUtf8(lookup.readAllStandardOutput());
}

/// Every file under `root` whose bytes hold `needle`.
QStringList filesContaining(const QString& root, const QByteArray& needle) {
  QStringList found;
  // Hidden files and every subdirectory are scanned, so a copy inside a dot-directory is still
  // found.
  QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    // Files that cannot be opened are skipped rather than failing the scan.
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) {
      found << file.fileName();
    }
  }
  return found;
}

}  // namespace

/// Runs against a real keychain; meant to be started by with-private-keyring, which gives
/// it a keyring and a home directory of its own.
class KeychainTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void storesThePasswordInTheKeyring();
  void lockedKeyringRefusesWithoutFallback();

 private:
  std::unique_ptr<StorageService> makeStorage() const;

  // The settings directory sits under the home directory and is removed when the test object is
  // destroyed.
  QTemporaryDir dir_{QDir::homePath() + QStringLiteral("/prefs-XXXXXX")};
};

void KeychainTest::initTestCase() {
  if (qEnvironmentVariableIsEmpty("TARNWICK_PRIVATE_KEYRING")) {
    QSKIP("needs with-private-keyring: it must not touch the user's own keychain");
  }
  QVERIFY(dir_.isValid());
}

std::unique_ptr<StorageService> KeychainTest::makeStorage() const {
  return std::make_unique<StorageService>(std::make_unique<KeychainCredentialStore>(),
                                          [path = dir_.filePath(QStringLiteral("prefs.ini"))] {
                                            return std::make_unique<QSettings>(
                                                path, QSettings::IniFormat);
                                          });
}

void KeychainTest::storesThePasswordInTheKeyring() {
  if (qgetenv("TARNWICK_PRIVATE_KEYRING") != "unlocked") QSKIP("runs only with an open keyring");

  test::waitFor(makeStorage()->saveProfile(sampleProfile()));

  QCOMPARE(keyringEntry(), kPassword);
  // Only the settings directory is scanned here; the marker must appear in no file inside it.
  QCOMPARE(filesContaining(dir_.path(), "Xq7"), QStringList());
  // A second service acts as the next start of the app, so the password must come back from the
  // keyring and not from memory.
  auto nextRun = makeStorage();
  const auto loaded = test::waitFor(nextRun->loadProfile());
  QVERIFY(loaded.has_value());
  QCOMPARE(loaded->password(), kPassword);
  QCOMPARE(loaded->serverIp(), sampleProfile().serverIp());

  test::waitFor(nextRun->deleteProfile());

  // After the delete, the entry must be gone for the keyring's own client, for a fresh store and
  // for a fresh service.
  QCOMPARE(keyringEntry(), std::nullopt);
  QVERIFY(!test::waitFor(KeychainCredentialStore().readPassword()).has_value());
  QVERIFY(!test::waitFor(makeStorage()->loadProfile()).has_value());
}

void KeychainTest::lockedKeyringRefusesWithoutFallback() {
  if (qgetenv("TARNWICK_PRIVATE_KEYRING") != "locked") QSKIP("runs only with a locked keyring");
  auto storage = makeStorage();

  // The locked keyring must surface as SystemError from the save itself.
  QVERIFY_THROWS_EXCEPTION(tarnwick::SystemError,
                           test::waitFor(storage->saveProfile(sampleProfile())));

  // The failed save must also leave no profile entry in the settings.
  QVERIFY(!storage->prefs().contains(QStringLiteral("ss_profile")));
  // No plain-text fallback anywhere in the home directory.
  QCOMPARE(filesContaining(QDir::homePath(), "Xq7"), QStringList());
  // Also scanning for the entry's key name catches a fallback file that keeps the password under
  // that name.
  QCOMPARE(filesContaining(QDir::homePath(), KeychainCredentialStore::kKey.toUtf8()),
           QStringList());
}

QTEST_GUILESS_MAIN(KeychainTest)
#include "keychain_test.moc"
