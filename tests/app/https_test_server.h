#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <utility>

/// A certificate authority and a server certificate for 127.0.0.1, made with the openssl
/// command at test time so no key material lives in the repository.
class TestCertificates {
 public:
  TestCertificates();

  bool isValid() const { return !ca_.isNull() && !serverCertificate_.isNull(); }
  /// A client set-up that trusts only the test authority.
  QSslConfiguration clientConfiguration() const;
  QSslConfiguration serverConfiguration() const;

 private:
  QTemporaryDir dir_;
  QSslCertificate ca_;
  QSslCertificate serverCertificate_;
  QByteArray serverKey_;
};

struct HttpAnswer {
  int status = 200;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
};

/// An HTTPS/1.1 server on loopback that answers each request with what `handler` gives for
/// its request target, then closes the connection.
class HttpsTestServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<HttpAnswer(const QByteArray& target)>;

  explicit HttpsTestServer(const TestCertificates& certificates);

  bool isListening() const { return server_.isListening(); }
  QUrl baseUrl() const;
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  /// Request targets (path and query, as sent) in order of arrival.
  const QList<QByteArray>& targets() const { return targets_; }
  /// The header lines of each request, in order of arrival.
  const QList<QList<QByteArray>>& headers() const { return headers_; }

 private:
  void serve(QTcpSocket* socket);

  QSslServer server_;
  Handler handler_;
  QList<QByteArray> targets_;
  QList<QList<QByteArray>> headers_;
};
