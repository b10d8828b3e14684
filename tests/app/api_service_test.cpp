/*
 * Exercises ApiService::getSubscriptionStatus against a local HTTPS server signed by a test
 * authority. It checks which answers decode to a JSON object, how redirects are limited, that
 * cookies are never sent, and the failure cases: TLS refusal, refused connection, a silent peer,
 * and the service being destroyed mid-request. The certificates are made once per run. init builds
 * a fresh server before every case, so handlers and recorded targets never carry over between
 * cases. fetch builds a new ApiService for each call and blocks on its task with test::waitFor, so
 * each call is an independent request.
 */
#include "services/api_service.h"

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "https_test_server.h"
#include "wait_for.h"

namespace {

using tarnwick::ApiService;
using Answer = std::optional<tarnwick::Json>;

// Gives one Content-Type header. The default lets most cases pass only a status and a body, while
// the decoding table overrides it to test which types count as JSON.
HttpAnswer json(int status, QByteArray body, QByteArray contentType = "application/json") {
  return {status, {{"Content-Type", contentType}}, std::move(body)};
}

// A 302 with an empty body. A relative location resolves against the server's own URL, which keeps
// redirectChain on the one test server.
HttpAnswer redirect(QByteArray location) {
  return {302, {{"Location", location}}, {}};
}

/// Sends every request through `hops` redirects before it is answered with `{"hops":...}`.
HttpsTestServer::Handler redirectChain(int hops) {
  return [hops](const QByteArray& target) {
    // Any target not starting with /hop/ counts as hop 0. Example with hops=2: the first request
    // is sent to /hop/1, that one to /hop/2, and /hop/2 answers {"hops":2}.
    const int hop = target.startsWith("/hop/") ? target.mid(5).toInt() : 0;
    if (hop < hops) return redirect("/hop/" + QByteArray::number(hop + 1));
    return json(200, R"({"hops":)" + QByteArray::number(hop) + '}');
  };
}

}  // namespace

// Each data-driven slot has a _data function that fills a table, and the slot of the same name
// runs once per row, reading the row with QFETCH.
class ApiServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void decodesOnlyJsonObjectsWithStatus200_data();
  void decodesOnlyJsonObjectsWithStatus200();
  void followsAtMostFiveRedirects_data();
  void followsAtMostFiveRedirects();
  void refusesRedirectToPlainHttp();
  void percentEncodesTheEmailAddress();
  void sendsNoCookieAndKeepsNone();
  void givesNoneForClientFailures();
  void givesNoneWhenTheServerStaysSilent();
  void givesNoneWhenTheServiceGoesAwayFirst();

 private:
  Answer fetch(const QString& email = QStringLiteral("user@example.com"));

  // Made once in initTestCase because generating them runs openssl. Every server and client
  // configuration of the run comes from them.
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<HttpsTestServer> server_;
};

void ApiServiceTest::initTestCase() {
  certificates_ = std::make_unique<TestCertificates>();
  QVERIFY2(certificates_->isValid(), "openssl could not make the test certificates");
}

void ApiServiceTest::init() {
  server_ = std::make_unique<HttpsTestServer>(*certificates_);
  QVERIFY(server_->isListening());
}

Answer ApiServiceTest::fetch(const QString& email) {
  // Uses the test authority's client configuration so the local certificate is accepted. Without
  // it the request fails, as givesNoneForClientFailures shows.
  ApiService api(server_->baseUrl(), certificates_->clientConfiguration());
  return test::waitFor(api.getSubscriptionStatus(email));
}

