/*
 * Exercises writePrivateFile and readPrivateFile against entries planted in a per-process
 * temporary directory. Writing must replace whatever sits at the path with a fresh regular file:
 * one link, our uid, mode 0600, and the link target untouched. Reading yields a value only for a
 * plain file of ours within the size limit. A Status is truthy on failure.
 */
#include "private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace tarnwick {
namespace {

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes running at the same time from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-private-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "state").string();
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

TEST_F(PrivateFileTest, ReplacesWhateverWasThereWithANewOwnerOnlyFile) {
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
        // Changing a file's owner to another uid needs privilege, so this case and the matching
        // read case need root.
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);  // nobody's
      },
  };
  for (std::size_t i = 0; i < std::size(plants); ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(file_);
    std::ofstream(victim) << "untouched\n";
    plants[i]();
    // The planted entry is replaced, not written through, which is why the symbolic-link and
    // hard-link cases leave victim unchanged.
    ASSERT_FALSE(writePrivateFile(file_, "secret\n"));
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

TEST_F(PrivateFileTest, FailsWithTheSystemsReasonAndLeavesNothingBehind) {
  std::filesystem::remove_all(dir_);
  Status failure = writePrivateFile(file_, "secret\n");
  ASSERT_TRUE(failure);
  // With the directory gone the failure comes at creation, reported as verb, path and strerror
  // text.
  EXPECT_EQ(failure->message(), "create " + file_ + ": " + std::strerror(ENOENT));

  // The staged file can be created beside a directory at the path, but the final rename onto it
  // fails with EISDIR. The count of 1 shows the staged file was removed afterwards.
  std::filesystem::create_directories(file_);  // a directory in the file's place
  failure = writePrivateFile(file_, "secret\n");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "rename " + file_ + ": " + std::strerror(EISDIR));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(PrivateFileTest, ReadsOnlyAPlainFileOfOursWithinTheSizeLimit) {
  std::string victim = (dir_ / "victim").string();
  std::ofstream(victim) << "not ours to read\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::optional<std::string> expected;
  };
  // A 16-byte file passes a limit of 16 and a 17-byte one is refused, so the limit is inclusive.
  const Case cases[] = {
      {"ours", [&] { ASSERT_FALSE(writePrivateFile(file_, "record")); }, "record"},
      {"at the limit", [&] { std::ofstream(file_) << std::string(16, 'x'); }, std::string(16, 'x')},
      {"missing", [] {}, std::nullopt},
      {"too long", [&] { std::ofstream(file_) << std::string(17, 'x'); }, std::nullopt},
      {"symbolic link", [&] { std::filesystem::create_symlink(victim, file_); }, std::nullopt},
      {"hard link", [&] { std::filesystem::create_hard_link(victim, file_); }, std::nullopt},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, std::nullopt},
      {"directory", [&] { std::filesystem::create_directory(file_); }, std::nullopt},
      {"another user's",
       [&] {
         std::ofstream(file_) << "planted";
         ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    c.plant();
    EXPECT_EQ(readPrivateFile(file_, 16), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick
