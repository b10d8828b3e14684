/*
 * Checks that fireAndForget logs an "[App] Unhandled error:" line for a task that throws, whether
 * it throws at once or after resuming from an await, and logs nothing for a task that succeeds. It
 * also checks that the website and subscription URLs are https and that the contact page resolves
 * under the site root.
 */
#include <qcoro/qcorotask.h>

#include <QTest>
#include <memory>

#include "core/completion.h"
#include "core/errors.h"
#include "core/fire_and_forget.h"
#include "core/operator_urls.h"
#include "log_capture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

/// A task that waits for `go` unless it is empty, then fails with `failure` unless that
/// is empty; `ended` is set when it gets to its end.
QCoro::Task<int> task(std::shared_ptr<tarnwick::Completion<bool>> go, QString failure,
                      std::shared_ptr<bool> ended) {
  // A null go skips the await, so the task fails without ever suspending.
  if (go != nullptr) co_await *go;
  *ended = true;
  if (!failure.isEmpty()) throw tarnwick::StateError(failure);
  co_return 1;
}

}  // namespace

class CoreTest : public QObject {
  Q_OBJECT

 private slots:
  void fireAndForgetReportsFailures_data();
  void fireAndForgetReportsFailures();
  void contactPageIsOnTheWebSite();
};

void CoreTest::fireAndForgetReportsFailures_data() {
  QTest::addColumn<bool>("waits");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QStringList>("logged");
  QTest::newRow("fails at once") << false << u"early"_s
                                 << QStringList{u"[App] Unhandled error: Bad state: early"_s};
  QTest::newRow("fails later") << true << u"late"_s
                               << QStringList{u"[App] Unhandled error: Bad state: late"_s};
  QTest::newRow("succeeds") << true << QString() << QStringList();
}

void CoreTest::fireAndForgetReportsFailures() {
  QFETCH(bool, waits);
  QFETCH(QString, failure);
  QFETCH(QStringList, logged);
  LogCapture log;
  auto go = waits ? std::make_shared<tarnwick::Completion<bool>>() : nullptr;
  auto ended = std::make_shared<bool>(false);

  tarnwick::fireAndForget(task(go, failure, ended));
  // Settled only after fireAndForget has taken the task, so the "fails later" row throws from a
  // resumed coroutine.
  if (go != nullptr) go->settle(true);

  QTRY_VERIFY(*ended);
  // QTRY_COMPARE spins the event loop, so a log line written after resumption is still seen.
  QTRY_COMPARE(log.lines, logged);
}

void CoreTest::contactPageIsOnTheWebSite() {
  const QUrl site = tarnwick::websiteUrl();
  QCOMPARE(site.scheme(), u"https"_s);
  QVERIFY(site.path().isEmpty());
  // Resolving an absolute path against a site with an empty path gives the site root followed by
  // /contact/.
  QCOMPARE(tarnwick::contactPageUrl(), site.resolved(QUrl(u"/contact/"_s)));
  QCOMPARE(tarnwick::subscriptionServiceUrl().scheme(), u"https"_s);
}

QTEST_GUILESS_MAIN(CoreTest)
#include "core_test.moc"
