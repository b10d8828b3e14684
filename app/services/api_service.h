#pragma once

#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/json.h"

namespace tarnwick {

/// The app's only client of the operator's subscription service. It owns one HTTP client,
/// set up once, and turns every failure of that client into "no answer".
class ApiService : public QObject {
  Q_OBJECT

 public:
  /// The service's base address as chosen at build time (scheme and host only).
  static QUrl defaultBaseUrl();

  /// `tls` lets tests trust a certificate authority of their own; the app keeps the
  /// system's trust store.
  explicit ApiService(QUrl baseUrl = defaultBaseUrl(),
                      QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                      QObject* parent = nullptr);

  /// Gives the service's answer for `email` when it is status 200 with a JSON object, and
  /// none for any other answer and for every failure of the HTTP client.
  QCoro::Task<std::optional<Json>> getSubscriptionStatus(QString email);

 private:
  QUrl baseUrl_;
  QSslConfiguration tls_;
  QNetworkAccessManager http_;
};

}  // namespace tarnwick
