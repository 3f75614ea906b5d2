// The line reader over pipes that deliver lines in pieces, files without a final line end,
// over-long lines and files that cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.hpp"

namespace {

using canlib::logs::Line;
using canlib::logs::LineReader;

struct ReadLine {
    std::string text;
    std::uint64_t number;
    bool has_line_end;
    bool truncated;
};

// Writes `pieces` into a pipe one by one from another thread and reads all lines from its far end;
// `consumed` gets the bytes the reader counts as read.
std::vector<ReadLine> read_through_pipe(const std::vector<std::string>& pieces, std::uint64_t* consumed = nullptr)
{
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        for (const std::string& piece : pieces) {
            std::size_t done = 0;
            while (done < piece.size()) {
                const ssize_t wrote = ::write(ends[1], piece.data() + done, piece.size() - done);
                if (wrote <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(wrote);
            }
        }
        ::close(ends[1]);
    });
    std::vector<ReadLine> lines;
    {
        LineReader reader(ends[0], "pipe");
        Line line;
        while (reader.next(line)) {
            lines.push_back({std::string(line.text), line.number, line.has_line_end, line.truncated});
        }
        EXPECT_FALSE(reader.failed());
        if (consumed != nullptr) {
            *consumed = reader.bytes_consumed();
        }
    }
    writer.join();
    ::close(ends[0]);
    return lines;
}

TEST(LineReader, JoinsLinesThatArriveInPieces)
{
    const auto lines = read_through_pipe({"(1.0) vcan0 77", "6#DC05\n\n(2.0) vcan0", " 009#01\r\n", "last"});
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0].text, "(1.0) vcan0 776#DC05");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "(2.0) vcan0 009#01\r");  // the parser drops the carriage return
    EXPECT_EQ(lines[3].text, "last");
    EXPECT_EQ(lines[3].number, 4U);
    EXPECT_TRUE(lines[2].has_line_end);
    EXPECT_FALSE(lines[3].has_line_end);
}

TEST(LineReader, CutsOverLongLinesAndGoesOn)
{
    const std::string huge(LineReader::kMaxLineLength * 3 + 5, 'x');
    const std::string just_fits(LineReader::kMaxLineLength, 'y');
    std::uint64_t consumed = 0;
    const auto lines = read_through_pipe({"first\n", huge.substr(0, 1000), huge.substr(1000) + "\n", just_fits + "\n",
                                          "after\n"},
                                         &consumed);
    ASSERT_EQ(lines.size(), 4U);
    // The dropped rest of the long line counts once, however many reads it took.
    EXPECT_EQ(consumed, 6 + huge.size() + 1 + just_fits.size() + 1 + 6);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_TRUE(lines[1].truncated);
    EXPECT_EQ(lines[1].text.size(), LineReader::kMaxLineLength);
    EXPECT_EQ(lines[1].number, 2U);
    EXPECT_FALSE(lines[2].truncated);
    EXPECT_EQ(lines[2].text, just_fits);
    EXPECT_EQ(lines[3].text, "after");
    EXPECT_EQ(lines[3].number, 4U);
}

TEST(LineReader, ManyLinesAcrossBufferRefills)
{
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "(" + std::to_string(i) + ".000000) vcan0 776#DC0500003CF6FFFF\n";
    }
    const auto lines = read_through_pipe({text.substr(0, 3000000), text.substr(3000000)});
    ASSERT_EQ(lines.size(), 200000U);
    for (std::size_t i = 0; i < lines.size(); i += 997) {
        EXPECT_EQ(lines[i].text, "(" + std::to_string(i) + ".000000) vcan0 776#DC0500003CF6FFFF");
        EXPECT_EQ(lines[i].number, i + 1);
    }
}

TEST(LineReader, EmptyInputHasNoLines)
{
    EXPECT_TRUE(read_through_pipe({}).empty());
}

TEST(LineReader, NamesTheFileAndReasonWhenItCannotOpen)
{
    LineReader missing("/nonexistent/dir/x.log");
    EXPECT_TRUE(missing.failed());
    EXPECT_EQ(missing.error().error_number, ENOENT);
    EXPECT_EQ(missing.error().message(), "open /nonexistent/dir/x.log: No such file or directory");
    Line line;
    EXPECT_FALSE(missing.next(line));

    LineReader directory("/");
    EXPECT_TRUE(directory.failed());
    EXPECT_EQ(directory.error().message(), "read /: Is a directory");

    // A descriptor that cannot be read: the first read fails and says so.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        LineReader write_end(ends[1], "pipe");
        EXPECT_FALSE(write_end.next(line));
        EXPECT_TRUE(write_end.failed());
        EXPECT_EQ(write_end.error().message(), "read pipe: Bad file descriptor");
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