void ApiServiceTest::decodesOnlyJsonObjectsWithStatus200_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("contentType");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QByteArray>("expected");  // compact JSON, or empty for none

  // Compact, so a decoded object that dumps back gives exactly these bytes, and the same value can
  // serve as both body and expected result.
  const QByteArray entry = R"({"connections":[{"ip":"1.2.3.4","port":8388}]})";
  QTest::newRow("empty object") << 200 << QByteArray("application/json") << QByteArray("{}")
                                << QByteArray("{}");
  QTest::newRow("object") << 200 << QByteArray("application/json; charset=utf-8") << entry << entry;
  QTest::newRow("text/json") << 200 << QByteArray("text/json") << entry << entry;
  // The type is matched without regard to case, and a +json suffix on a vendor subtype counts as
  // JSON.
  QTest::newRow("+json subtype") << 200 << QByteArray("Application/Vnd.Tarnwick+JSON") << entry
                                 << entry;
  // Valid JSON that is not an object gives none. So do a JSON object sent as text/plain, a
  // truncated body, and every status other than 200.
  QTest::newRow("array") << 200 << QByteArray("application/json") << QByteArray("[{}]")
                         << QByteArray();
  QTest::newRow("object as text/plain") << 200 << QByteArray("text/plain") << entry << QByteArray();
  QTest::newRow("broken JSON") << 200 << QByteArray("application/json") << QByteArray("{\"a\":")
                               << QByteArray();
  QTest::newRow("204") << 204 << QByteArray("application/json") << QByteArray() << QByteArray();
  QTest::newRow("404") << 404 << QByteArray("application/json") << entry << QByteArray();
  QTest::newRow("500") << 500 << QByteArray("application/json") << entry << QByteArray();
}

void ApiServiceTest::decodesOnlyJsonObjectsWithStatus200() {
  QFETCH(int, status);
  QFETCH(QByteArray, contentType);
  QFETCH(QByteArray, body);
  QFETCH(QByteArray, expected);
  // Ignores the target and answers every request with this row's status, type and body.
  server_->setHandler([=](const QByteArray&) { return json(status, body, contentType); });

  const Answer answer = fetch();

  // An empty expected value means no answer. Otherwise the decoded object must serialise back to
  // exactly the expected bytes.
  QCOMPARE(answer.has_value(), !expected.isEmpty());
  if (answer) QCOMPARE(QByteArray::fromStdString(answer->dump()), expected);
}

void ApiServiceTest::followsAtMostFiveRedirects_data() {
  QTest::addColumn<int>("hops");
  QTest::addColumn<bool>("answered");
  // Hops=5: /hop/5 answers, so five redirects are followed. Hops=6: /hop/5 redirects again, that
  // sixth redirect is refused, and the result is none.
  QTest::newRow("5 redirects") << 5 << true;
  QTest::newRow("6 redirects") << 6 << false;
}

void ApiServiceTest::followsAtMostFiveRedirects() {
  QFETCH(int, hops);
  QFETCH(bool, answered);
  server_->setHandler(redirectChain(hops));

  const Answer answer = fetch();

  QCOMPARE(answer.has_value(), answered);
  // The -1 default can never equal hops, so a missing key fails the comparison.
  if (answer) QCOMPARE(answer->value("hops", -1), hops);
  // The sixth redirect is refused, not followed.
  QCOMPARE(server_->targets().last(), "/hop/" + QByteArray::number(std::min(hops, 5)));
}

void ApiServiceTest::refusesRedirectToPlainHttp() {
  // A plain TCP listener on a free port. If the client followed the https-to-http redirect, it
  // would connect here.
  QTcpServer plain;
  QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
  const QByteArray location =
      "http://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/api/subscription/status";
  server_->setHandler([=](const QByteArray&) { return redirect(location); });

  QVERIFY(!fetch().has_value());
  // Lets any pending incoming connection be registered before the check that none arrived.
  QCoreApplication::processEvents();
  QVERIFY(!plain.hasPendingConnections());
}

// Both '+' and '@' must be percent-encoded in the query, since a raw '+' in a query is commonly
// decoded as a space.
void ApiServiceTest::percentEncodesTheEmailAddress() {
  server_->setHandler([](const QByteArray&) { return json(200, "{}"); });

  QVERIFY(fetch(QStringLiteral("a+b@example.com")).has_value());

  QCOMPARE(server_->targets(),
           QList<QByteArray>{"/api/subscription/status?email=a%2Bb%40example.com"});
}

