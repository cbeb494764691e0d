/*
 * Checks a file wrapper for writing, positioned reading, reading by lines, error reports and the
 * transfer of ownership. Contents are prepared or verified with separate helpers, so the wrapper's
 * results are compared with what is really on disk. Failures of the system surface as
 * system_error, and use of a file that is not open as logic_error.
 */
#include "platform/File.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  support::TempDir dir_;

  // Writes the contents, then collects lines until readLine() returns false, at which point the
  // end of the file must have been reached.
  std::vector<std::string> lines(const std::string& contents) {
    support::writeFile(dir_.file("lines"), contents);
    Tessam::File file(dir_.file("lines"), "rb");
    std::vector<std::string> result;
    std::string line;
    while (file.readLine(line)) result.push_back(line);
    EXPECT_TRUE(file.eof());
    return result;
  }
};

TEST_F(FileTest, WritesAndReadsBack) {
  {
    Tessam::File file(dir_.file("f"), "wb");
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(dir_.file("f"), file.path());
    // "abcdef" and "|42|x|" are 6 characters each, 12 in all; the formatted part starts at offset
    // 6, where the later read begins.
    file.write("abc", 3).write(std::string_view("def")).printf("|%d|%s|", 42, "x");
    EXPECT_EQ(12u, file.size());  // counts what is still in the stream's buffer
    EXPECT_EQ(12u, file.position());
    file.close();
    EXPECT_FALSE(file.isOpen());
    file.close();  // closing twice is no error
  }
  EXPECT_EQ("abcdef|42|x|", support::readFile(dir_.file("f")));
  Tessam::File file(dir_.file("f"), "rb");
  char buffer[64];
  EXPECT_EQ(12u, file.size());
  file.setPosition(6);
  EXPECT_EQ(6u, file.read(buffer, sizeof buffer));
  EXPECT_EQ("|42|x|", std::string(buffer, 6));
  EXPECT_EQ(0u, file.read(buffer, sizeof buffer));
  EXPECT_TRUE(file.eof());
}

TEST_F(FileTest, AppendsAndSyncs) {
  support::writeFile(dir_.file("f"), "one\n");
  Tessam::File file(dir_.file("f"), "ab");
  file.write("two\n").sync();
  // The file is still open here, so the new text is visible to another reader only because sync()
  // has pushed it out of the stream's buffer.
  EXPECT_EQ("one\ntwo\n", support::readFile(dir_.file("f")));
  EXPECT_EQ(8u, file.size());
}

TEST_F(FileTest, ReadsLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ((Lines{"a", "", "b"}), lines("a\n\nb\n"));
  EXPECT_EQ((Lines{"a", "last"}), lines("a\nlast"));  // no final line feed
  EXPECT_EQ((Lines{"dos\r", "x"}), lines("dos\r\nx\n"));  // the carriage return is kept
  EXPECT_EQ((Lines{""}), lines("\n"));
  EXPECT_EQ(Lines{}, lines(""));
  // 1 << 20 is 1,048,576 characters, so a line must not be cut or split at some buffer size.
  const std::string longLine(1 << 20, 'L');
  EXPECT_EQ((Lines{longLine, "short"}), lines(longLine + "\nshort\n"));
}

TEST_F(FileTest, EofIsTrueOnceNothingIsLeft) {
  support::writeFile(dir_.file("f"), "only\n");
  Tessam::File file(dir_.file("f"), "rb");
  EXPECT_FALSE(file.eof());
  std::string line;
  ASSERT_TRUE(file.readLine(line));
  EXPECT_TRUE(file.eof());  // before any failed read
  EXPECT_FALSE(file.readLine(line));
  // A failed read leaves the string empty instead of keeping the previous line.
  EXPECT_EQ("", line);
}

TEST_F(FileTest, ReportsFailuresWithThePath) {
  try {
    Tessam::File file(dir_.file("none/f"), "rb");
    ADD_FAILURE() << "opened a missing file";
  } catch (const std::system_error& e) {
    EXPECT_EQ("cannot open " + dir_.file("none/f") + ": No such file or directory",
              std::string(e.what()));
  }
  Tessam::File closed;
  char c;
  EXPECT_THROW(closed.read(&c, 1), std::logic_error);
  EXPECT_THROW(closed.write("x"), std::logic_error);
  EXPECT_TRUE(closed.eof());
  // Writing to a stream opened for reading fails and says so.
  support::writeFile(dir_.file("r"), "r");
  Tessam::File readOnly(dir_.file("r"), "rb");
  // A short write may only fill the stream's buffer, so flush() is needed to bring the failure
  // out.
  EXPECT_THROW(readOnly.write("xxxxxxxx").flush(), std::system_error);
}

TEST_F(FileTest, MovesOwnership) {
  Tessam::File a(dir_.file("f"), "wb");
  Tessam::File b(std::move(a));
  EXPECT_FALSE(a.isOpen());
  EXPECT_TRUE(b.isOpen());
  Tessam::File c;
  // Moves into a file that was never opened; the text written through it must reach the path
  // opened by the first object.
  c = std::move(b);
  c.write("moved").close();
  EXPECT_EQ("moved", support::readFile(dir_.file("f")));
}

}  // namespace
