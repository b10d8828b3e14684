#include "ss_config.h"

#include <cstdio>

namespace tarnwick {
namespace {

std::string hexEscape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

/// The escape for a control character at `text[i]`, with `length` the bytes it spans,
/// or an empty string when the character there is written as it is.
std::string controlEscape(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
  };
  unsigned char c = byte(i);
  length = 1;
  switch (c) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return hexEscape(c);
  // C1 controls U+0080..U+009F, encoded C2 80..C2 9F.
  if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
    length = 2;
    return hexEscape(byte(i + 1));
  }
  // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR, encoded E2 80 A8/A9.
  if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
    length = 3;
    return byte(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
  }
  return {};
}

}  // namespace

std::int64_t localProxyPort(const ProxyConfig& config) {
  return config.socksPort == 0 ? kDefaultSocksPort : config.socksPort;
}

std::string yamlQuoted(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    std::size_t length = 1;
    if (value[i] == '"' || value[i] == '\\') {
      out += '\\';
      out += value[i];
    } else if (std::string escape = controlEscape(value, i, length); !escape.empty()) {
      out += escape;
    } else {
      out += value[i];
    }
    i += length;
  }
  return out + "\"";
}

std::string renderSsConfig(const ProxyConfig& config) {
  return "mixed-port: " + std::to_string(localProxyPort(config)) +
         "\n"
         "allow-lan: false\n"
         "mode: global\n"
         "log-level: error\n"
         "\n"
         "proxies:\n"
         "  - name: tarnwick\n"
         "    type: ss\n"
         "    server: " +
         yamlQuoted(config.server) + "\n    port: " + std::to_string(config.port) +
         "\n    cipher: " + yamlQuoted(config.method) +
         "\n    password: " + yamlQuoted(config.password) +
         "\n"
         "\n"
         "proxy-groups:\n"
         "  - name: GLOBAL\n"
         "    type: select\n"
         "    proxies:\n"
         "      - tarnwick\n"
         "\n"
         "rules:\n"
         "  - MATCH,GLOBAL\n";
}

}  // namespace tarnwick
