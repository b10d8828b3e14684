/*
 * Keeps the user's profile, the last import's e-mail, the locale and the theme in a QSettings
 * store that the factory makes on first use, one string per key, and syncs each write at once. The
 * profile's password is kept apart. Saving writes it to the credential store first and stores the
 * profile text with an empty password. Loading reads the text and, when its password is empty,
 * fills it from the credential store. Coroutines that wait on the credential store hold a QPointer
 * to the service and stop without touching it if it was destroyed meanwhile.
 */
#include "services/storage_service.h"

#include <QPointer>
#include <utility>

namespace tarnwick {

namespace {

const QString kProfileKey = QStringLiteral("ss_profile");
const QString kEmailKey = QStringLiteral("ss_email");
const QString kLocaleKey = QStringLiteral("locale");
const QString kThemeModeKey = QStringLiteral("theme_mode");

// Rebuilds the profile with only the password replaced; it strips the password before storing and
// puts the read one back after loading.
SsProfile withPassword(const SsProfile& profile, QString password) {
  return SsProfile(profile.serverIp(), profile.port(), std::move(password), profile.method(),
                   profile.email());
}

}  // namespace

std::unique_ptr<QSettings> StorageService::userSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("tarnwick.online"),
                                     QStringLiteral("Tarnwick VPN"));
}

StorageService::StorageService(std::unique_ptr<CredentialStore> credentials,
                               SettingsFactory settings, QObject* parent)
    : QObject(parent), credentials_(std::move(credentials)), makeSettings_(std::move(settings)) {}

StorageService::~StorageService() = default;

QSettings& StorageService::prefs() {
  // The factory runs once; later calls reuse the same QSettings.
  if (!settings_) settings_ = makeSettings_();
  return *settings_;
}

QCoro::Task<std::optional<SsProfile>> StorageService::loadProfile() {
  const QVariant stored = prefs().value(kProfileKey);
  if (!stored.isValid()) co_return std::nullopt;
  SsProfile profile = SsProfile::fromJson(stored.toString());
  // Text written before the password moved to the credential store still carries it.
  if (!profile.password().isEmpty()) co_return profile;
  const QPointer<StorageService> self(this);
  const std::optional<QString> password = co_await credentials_->readPassword();
  // If the service was destroyed during the read, no profile is given, even though the text was
  // found.
  if (!self) co_return std::nullopt;
  // A missing password from the credential store gives a profile with an empty password, not none.
  co_return withPassword(profile, password.value_or(QString()));
}

QCoro::Task<void> StorageService::saveProfile(SsProfile profile) {
  // Makes the preference store before the first wait, so the factory never runs after a
  // suspension.
  prefs();
  const QPointer<StorageService> self(this);
  co_await credentials_->writePassword(profile.password());
  if (!self) co_return;
  // Only the password-free text reaches the preferences, and only after the credential store
  // accepted the password.
  write(kProfileKey, withPassword(profile, QString()).toJson());
}

QCoro::Task<void> StorageService::deleteProfile() {
  prefs();
  const QPointer<StorageService> self(this);
  // The password goes first, so a credential store that refuses leaves a whole profile.
  co_await credentials_->deletePassword();
  if (!self) co_return;
  prefs().remove(kProfileKey);
  prefs().sync();
}

QCoro::Task<std::optional<QString>> StorageService::loadEmail() {
  const QVariant stored = prefs().value(kEmailKey);
  if (!stored.isValid()) co_return std::nullopt;
  co_return stored.toString();
}

QCoro::Task<void> StorageService::saveEmail(QString email) {
  write(kEmailKey, email);
  co_return;
}

QCoro::Task<QString> StorageService::loadLocale() {
  // Any stored value is returned as text without checking it against known codes.
  co_return prefs().value(kLocaleKey, QStringLiteral("ja")).toString();
}

QCoro::Task<void> StorageService::saveLocale(QString code) {
  write(kLocaleKey, code);
  co_return;
}

QCoro::Task<QString> StorageService::loadThemeMode() {
  co_return prefs().value(kThemeModeKey, QStringLiteral("light")).toString();
}

QCoro::Task<void> StorageService::saveThemeMode(QString word) {
  write(kThemeModeKey, word);
  co_return;
}

void StorageService::write(const QString& key, const QString& value) {
  prefs().setValue(key, value);
  // Syncing after every single value makes each save reach the native store before the call
  // returns.
  prefs().sync();
}

}  // namespace tarnwick
