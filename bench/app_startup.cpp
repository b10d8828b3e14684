// Start-up benchmark: the time from starting the program to its first painted frame,
// and the resident memory half a second after that frame, for the app's real start-up
// (startup_app_window) against a minimal Qt Widgets window of the same size
// (startup_minimal_window). Each run is a fresh process; the two take turns, so a
// change in the machine's load falls on both alike. Not a test: it prints figures.
//
// The two are separate programs so that the baseline loads only what a minimal window
// needs. Both run with a fresh, empty home directory, and in network and PID
// namespaces of their own, so that the app's check for the daemon meets none.
// Under X (DISPLAY set, for instance by xvfb-run) they use the xcb platform, otherwise
// the offscreen one.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "own_namespaces.h"
#include "timing_record.h"
#include "tunnel_split.h"

extern char** environ;

namespace {

using namespace tarnwick::bench;

constexpr int kRuns = 9;
constexpr double kTimeRatioTarget = 1.5;
constexpr double kMemoryRatioTarget = 1.5;
constexpr double kMemoryTargetMiB = 40;

struct Start {
  double frameMs = 0;
  double rssMiB = 0;
  double anonMiB = 0;
};

/// Runs `program` once and reads what its probe printed.
Start startOnce(const char* program) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  std::int64_t started = monotonicNs();
  if (::posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long frameNs = 0;
  long rss = 0, anon = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%lld %ld %ld", &frameNs, &rss, &anon) != 3) {
    std::fprintf(stderr, "%s did not report its first frame\n", program);
    std::exit(1);
  }
  return {static_cast<double>(frameNs - started) / 1e6, rss / 1024.0, anon / 1024.0};
}

Start medianOf(const std::vector<Start>& runs) {
  std::vector<double> frames, rss, anon;
  for (const Start& s : runs) {
    frames.push_back(s.frameMs);
    rss.push_back(s.rssMiB);
    anon.push_back(s.anonMiB);
  }
  return {median(frames), median(rss), median(anon)};
}

void print(const char* label, const Start& s) {
  std::printf("  %-16s %9.1f %9.1f %9.1f\n", label, s.frameMs, s.rssMiB, s.anonMiB);
}

const char* met(bool yes) {
  return yes ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  reexecInOwnNamespaces(argc, argv);
  const char* platform = std::getenv("DISPLAY") != nullptr ? "xcb" : "offscreen";
  ::setenv("QT_QPA_PLATFORM", platform, 0);
  char pattern[] = "/tmp/tarnwick-bench-home-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

  // The first start of each fills caches (fonts, the file system's); it is not counted.
  startOnce(TARNWICK_BENCH_APP_WINDOW);
  startOnce(TARNWICK_BENCH_MINIMAL_WINDOW);
  std::vector<Start> app, minimal;
  std::printf("Start-up, platform %s, %d runs each:\n", std::getenv("QT_QPA_PLATFORM"), kRuns);
  std::printf("  %-16s %9s %9s %9s\n", "", "frame ms", "RSS MiB", "anon MiB");
  for (int run = 1; run <= kRuns; ++run) {
    app.push_back(startOnce(TARNWICK_BENCH_APP_WINDOW));
    minimal.push_back(startOnce(TARNWICK_BENCH_MINIMAL_WINDOW));
    print(("app " + std::to_string(run)).c_str(), app.back());
    print(("minimal " + std::to_string(run)).c_str(), minimal.back());
  }
  Start a = medianOf(app), m = medianOf(minimal);
  print("median app", a);
  print("median minimal", m);
  double timeRatio = a.frameMs / m.frameMs, memoryRatio = a.rssMiB / m.rssMiB;
  std::printf("First frame: ratio %.2f (target at most %.1f: %s)\n", timeRatio, kTimeRatioTarget,
              met(timeRatio <= kTimeRatioTarget));
  std::printf(
      "Resident memory: %.1f MiB (target at most %.0f MiB: %s), ratio %.2f (target at most "
      "%.1f: %s)\n",
      a.rssMiB, kMemoryTargetMiB, met(a.rssMiB <= kMemoryTargetMiB), memoryRatio,
      kMemoryRatioTarget, met(memoryRatio <= kMemoryRatioTarget));
  std::filesystem::remove_all(home);
  return 0;
}
