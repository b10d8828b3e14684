#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ss_profile.h"
#include "services/credential_store.h"
#include "services/keychain_credential_store.h"

namespace tarnwick {

/// The user's preferences: the connection profile, the last import's e-mail address, the
/// interface language and the theme, one text per key in the per-user preference store.
/// The profile's password never goes there; it lives in the credential store.
class StorageService : public QObject {
  Q_OBJECT

 public:
  using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;

  /// The per-user preference store of the platform (native preferences on macOS).
  static std::unique_ptr<QSettings> userSettings();

  explicit StorageService(
      std::unique_ptr<CredentialStore> credentials = std::make_unique<KeychainCredentialStore>(),
      SettingsFactory settings = &StorageService::userSettings, QObject* parent = nullptr);
  ~StorageService() override;

  /// The preference store, made on first use and kept from then on.
  QSettings& prefs();

  /// None when nothing is stored. Throws FormatError for stored text that is not a
  /// profile, and the credential store's error when the password cannot be read.
  QCoro::Task<std::optional<SsProfile>> loadProfile();
  /// Stores the password first: when the credential store refuses it, nothing changes.
  QCoro::Task<void> saveProfile(SsProfile profile);
  /// Removes the profile and its password; the e-mail address stays.
  QCoro::Task<void> deleteProfile();

  QCoro::Task<std::optional<QString>> loadEmail();
  QCoro::Task<void> saveEmail(QString email);
  /// The stored language code, unchecked; "ja" when none is stored.
  QCoro::Task<QString> loadLocale();
  QCoro::Task<void> saveLocale(QString code);
  /// The stored theme word, unchecked; "light" when none is stored.
  QCoro::Task<QString> loadThemeMode();
  QCoro::Task<void> saveThemeMode(QString word);

 private:
  void write(const QString& key, const QString& value);

  std::unique_ptr<CredentialStore> credentials_;
  SettingsFactory makeSettings_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace tarnwick
