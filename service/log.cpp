#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "private_file.h"

namespace tarnwick {
namespace {

std::mutex logMutex;
int logFd = STDERR_FILENO;

std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool openLogFile(const std::string& path) {
  // Non-blocking, so that a FIFO planted here cannot hold the start-up.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0644);
  if (fd < 0) return false;
  // Only our own plain file: a hard link would make root append to another file, one
  // of another user would let that user read what root logs.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !isOwnPlainFile(info)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  std::lock_guard lock(logMutex);
  logFd = fd;
  return true;
}

void closeLogFile() {
  std::lock_guard lock(logMutex);
  if (logFd != STDERR_FILENO) ::close(logFd);
  // Threads still running at exit have nothing more to say.
  logFd = -1;
}

std::string logPrefix(std::time_t when, const SourceLocation& where) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return stamp + std::string(baseName(where.file)) + ":" + std::to_string(where.line) + ": ";
}

std::string logBody(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string body;
  body.reserve(message.size() + 1);
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      body += c;
    } else if (c == '\n') {
      body += "\\n";
    } else if (c == '\r') {
      body += "\\r";
    } else if (c == '\t') {
      body += "\\t";
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      body += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  body += '\n';
  return body;
}

void logLine(std::string_view message, SourceLocation where) {
  std::string line = logPrefix(std::time(nullptr), where) + logBody(message);
  // One write per line keeps lines from different threads whole.
  std::lock_guard lock(logMutex);
  if (logFd >= 0) writeAll(logFd, line);
}

void logFatal(std::string_view message, SourceLocation where) {
  logLine(message, where);
  std::exit(1);
}

}  // namespace tarnwick
