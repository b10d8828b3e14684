/*
 * Writes and reads back small files that must belong to the daemon's user. A write goes to a fresh
 * mkostemp name beside the target and is renamed over it. A read opens without following links and
 * keeps the content only after fstat shows the file is ours.
 */
#include "private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {
namespace {

// Reads errno at once, so it must be called before any other call can change it.
Error systemError(const std::string& what) {
  return Error(what + ": " + std::strerror(errno));
}

}  // namespace

bool isOwnPlainFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

Status writePrivateFile(const std::string& path, std::string_view content) {
  std::string staged = path + ".XXXXXX";
  // mkostemp replaces the six X with a unique name and creates the file exclusively, with mode
  // 0600.
  int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) return systemError("create " + path);
  // Closes the descriptor only while it is still open, which is why fd becomes -1 after the close,
  // and removes the staged name, so a failure leaves the target untouched.
  auto fail = [&](const std::string& operation) {
    Error failure = systemError(operation + " " + path);
    if (fd >= 0) ::close(fd);
    ::unlink(staged.c_str());
    return failure;
  };
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close");
  if (::rename(staged.c_str(), path.c_str()) != 0) return fail("rename");
  return std::nullopt;
}

std::optional<std::string> readPrivateFile(const std::string& path, std::size_t maxSize) {
  // Non-blocking, so that a FIFO in its place cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && isOwnPlainFile(info) &&
      static_cast<std::size_t>(info.st_size) <= maxSize) {
    content.emplace(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < content->size()) {
      ssize_t n = ::read(fd, content->data() + got, content->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    content->resize(got);
  }
  ::close(fd);
  return content;
}

}  // namespace tarnwick
