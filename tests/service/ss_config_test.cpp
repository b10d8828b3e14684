#include "ss_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace tarnwick {
namespace {

TEST(YamlQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string value;
    std::string quoted;
  };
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
  EXPECT_EQ(text.substr(0, text.find('\n')), "mixed-port: 7890");
  EXPECT_NE(text.find("    server: \"\"\n    port: 0\n    cipher: \"\"\n"), std::string::npos);
}

class WriteSsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-ssconfig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "ss-config.yaml").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(WriteSsConfigTest, ReplacesWhateverWasThereWithANewOwnerOnlyFile) {
  std::string victim = (dir_ / "victim").string();
  const std::function<void()> plants[] = {
      [] {},
      [&] {
        std::ofstream(file_) << "a much longer old content that must not survive\n";
        ::chmod(file_.c_str(), 0644);
      },
      [&] { std::filesystem::create_symlink(victim, file_); },
      [&] { std::filesystem::create_hard_link(victim, file_); },
      [&] {
        std::ofstream(file_) << "old\n";
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);  // nobody's
      },
  };
  for (std::size_t i = 0; i < std::size(plants); ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(file_);
    std::ofstream(victim) << "untouched\n";
    plants[i]();
    ASSERT_FALSE(writeSsConfig(file_, "secret\n"));
    struct stat info {};
    ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(content(file_), "secret\n");
    EXPECT_EQ(content(victim), "untouched\n");
  }
  // Nothing staged is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

TEST_F(WriteSsConfigTest, FailsWithTheSystemsReasonAndLeavesNothingBehind) {
  std::filesystem::remove_all(dir_);
  Status failure = writeSsConfig(file_, "secret\n");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "create " + file_ + ": " + std::strerror(ENOENT));

  std::filesystem::create_directories(file_);  // a directory in the file's place
  failure = writeSsConfig(file_, "secret\n");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "rename " + file_ + ": " + std::strerror(EISDIR));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace tarnwick
