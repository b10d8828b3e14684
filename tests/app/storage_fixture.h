#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "memory_credential_store.h"
#include "services/storage_service.h"

/// A preference file in a temporary directory and an in-memory keychain; each service it
/// makes is a fresh run of the app over the same stored state.
class StorageFixture {
 public:
  std::unique_ptr<tarnwick::StorageService> makeStorage() {
    return std::make_unique<tarnwick::StorageService>(
        std::make_unique<MemoryCredentialStore>(keychain), [path = settingsPath()] {
          return std::make_unique<QSettings>(path, QSettings::IniFormat);
        });
  }

  QString settingsPath() const { return dir_.filePath(QStringLiteral("prefs.ini")); }

  bool settingsWritten() const { return QFile::exists(settingsPath()); }

  QByteArray settingsBytes() const {
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  /// Reads a key as the next run of the app would.
  QVariant stored(const QString& key) const {
    return QSettings(settingsPath(), QSettings::IniFormat).value(key);
  }

  /// Writes a key as an earlier run of the app (or another version of it) would have.
  void store(const QString& key, const QString& value) {
    QSettings(settingsPath(), QSettings::IniFormat).setValue(key, value);
  }

  MemoryKeychain keychain;

 private:
  QTemporaryDir dir_;
};
