/*
 * Checks the YAML handed to the Shadowsocks core. yamlQuoted double-quotes a value with escapes,
 * and renderSsConfig fills a fixed template with a ProxyConfig's server, port, cipher and
 * password.
 */
#include "ss_config.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(YamlQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  // Control bytes, the C1 control and the line and paragraph separators are escaped. All other
  // multibyte UTF-8 text passes through unchanged.
  const Case cases[] = {
      {"", R"("")"},
      {"aes-256-gcm", R"("aes-256-gcm")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there\nline\rret", R"("tab\there\nline\rret")"},
      {std::string("nul\0bell\a", 9) + "\x1b\x7f", R"("nul\x00bell\x07\x1B\x7F")"},
      {"c1:\xc2\x85 nbsp:\xc2\xa0", R"("c1:\x85 nbsp:)"
                                    "\xc2\xa0\""},
      {"ls:\xe2\x80\xa8 ps:\xe2\x80\xa9 dash:\xe2\x80\x94", R"("ls:\u2028 ps:\u2029 dash:)"
                                                            "\xe2\x80\x94\""},
      {"日本語 ключ", "\"日本語 ключ\""},
  };
  for (const auto& c : cases) EXPECT_EQ(yamlQuoted(c.value), c.quoted) << c.value;
}

TEST(RenderSsConfig, WritesTheTwentyOneLines) {
  ProxyConfig config{.server = "203.0.113.10",
                     .port = 8388,
                     .password = R"(pa"ss)",
                     .method = "aes-256-gcm",
                     .socksPort = 0};
  // A socksPort of 0 falls back to mixed-port 10809, and the quote inside the password is escaped.
  EXPECT_EQ(renderSsConfig(config),
            "mixed-port: 10809\n"
            "allow-lan: false\n"
            "mode: global\n"
            "log-level: error\n"
            "\n"
            "proxies:\n"
            "  - name: tarnwick\n"
            "    type: ss\n"
            "    server: \"203.0.113.10\"\n"
            "    port: 8388\n"
            "    cipher: \"aes-256-gcm\"\n"
            "    password: \"pa\\\"ss\"\n"
            "\n"
            "proxy-groups:\n"
            "  - name: GLOBAL\n"
            "    type: select\n"
            "    proxies:\n"
            "      - tarnwick\n"
            "\n"
            "rules:\n"
            "  - MATCH,GLOBAL\n");

  ProxyConfig empty;
  empty.socksPort = 7890;
  std::string text = renderSsConfig(empty);
  // Empty strings still render as "", and a non-zero socksPort becomes the mixed-port.
  EXPECT_EQ(text.substr(0, text.find('\n')), "mixed-port: 7890");
  EXPECT_NE(text.find("    server: \"\"\n    port: 0\n    cipher: \"\"\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
