#include "stand_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tarnwick::sim {
namespace {

sigset_t awaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGALRM}) sigaddset(&set, sig);
  return set;
}

}  // namespace

StandIn::StandIn(int argc, char** argv) {
  const char* dir = std::getenv("TARNWICK_SIM_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "%s: TARNWICK_SIM_DIR is not set\n", argv[0]);
    std::exit(2);
  }
  dir_ = dir;
  // The program's base name, then its arguments, as the script stand-ins record them.
  std::string line = argv[0];
  // When argv[0] has no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  line = line.substr(line.rfind('/') + 1);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  line += '\n';
  int fd = ::open(path("calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }
}

bool StandIn::switchOn(const std::string& name) const {
  struct stat info;
  return ::stat(path(name).c_str(), &info) == 0;
}

int StandIn::switchValue(const std::string& name) const {
  std::ifstream in(path(name));
  int value = 0;
  in >> value;
  return in ? value : 0;
}

void StandIn::holdSignals() {
  sigset_t set = awaitedSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

int StandIn::waitForSignal() {
  sigset_t set = awaitedSignals();
  int sig = 0;
  // sigwait returns a nonzero error code on failure, so the loop calls it again until a signal is
  // actually taken.
  while (::sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace tarnwick::sim
