#pragma once

#include <QString>
#include <QtGlobal>

#include "core/json.h"

namespace tarnwick {

/// The one Shadowsocks server the app connects to. Immutable once made; read back from
/// the preference store (stored form) or built from a subscription entry (service form).
class SsProfile {
 public:
  static inline const QString kDefaultMethod = QStringLiteral("AES-256-CFB");

  SsProfile(QString serverIp, qint64 port, QString password, QString method, QString email);

  /// Reads the stored form. Throws FormatError on text that is not a JSON object or on a
  /// member of the wrong JSON type.
  static SsProfile fromJson(const QString& text);

  /// Reads one connection entry of the subscription service. Throws FormatError on a
  /// member of the wrong JSON type.
  static SsProfile fromApi(const Json& entry, const QString& email);

  /// The stored form: compact JSON with serverIp, port, password, method, email.
  QString toJson() const;

  /// Whether the profile holds enough to connect. Nothing is trimmed: " " is not empty.
  bool isValid() const;

  const QString& serverIp() const { return serverIp_; }
  qint64 port() const { return port_; }
  const QString& password() const { return password_; }
  const QString& method() const { return method_; }
  const QString& email() const { return email_; }

 private:
  QString serverIp_;
  qint64 port_;
  QString password_;
  QString method_;
  QString email_;
};

}  // namespace tarnwick
