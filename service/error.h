#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

/// A failure as the daemon reports it: plain text. A step that passes a cause on
/// wraps it with its own name, so the outermost text reads "step: cause".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  Error wrap(std::string_view step) const { return Error(std::string(step) + ": " + message_); }

 private:
  std::string message_;
};

/// The outcome of an operation that yields nothing on success.
using Status = std::optional<Error>;

}  // namespace tarnwick
