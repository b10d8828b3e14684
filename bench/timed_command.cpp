// Stands first on the daemon's PATH under the names ifconfig, route, pkill and pgrep,
// runs the command of the name it was called by from TARNWICK_BENCH_REAL_PATH, and
// records when that command started and ended ("command" records, timing_record.h).
// Passes on the command's standard streams and exit status.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "timing_record.h"

extern char** environ;

using tarnwick::bench::appendRecord;
using tarnwick::bench::monotonicNs;

namespace {

/// Takes the arguments and blanks them in this process's command line: `pkill -f NAME`
/// or `pgrep -f NAME` would otherwise find this wrapper, which holds the same NAME, and
/// behave unlike the real command run by the daemon itself.
std::vector<std::string> takeArguments(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, args[i].size());
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = takeArguments(argc, argv);
  std::string& name = args[0];
  name = name.substr(name.rfind('/') + 1);
  const char* realPath = std::getenv("TARNWICK_BENCH_REAL_PATH");
  if (realPath == nullptr) {
    std::fprintf(stderr, "%s: TARNWICK_BENCH_REAL_PATH is not set\n", name.c_str());
    return 127;
  }
  ::setenv("PATH", realPath, 1);

  std::vector<char*> commandLine;
  std::string words;
  for (auto& arg : args) {
    commandLine.push_back(arg.data());
    words += (words.empty() ? "" : " ") + arg;
  }
  commandLine.push_back(nullptr);

  std::int64_t start = monotonicNs();
  pid_t pid = 0;
  if (int err = ::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, commandLine.data(), environ)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(err));
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::int64_t end = monotonicNs();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  appendRecord("command", start, end, code, words);
  return code;
}
