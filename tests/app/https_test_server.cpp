/*
 * Builds a throwaway certificate authority and a server certificate with the openssl command, then
 * serves HTTPS on loopback with them. The TestCertificates constructor runs three openssl steps in
 * a temporary directory and reads the results back. Any failed step leaves the certificates null,
 * so isValid reports false. HttpsTestServer copies the server configuration once, when it is
 * built, so the certificates must exist first. For each connection it waits for a whole request
 * head, records the target and header lines, writes the handler's answer and hangs up.
 */
#include "https_test_server.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>

namespace {

// Runs one openssl command in workDir and forwards its error output to the test's own. It succeeds
// only if the process finishes within 60 seconds, exits normally and returns code 0. A missing
// binary or a hung process therefore counts as failure.
bool runOpenssl(const QString& workDir, const QStringList& arguments) {
  QProcess openssl;
  openssl.setWorkingDirectory(workDir);
  openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  openssl.start(QStringLiteral("openssl"), arguments);
  return openssl.waitForFinished(60'000) && openssl.exitStatus() == QProcess::NormalExit &&
         openssl.exitCode() == 0;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the reason phrase for the statuses the tests use. Any other status gets the generic
// "Status", because clients read only the number.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Writes the handler's headers verbatim, and Content-Length for any status except 204, which
// carries no body. Connection: close follows, because the server hangs up after each answer.
// Example: {200, {}, "{}"} gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
// close\r\n\r\n{}".
QByteArray encode(const HttpAnswer& answer) {
  QByteArray out =
      "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  if (answer.status != 204) {
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (answer.status != 204) out += answer.body;
  return out;
}

}  // namespace

TestCertificates::TestCertificates() {
  if (!dir_.isValid()) return;
  const QString dir = dir_.path();
  const QStringList ecKey = {
      QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
      QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  // The first step makes a self-signed CA with a P-256 key, valid for two days and allowed to sign
  // certificates. The second makes a key and signing request for 127.0.0.1. Because of &&, the
  // second step runs only if the first succeeds.
  const bool made =
      runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                          QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                      QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                      QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=Test CA"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
      runOpenssl(dir, QStringList{QStringLiteral("req")} + ecKey +
                          QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                      QStringLiteral("-out"), QStringLiteral("server.csr"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
  if (!made) return;
  QFile extensions(dir + QStringLiteral("/server.ext"));
  if (!extensions.open(QIODevice::WriteOnly)) return;
  extensions.write(
      "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
      "basicConstraints=CA:FALSE\n"
      "extendedKeyUsage=serverAuth\n");
  extensions.close();
  // Signs the request with the test CA. -CAcreateserial writes its serial file into the same
  // temporary directory.
  if (!runOpenssl(
          dir,
          {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
           QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
           QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
           QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")})) {
    return;
  }
  // Files are read only after every step succeeded. The key stays as PEM bytes and is parsed as an
  // EC key in serverConfiguration.
  serverKey_ = readFile(dir + QStringLiteral("/server.key"));
  ca_ = QSslCertificate(readFile(dir + QStringLiteral("/ca.pem")));
  serverCertificate_ = QSslCertificate(readFile(dir + QStringLiteral("/server.pem")));
}

QSslConfiguration TestCertificates::clientConfiguration() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Replacing the CA list makes the client trust only the test authority, not the system roots.
  configuration.setCaCertificates({ca_});
  return configuration;
}

QSslConfiguration TestCertificates::serverConfiguration() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(serverCertificate_);
  configuration.setPrivateKey(QSslKey(serverKey_, QSsl::Ec));
  // The server asks no certificate of its clients.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates) {
  server_.setSslConfiguration(certificates.serverConfiguration());
  // One signal may cover several ready connections, so the loop drains them all.
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
  });
  // Port 0 lets the system choose a free port, which baseUrl reads back. A failed listen shows
  // only through isListening.
  server_.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpsTestServer::baseUrl() const {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(server_.serverPort());
  return url;
}

// Each socket deletes itself on disconnect. The "request" property marks a socket as answered, so
// later readyRead signals are ignored. peek reads up to 64 KiB without consuming it, so a head
// split across packets is retried whole on the next signal. The target is the second
// space-separated word of the request line, or empty if there is none. With no handler set, the
// answer is a 404.
void HttpsTestServer::serve(QTcpSocket* socket) {
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QIODevice::readyRead, this, [this, socket] {
    if (!socket->property("request").isNull()) return;
    QByteArray request = socket->peek(64 * 1024);
    if (!request.contains("\r\n\r\n")) return;
    socket->readAll();
    socket->setProperty("request", request);
    // "GET <target> HTTP/1.1"
    const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
    targets_.append(target);
    // Splitting on '\n' leaves a '\r' at the end of each header line, which the trim removes. The
    // first line, the request line, is dropped.
    QList<QByteArray> headerLines = request.left(request.indexOf("\r\n\r\n")).split('\n').mid(1);
    for (QByteArray& line : headerLines) line = line.trimmed();
    headers_.append(headerLines);
    socket->write(encode(handler_ ? handler_(target) : HttpAnswer{404, {}, {}}));
    socket->disconnectFromHost();
  });
}