void ApiServiceTest::sendsNoCookieAndKeepsNone() {
  // The service sets a cookie on every answer, the redirect before the answer included.
  server_->setHandler([](const QByteArray& target) {
    // Every target except /moved redirects to /moved, so each fetch makes two requests. The cookie
    // value varies with the target's length.
    HttpAnswer answer = target == "/moved" ? json(200, "{}") : redirect("/moved");
    answer.headers.append({"Set-Cookie", "session=s" + QByteArray::number(target.size())});
    return answer;
  });
  // One service for both fetches, so a cookie kept from the first fetch would appear in the second
  // fetch's requests.
  ApiService api(server_->baseUrl(), certificates_->clientConfiguration());

  QVERIFY(test::waitFor(api.getSubscriptionStatus(QStringLiteral("u@example.com"))));
  QVERIFY(test::waitFor(api.getSubscriptionStatus(QStringLiteral("u@example.com"))));

  // Two fetches of two requests each give four recorded header lists, and none of them may hold a
  // Cookie line.
  QCOMPARE(server_->headers().size(), 4);
  for (const QList<QByteArray>& request : server_->headers()) {
    for (const QByteArray& line : request) QVERIFY2(!line.toLower().startsWith("cookie:"), line);
  }
}

void ApiServiceTest::givesNoneForClientFailures() {
  server_->setHandler([](const QByteArray&) { return json(200, "{}"); });
  // The system's trust store does not know the test authority.
  ApiService systemTrust(server_->baseUrl());
  // The TLS handshake fails before any HTTP request is made, so the server records no target.
  QVERIFY(!test::waitFor(systemTrust.getSubscriptionStatus(QStringLiteral("u@example.com"))));
  QVERIFY(server_->targets().isEmpty());

  // Listening on port 0 picks a free port. Closing the listener leaves that port with nobody
  // listening, so the connection is refused.
  QTcpServer closed;
  QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
  QUrl refused = server_->baseUrl();
  refused.setPort(closed.serverPort());
  closed.close();
  ApiService nobodyListening(refused, certificates_->clientConfiguration());
  QVERIFY(!test::waitFor(nobodyListening.getSubscriptionStatus(QStringLiteral("u@example.com"))));
}

void ApiServiceTest::givesNoneWhenTheServerStaysSilent() {
  // Accepts the connection but never reads or writes, so the TLS handshake never completes.
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> accepted;
  // Taking each pending socket keeps the connection open without an answer. Exactly one is
  // expected, which shows the client made no second attempt.
  connect(&silent, &QTcpServer::newConnection, this,
          [&] { accepted.push_back(silent.nextPendingConnection()); });
  QUrl url = server_->baseUrl();
  url.setPort(silent.serverPort());
  ApiService api(url, certificates_->clientConfiguration());

  QElapsedTimer clock;
  clock.start();
  QVERIFY(!test::waitFor(api.getSubscriptionStatus(QStringLiteral("u@example.com"))));

  QCOMPARE(accepted.size(), std::size_t{1});
  // The request must give up on its own no sooner than 9 s and no later than 30 s.
  QVERIFY2(clock.elapsed() >= 9'000 && clock.elapsed() < 30'000,
           qPrintable(QString::number(clock.elapsed())));
}

// Destroying the service while its request is still in flight must settle the task with none
// rather than leave it waiting.
void ApiServiceTest::givesNoneWhenTheServiceGoesAwayFirst() {
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
  QUrl url = server_->baseUrl();
  url.setPort(silent.serverPort());
  auto api = std::make_unique<ApiService>(url, certificates_->clientConfiguration());
  auto request = api->getSubscriptionStatus(QStringLiteral("u@example.com"));
  // Waits until the client's connection is queued, so the request is really in progress before the
  // service goes away.
  QTRY_VERIFY(silent.hasPendingConnections());

  api.reset();

  // QTRY_VERIFY spins the event loop until the task settles. waitFor then only reads its result.
  QTRY_VERIFY(request.isReady());
  QVERIFY(!test::waitFor(std::move(request)));
}

QTEST_GUILESS_MAIN(ApiServiceTest)
#include "api_service_test.moc"
