// StagedFile and StagedBatch on real files: the final name shows the old file or the whole
// new one, a failure leaves no temporary file, a busy temporary name is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Tessam::StagedBatch;
using Tessam::StagedFile;

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<StagedFile> staged(const std::string& temporary, const std::string& source) {
  auto file = std::make_unique<StagedFile>(temporary);
  file->copyFrom(source);
  return file;
}

TEST(StagedFileTest, ReplacesTheTargetWholeOrLeavesItAlone) {
  support::TempDir dir;
  support::writeFile(dir.file("new"), "new contents");
  support::writeFile(dir.file("target"), "old");
  {
    StagedFile file(dir.file("target.part"));
    file.copyFrom(dir.file("new"));
    // A second writer of the same temporary name is refused, not mixed in.
    try {
      StagedFile second(dir.file("target.part"));
      ADD_FAILURE() << "a busy temporary name was taken";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::errc::device_or_resource_busy, error.code());
    }
    EXPECT_EQ("old", support::readFile(dir.file("target")));
  }  // not committed: the temporary file goes
  EXPECT_EQ((std::vector<std::string>{"new", "target"}), namesIn(dir.path()));

  StagedFile file(dir.file("target.part"));
  file.copyFrom(dir.file("new"));
  file.commit(dir.file("target"));
  EXPECT_EQ("new contents", support::readFile(dir.file("target")));
  EXPECT_EQ((std::vector<std::string>{"new", "target"}), namesIn(dir.path()));
}

TEST(StagedFileTest, BatchPutsEachFileInPlaceOrReportsWhyNot) {
  support::TempDir dir;
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  support::writeFile(dir.file("source"), "contents");
  StagedBatch batch(3, 1 << 20);
  batch.add(staged(dir.file("a/one.part"), dir.file("source")), dir.file("a/one"));
  EXPECT_FALSE(batch.full());
  batch.add(staged(dir.file("b/two.part"), dir.file("source")), dir.file("b/two"));
  // Renaming a file over a non-empty directory fails: only that file.
  fs::create_directories(dir.file("a/three/inside"));
  batch.add(staged(dir.file("a/three.part"), dir.file("source")), dir.file("a/three"));
  EXPECT_TRUE(batch.full());
  EXPECT_TRUE(namesIn(dir.file("b")) == std::vector<std::string>{"two.part"});

  const std::vector<std::string> failures = batch.commit();
  ASSERT_EQ(3u, failures.size());
  EXPECT_EQ("", failures[0]);
  EXPECT_EQ("", failures[1]);
  EXPECT_NE(std::string::npos, failures[2].find("a/three")) << failures[2];
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ((std::vector<std::string>{"one", "three"}), namesIn(dir.file("a")));
  EXPECT_EQ("contents", support::readFile(dir.file("a/one")));
  EXPECT_EQ("contents", support::readFile(dir.file("b/two")));

  // Discarded (a run that ends otherwise): the temporary files go, nothing is put in place.
  batch.add(staged(dir.file("b/four.part"), dir.file("source")), dir.file("b/four"));
  batch.discard();
  EXPECT_EQ((std::vector<std::string>{"two"}), namesIn(dir.file("b")));
  EXPECT_TRUE(batch.commit().empty());
}

TEST(StagedFileTest, BatchIsFullAtItsBytes) {
  support::TempDir dir;
  support::writeFile(dir.file("source"), std::string(1000, 'x'));
  StagedBatch batch(100, 1500);
  batch.add(staged(dir.file("one.part"), dir.file("source")), dir.file("one"));
  EXPECT_FALSE(batch.full());
  batch.add(staged(dir.file("two.part"), dir.file("source")), dir.file("two"));
  EXPECT_TRUE(batch.full());
  EXPECT_EQ(2u, batch.size());
}

}  // namespace
