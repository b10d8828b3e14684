// App CPU benchmark: the app's real window on the home screen, linked to a scripted
// daemon, with a valid profile. It measures the process's CPU time over 10 seconds
// connected, with the ring breathing and the duration counting, and over 10 seconds
// disconnected and idle, and counts the timer and paint events delivered meanwhile.
// Not a test: it prints figures.
//
// Under X (DISPLAY set, for instance by xvfb-run) it uses the xcb platform, otherwise
// the offscreen one.

#include <sys/resource.h>

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fake_daemon.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "window_setup.h"

using namespace tarnwick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto kWindow = 10s;
constexpr auto kSettle = 1s;
constexpr double kConnectedTargetPercent = 2;

/// Counts the timer and paint events the application delivers, by receiver.
class EventCounter : public QObject {
 public:
  QMap<QString, int> timers;
  QMap<QString, int> paints;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++timers[nameOf(receiver)];
    if (event->type() == QEvent::Paint) ++paints[nameOf(receiver)];
    return false;
  }

 private:
  static QString nameOf(QObject* object) {
    const QString name = object->objectName();
    return QString::fromLatin1(object->metaObject()->className()) +
           (name.isEmpty() ? QString() : u" "_s + name);
  }
};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runEventLoopFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

/// "total (receiver count, ...)" with the busiest receivers first.
QString summary(const QMap<QString, int>& counts) {
  QList<std::pair<int, QString>> byCount;
  int total = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    byCount.append({it.value(), it.key()});
    total += it.value();
  }
  std::sort(byCount.rbegin(), byCount.rend());
  QStringList parts;
  for (const auto& [count, name] : byCount.mid(0, 4)) parts << name + u' ' + QString::number(count);
  return QString::number(total) +
         (parts.isEmpty() ? QString() : u" ("_s + parts.join(u", "_s) + u')');
}

/// One measuring window: the CPU share of one core and the events delivered.
void measure(const char* label) {
  EventCounter counter;
  qApp->installEventFilter(&counter);
  const double before = cpuSeconds();
  runEventLoopFor(kWindow);
  const double percent = (cpuSeconds() - before) * 100 / std::chrono::seconds(kWindow).count();
  qApp->removeEventFilter(&counter);
  std::printf("%s: CPU %.2f %% of one core over %lld s\n  timer events %s\n  paint events %s\n",
              label, percent, static_cast<long long>(std::chrono::seconds(kWindow).count()),
              qPrintable(summary(counter.timers)), qPrintable(summary(counter.paints)));
}

bool reach(FakeDaemon& daemon, Providers& providers, const char* state, VpnStatus status) {
  daemon.sendJson({{"type", "stateChanged"}, {"vpn_state", state}});
  for (int i = 0; i < 500 && providers.connectionProvider().state().status() != status; ++i) {
    runEventLoopFor(10ms);
  }
  return providers.connectionProvider().state().status() == status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (std::getenv("DISPLAY") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  prepareApplication();

  StorageFixture fixture;
  FakeDaemon daemon;
  Providers providers({.makeStorage = [&fixture] { return fixture.makeStorage(); },
                       .serviceIpc = daemon.options()});
  if (!QCoro::waitFor(providers.serviceIpcProvider().connect()) || !daemon.waitForClient()) {
    std::fprintf(stderr, "the app did not reach the scripted daemon\n");
    return 1;
  }
  providers.serviceReadyProvider().setState(true);
  QCoro::waitFor(providers.profileProvider().save(
      SsProfile(u"203.0.113.7"_s, 8388, u"pw"_s, u"aes-256-gcm"_s, u"a@b.c"_s)));
  TarnwickDesktopApp root(providers);
  prepareMainWindow(root);

  std::printf("App CPU, platform %s:\n", qPrintable(QGuiApplication::platformName()));
  if (!reach(daemon, providers, "connected", VpnStatus::connected)) return 1;
  runEventLoopFor(kSettle);
  measure("Connected, ring breathing");
  std::printf("  target at most %.0f %%\n", kConnectedTargetPercent);
  if (!reach(daemon, providers, "disconnected", VpnStatus::disconnected)) return 1;
  runEventLoopFor(kSettle);
  measure("Disconnected, idle");
  std::printf("  target about 0 %%, no timer running\n");
  return 0;
}
