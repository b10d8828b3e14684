#pragma once

#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/json.h"
#include "core/operator_urls.h"

namespace tarnwick {

/// The app's only client of the operator's subscription service. It owns one HTTP client,
/// set up once, and turns every failure of that client into "no answer".
class ApiService : public QObject {
  Q_OBJECT

 public:
  /// `tls` lets tests trust a certificate authority of their own; the app keeps the
  /// system's trust store.
  explicit ApiService(QUrl baseUrl = subscriptionServiceUrl(),
                      QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                      QObject* parent = nullptr);

  /// Gives the service's answer for `email` when it is status 200 with a JSON object, and
  /// none for any other answer, for every failure of the HTTP client, and when the
  /// service goes away before the answer came. The request carries no cookie.
  QCoro::Task<std::optional<Json>> getSubscriptionStatus(QString email);

 private:
  QUrl baseUrl_;
  QSslConfiguration tls_;
  QNetworkAccessManager http_;
};

}  // namespace tarnwick
