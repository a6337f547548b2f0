/*
 * Checks how the tray reads the answer of its custom-delay window: first the parser for a single
 * line, then the thread that reads a pipe to its end and leaves the result in a shared slot for
 * the tray to take.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "tray/model/launch.h"

using namespace veltrane;
using namespace veltrane::tray;

namespace {

// Accepted numbers are clamped to 1 through 3600 rather than refused: 0 gives 1 and 7200 gives
// 3600. The largest 64-bit value still parses and is clamped, while twenty nines overflow and give
// no answer.
TEST(DelayReply, LinesAreReadAsTheTrayCountsThem) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"5", 5},     {" +5 ", 5},  {"0", 1},        {"7200", 3600},       {"3600", 3600},
        {"-5", {}},   {"5s", {}},   {"", {}},        {"+", {}},            {"1.5", {}},
        {"99999999999999999999", {}}, {"18446744073709551615", 3600},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(parse_delay_line(line), want) << line;
}

TEST(DelayReply, TheReaderKeepsTheLastAnswerAndReportsTheEnd) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"12\n", 12},
        {"12\r\n", 12},
        {"junk\n9\nmore junk\n", 9},
        {"4", 4},            // no line feed at the end
        {"", std::nullopt},  // cancelled
        {"\xff\n5\n", std::nullopt},  // not UTF-8: the reader stops there
    };
    for (const auto& [output, want] : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        auto slot = std::make_shared<DelayReplySlot>();
        std::thread reader(read_delay_output, slot, fds[0]);
        ASSERT_EQ(::write(fds[1], output.data(), output.size()), ssize_t(output.size()));
        ::close(fds[1]);
        // The write end has to be closed before this, since the reader otherwise keeps waiting for
        // more input and the join never returns.
        reader.join();
        const DelayTake first = slot->take();
        EXPECT_TRUE(first.done) << output;
        EXPECT_EQ(first.seconds, want) << output;
        EXPECT_FALSE(slot->take().seconds) << "taking clears it";
    }
}

}  // namespace
