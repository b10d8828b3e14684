#include "connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {
namespace {

// A peer that has gone must never raise SIGPIPE: Linux takes a flag per send,
// macOS a socket option set once in configureSocket.
// Sends never block (so a write can give up on a stuck peer); reads do.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

void configureSocket([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

Connection::Connection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

Connection::~Connection() {
  ::close(fd_);
}

bool Connection::write(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(turnMutex_);
    if (!turnFree_.wait_until(lock, deadline, [this] { return !writing_; })) {
      shutdown();
      return false;
    }
    writing_ = true;
  }
  bool delivered = sendUntil(bytes, deadline);
  {
    std::lock_guard lock(turnMutex_);
    writing_ = false;
  }
  turnFree_.notify_one();
  return delivered;
}

bool Connection::sendUntil(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 && waitFor(fd_, POLLOUT, static_cast<int>(left.count()))) continue;
      // A client that stops reading would hold back every later broadcast: cut it off.
      // Its reader sees the end of the stream and removes it.
      shutdown();
    }
    return false;
  }
  return true;
}

void Connection::shutdown() {
  shutDown_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

LineReader::Result LineReader::next(std::string& line) {
  for (;;) {
    if (takeLine(line)) return Result::kLine;
    if (buffer_.size() - start_ > maxLine_) return Result::kTooLong;
    if (ended_) return Result::kEnd;

    // Keep only the unfinished line before reading more.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      ended_ = true;
    } else if (errno != EINTR) {
      return Result::kError;
    }
  }
}

bool LineReader::takeLine(std::string& line) {
  // A long line arrives in many reads: look for its end only in what is new.
  auto end = buffer_.find('\n', scanned_);
  size_t next = end + 1;
  if (end == std::string::npos) {
    scanned_ = buffer_.size();
    // The last line counts without its line feed once the stream has ended.
    if (!ended_ || start_ == buffer_.size()) return false;
    end = next = buffer_.size();
  }
  if (end - start_ > maxLine_) return false;
  line.assign(buffer_, start_, end - start_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  start_ = scanned_ = next;
  return true;
}

}  // namespace tarnwick
