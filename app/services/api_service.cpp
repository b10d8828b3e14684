#include "services/api_service.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <chrono>
#include <memory>

#include "core/completion.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

// One limit serves both cases: Qt restarts it whenever data moves, so it bounds the connect
// and TLS handshake as well as any silence in the middle of an answer.
constexpr std::chrono::milliseconds transferTimeout = 10s;
constexpr int maximumRedirects = 5;

bool isJsonContentType(const QString& header) {
  const QString mime = header.section(u';', 0, 0).trimmed().toLower();
  return mime == u"application/json" || mime == u"text/json" ||
         (mime.contains(u'/') && mime.endsWith(u"+json"));
}

QUrl statusUrl(QUrl base, const QString& email) {
  base.setPath(QStringLiteral("/api/subscription/status"));
  // Encoded by hand: QUrlQuery leaves "+" and "@" literal, and a literal "+" reads as a
  // blank on many servers.
  base.setQuery(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)),
                QUrl::StrictMode);
  return base;
}

// Ends when the reply has finished or was destroyed with the HTTP client. Waiting for
// `finished` alone would never end in the second case.
QCoro::Task<void> finishedOrGone(QNetworkReply* reply) {
  if (reply->isFinished()) co_return;
  auto ended = std::make_shared<Completion<bool>>();
  QObject scope;
  const auto end = [ended] { ended->settle(true); };
  QObject::connect(reply, &QNetworkReply::finished, &scope, end);
  QObject::connect(reply, &QObject::destroyed, &scope, end);
  co_await *ended;
}

std::optional<Json> decodeObject(QNetworkReply& reply) {
  if (reply.error() != QNetworkReply::NoError) return std::nullopt;
  if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return std::nullopt;
  if (!isJsonContentType(reply.header(QNetworkRequest::ContentTypeHeader).toString())) {
    return std::nullopt;
  }
  return parseObject(reply.readAll());
}

}  // namespace

ApiService::ApiService(QUrl baseUrl, QSslConfiguration tls, QObject* parent)
    : QObject(parent), baseUrl_(std::move(baseUrl)), tls_(std::move(tls)) {
  http_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  http_.setTransferTimeout(static_cast<int>(transferTimeout.count()));
}

QCoro::Task<std::optional<Json>> ApiService::getSubscriptionStatus(QString email) {
  QNetworkRequest request(statusUrl(baseUrl_, email));
  request.setSslConfiguration(tls_);
  request.setMaximumRedirectsAllowed(maximumRedirects);
  // The request carries the e-mail address and nothing else: no cookie goes out, and
  // none the service sets is kept for the next request.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  const QPointer<QNetworkReply> reply = http_.get(request);
  const auto release = qScopeGuard([reply] {
    if (reply) reply->deleteLater();
  });
  co_await finishedOrGone(reply);
  // The reply dies with the HTTP client when the service goes away first.
  if (!reply) co_return std::nullopt;
  co_return decodeObject(*reply);
}

}  // namespace tarnwick
