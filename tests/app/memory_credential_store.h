#pragma once

#include <qcoro/qcorotimer.h>

#include <QString>
#include <chrono>
#include <optional>

#include "core/errors.h"
#include "services/credential_store.h"

/// What an in-memory keychain holds; owned by the test so it outlives the services that use it.
struct MemoryKeychain {
  std::optional<QString> password;
  /// When not empty, every operation fails with this text, as a locked keychain does.
  QString failure;
  int reads = 0;
};

/// A credential store in memory. Reads finish a turn of the event loop later, as the
/// real keychain's do; writes and deletes finish at once.
class MemoryCredentialStore : public tarnwick::CredentialStore {
 public:
  explicit MemoryCredentialStore(MemoryKeychain& keychain) : keychain_(keychain) {}

  QCoro::Task<std::optional<QString>> readPassword() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    failIfLocked();
    ++keychain_.reads;
    co_return keychain_.password;
  }

  QCoro::Task<void> writePassword(QString password) override {
    failIfLocked();
    keychain_.password = std::move(password);
    co_return;
  }

  QCoro::Task<void> deletePassword() override {
    failIfLocked();
    keychain_.password.reset();
    co_return;
  }

 private:
  void failIfLocked() const {
    if (!keychain_.failure.isEmpty()) throw tarnwick::SystemError(keychain_.failure);
  }

  MemoryKeychain& keychain_;
};
