// Any request line, however hostile, is decoded or refused with a message, never
// thrown over; what comes out of a decoded line can always be answered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = tarnwick::decodeRequest(line);
  tarnwick::Response answer;
  if (auto* failure = std::get_if<tarnwick::DecodeError>(&decoded)) {
    if (failure->message.empty()) std::abort();
    answer = {.id = failure->id, .error = "invalid json: " + failure->message};
  } else {
    const auto& request = std::get<tarnwick::Request>(decoded);
    answer = {.id = request.id, .error = "unknown command: " + request.type};
  }
  // The answer is one line of well-formed JSON whatever the request held.
  std::string encoded = tarnwick::encodeLine(answer);
  if (encoded.find('\n') != encoded.size() - 1) std::abort();
  if (!nlohmann::json::accept(encoded)) std::abort();
  return 0;
}
