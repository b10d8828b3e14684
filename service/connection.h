#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick {

/// One accepted control connection. Its reading thread, the client registry and any
/// worker that still owes it a response share it through a shared_ptr. Only the reader
/// closes it, and only in the sense of `shutdown`: the descriptor itself is released
/// when the last holder lets go, so a late write can never reach a descriptor number
/// that a newer connection has been given.
class Connection {
 public:
  /// Takes ownership of a connected socket.
  Connection(int fd, std::string peer);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  const std::string& peer() const { return peer_; }

  /// Writes `bytes` whole, under the write lock, so lines from different threads never
  /// interleave. A peer that has not taken them by `deadline`, waiting for the lock
  /// included, is shut down; with a deadline already past, a peer with room still takes
  /// them at once. Returns false when the bytes were not all delivered.
  bool write(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  bool write(std::string_view bytes) {
    return write(bytes, std::chrono::steady_clock::now() + kWriteLimit);
  }

  /// Ends the connection in both directions; later writes fail at once.
  void shutdown();
  /// True once `shutdown` has run: lines that arrived before it are not acted on.
  bool isShutDown() const { return shutDown_; }

  static constexpr std::chrono::milliseconds kWriteLimit{5000};

 private:
  bool sendUntil(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

  const int fd_;
  const std::string peer_;
  std::atomic<bool> shutDown_{false};
  // The write lock, with a time limit on waiting for it.
  std::mutex turnMutex_;
  std::condition_variable turnFree_;
  bool writing_ = false;
};

/// Reads lines from a socket: a line ends at a line feed (a carriage return before it
/// is dropped), a last line without one ends at the end of the stream. The buffer grows
/// with the longest line seen, up to `maxLine` bytes before the line feed.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 1024 * 1024 - 1;

  enum class Result { kLine, kEnd, kTooLong, kError };

  explicit LineReader(int fd, size_t maxLine = kMaxLine) : fd_(fd), maxLine_(maxLine) {}

  /// Waits for the next line and stores it in `line`.
  Result next(std::string& line);

 private:
  bool takeLine(std::string& line);

  int fd_;
  const size_t maxLine_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins
  size_t scanned_ = 0;  // no line feed before this, from start_ on
  bool ended_ = false;
};

/// Prepares a freshly accepted socket for `Connection`.
void configureSocket(int fd);

}  // namespace tarnwick
