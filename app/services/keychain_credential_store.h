#pragma once

#include <QString>

#include "services/credential_store.h"

namespace tarnwick {

/// The credential store on QtKeychain: the login keychain on macOS, the Secret Service
/// elsewhere. Its plain-text fallback stays off, so a locked or missing keychain fails the
/// operation instead of putting the password in a file.
class KeychainCredentialStore : public CredentialStore {
 public:
  static inline const QString kService = QStringLiteral("online.tarnwick.vpn");
  static inline const QString kKey = QStringLiteral("ss_profile_password");

  explicit KeychainCredentialStore(QString service = kService, QString key = kKey);

  QCoro::Task<std::optional<QString>> readPassword() override;
  QCoro::Task<void> writePassword(QString password) override;
  QCoro::Task<void> deletePassword() override;

 private:
  QString service_;
  QString key_;
};

}  // namespace tarnwick
