#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace tarnwick {

/// The user's protected credential store, reduced to the one secret the app keeps there:
/// the connection profile's password. Failures throw an AppError; nothing is ever written
/// anywhere else in its place.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  /// The kept password, or none when there is no entry.
  virtual QCoro::Task<std::optional<QString>> readPassword() = 0;
  /// Replaces the kept password.
  virtual QCoro::Task<void> writePassword(QString password) = 0;
  /// Removes the kept password; having none is not a failure.
  virtual QCoro::Task<void> deletePassword() = 0;
};

}  // namespace tarnwick
