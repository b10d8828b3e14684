#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "protocol.h"

namespace tarnwick {

/// The proxy core's configuration, `ss-config.yaml`: one Shadowsocks proxy named
/// tarnwick, a GLOBAL selector holding only it, and one rule sending everything there.

/// The local proxy port of a connect: the request's, or 10809 when it names none.
std::int64_t localProxyPort(const ProxyConfig& config);

/// The YAML double-quoted form of `value`. Backslash and double quote are escaped, and
/// so is every control character (C0, DEL, C1) and the two Unicode line separators,
/// which a YAML reader would otherwise take as a line break or reject.
std::string yamlQuoted(std::string_view value);

/// The 21 lines of the file.
std::string renderSsConfig(const ProxyConfig& config);

}  // namespace tarnwick
