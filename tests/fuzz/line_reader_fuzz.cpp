// The line reader against a plain model of the framing: whatever the lines and however
// the bytes are cut into reads, it yields the same lines and ends the same way.
//
// Input: one byte for the line limit (1 to 64, so that over-long lines are common),
// then chunks, each a length byte (taken as 1 to 32) followed by up to that many bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection.h"

namespace {

using tarnwick::LineReader;

struct Outcome {
  std::vector<std::string> lines;
  LineReader::Result end;

  bool operator==(const Outcome&) const = default;
};

std::string withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

Outcome model(std::string_view stream, std::size_t maxLine) {
  Outcome out{{}, LineReader::Result::kEnd};
  while (!stream.empty()) {
    auto end = stream.find('\n');
    std::string_view line = stream.substr(0, end);
    if (line.size() > maxLine) {
      out.end = LineReader::Result::kTooLong;
      return out;
    }
    out.lines.push_back(withoutCarriageReturn(line));
    stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 1);
  }
  return out;
}

Outcome readThroughSocket(const std::vector<std::string>& chunks, std::size_t maxLine) {
  // Sequenced packets keep each chunk one read, so the cuts are the ones chosen here.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
  std::thread writer([&chunks, fd = fds[1]] {
    for (const auto& chunk : chunks)
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    ::close(fd);
  });
  Outcome out{{}, LineReader::Result::kLine};
  LineReader reader(fds[0], maxLine);
  std::string line;
  while ((out.end = reader.next(line)) == LineReader::Result::kLine) out.lines.push_back(line);
  ::close(fds[0]);  // a writer still sending after an over-long line stops here
  writer.join();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t maxLine = 1 + data[0] % 64;
  std::vector<std::string> chunks;
  std::string stream;
  for (std::size_t at = 1; at < size;) {
    std::size_t length = 1 + data[at++] % 32;
    std::string chunk(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += chunk.size();
    if (chunk.empty()) break;  // an empty packet would read as the end of the stream
    chunks.push_back(chunk);
    stream += chunk;
  }
  if (readThroughSocket(chunks, maxLine) != model(stream, maxLine)) std::abort();
  return 0;
}
