// tarnwick-daemon: the privileged service that builds and tears down the tunnel.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "process.h"
#include "server.h"
#include "vpn.h"

namespace {

using namespace tarnwick;

constexpr const char* kUsage =
    "Usage: tarnwick-daemon <command>\n"
    "\n"
    "Commands:\n"
    "  run    Run the VPN daemon\n";

// The path this program was started by, made absolute against the working directory.
// Symbolic links are deliberately left as they are: the daemon's files live beside
// the path it was started as.
std::optional<std::string> executablePath(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return std::nullopt;
  std::string path = argv0;
  if (path.find('/') == std::string::npos) {
    const char* search = std::getenv("PATH");
    std::string_view dirs = search ? search : "";
    while (true) {
      auto colon = dirs.find(':');
      std::string candidate = std::string(dirs.substr(0, colon)) + "/" + path;
      if (::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      if (colon == std::string_view::npos) return std::nullopt;
      dirs.remove_prefix(colon + 1);
    }
  }
  if (path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    path = std::string(cwd) + "/" + path;
  }
  return path;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The self-pipe: the handler only writes the signal number; main reads the first.
int signalPipe[2];

extern "C" void onSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  (void)::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// Once registered, SIGINT and SIGTERM never again end the process by default: a second
// signal during shutdown only lands in the pipe, where nobody reads it.
int waitForTermination() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  unsigned char signo = 0;
  while (::read(signalPipe[0], &signo, 1) != 1) {
  }
  return signo;
}

[[noreturn]] void run(const std::string& binDir) {
  std::fputs("Starting Tarnwick daemon...\n", stdout);
  std::fflush(stdout);
  logLine("[Main] Starting daemon");

  if (!makePipe(signalPipe)) logFatal(std::string("signal pipe: ") + std::strerror(errno));
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);

  ClientManager clients;
  VpnManager vpn(binDir, clients);
  Server server(vpn, clients);
  // Holding the port proves no other instance runs whose tunnel this would take down.
  if (auto failure = server.Start([&vpn] { vpn.RemoveLeftoverTunnel(); }))
    logFatal("Server failed: " + failure->message());

  int signo = waitForTermination();
  logLine(std::string("[Main] Received signal: ") + signalName(signo) + ", shutting down");
  vpn.Shutdown();
  server.Stop();
  closeLogFile();
  // Client readers and workers may still be running and refer to the objects above:
  // end the process without destroying them.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  auto path = executablePath(argc > 0 ? argv[0] : nullptr);
  if (!path) logFatal("Failed to get executable path: cannot find executable path");
  std::string binDir = directoryOf(*path);
  openLogFile(binDir + "/tarnwick-daemon.log");

  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::string_view(argv[1]) != "run") {
    std::fputs(kUsage, stdout);
    return 1;
  }
  run(binDir);
}
