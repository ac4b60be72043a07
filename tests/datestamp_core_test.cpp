// The stamp's formatting, and the program's one write, against the scripted system.
#include <gtest/gtest.h>

#include <cstring>

#include "datestamp/datestamp.hpp"
#include "tests/scripted_system.hpp"

namespace {

// One date handed to the scripted system and the six characters it has to come out as.
struct date_case {
    sys::date date;
    const char* stamp;
};

class StampCases : public testing::TestWithParam<date_case> {};

// The same date goes through twice: first straight to format_stamp, then through program_main,
// which gets it from the scripted local_date.
TEST_P(StampCases, FormatsTwoDigitsEachForYearMonthDay) {
    const date_case& c = GetParam();
    // The buffer starts out full of '#', so the zero byte expected after the six digits has to
    // come from format_stamp and not from memory that was zero already.
    std::memset(datestamp::stamp_text, '#', sizeof datestamp::stamp_text);
    datestamp::format_stamp(c.date.year, c.date.month, c.date.day);
    // Seven characters are compared, the digits and their end: for 1987-01-05 that is "870105" and
    // a zero.
    EXPECT_EQ(std::string(datestamp::stamp_text, 7), std::string(c.stamp, 6) + '\0');

    scripted::script s;
    s.today = c.date;
    scripted::start(s);
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(scripted::output(), c.stamp);
    // One write of six bytes: neither the zero nor a line end goes out with the stamp.
    EXPECT_EQ(scripted::calls(), "w6");
}

// Only the year's last two digits count, so 2000 gives "00" and 2100 gives "00" as well;
// 1987-01-05 and 2000-01-01 need a leading zero in month and day.
INSTANTIATE_TEST_SUITE_P(Dates, StampCases,
                         testing::Values(date_case{{1987, 1, 5}, "870105"},
                                         date_case{{1999, 12, 31}, "991231"},
                                         date_case{{2000, 1, 1}, "000101"},
                                         date_case{{2005, 10, 9}, "051009"},
                                         date_case{{2024, 2, 29}, "240229"},
                                         date_case{{2026, 12, 22}, "261222"},
                                         date_case{{2100, 11, 30}, "001130"},
                                         date_case{{1980, 9, 10}, "800910"}),
                         [](const testing::TestParamInfo<date_case>& info) {
                             // The stamp is part of the test's name, and GoogleTest wants names
                             // unique within a suite: two dates a century apart, with equal
                             // stamps, could not both stand in the list.
                             return "Stamp" + std::string(info.param.stamp);
                         });

TEST(StampDigits, PutTwoDigitsMovesThePositionOnByTwo) {
    char text[4] = "###";
    char* position = nullptr;
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{9}, std::uint8_t{10}, std::uint8_t{99}}) {
        position = datestamp::put_two_digits(value, text);
        EXPECT_EQ(position, text + 2);
        // Both characters carry the code of '0', once times ten and once plain, hence the 11: for
        // 99 it is 57 * 10 + 57 - 48 * 11 = 99.
        EXPECT_EQ(text[0] * 10 + text[1] - '0' * 11, value);
    }
}

TEST(StampFailures, NoDateAndFailedWritesAreTold) {
    scripted::script no_date;
    no_date.date_fails = true;
    scripted::start(no_date);
    EXPECT_EQ(program_main(), 1);
    // The date is asked for before anything is written, so a missing date leaves the log empty.
    EXPECT_EQ(scripted::calls(), "");
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"datestamp: date error"});

    for (const bool at_flush : {false, true}) {
        scripted::script s;
        // The write index counts from 0, so -1 matches no write: the first round fails the write
        // itself, the second lets it pass and fails the flush.
        s.failing_write = at_flush ? -1 : 0;
        s.flush_fails = at_flush;
        scripted::start(s);
        EXPECT_EQ(program_main(), 1);
        EXPECT_EQ(scripted::reports(), std::vector<std::string>{"datestamp: write error"});
    }
}

TEST(CommandLine, AnswersOrRefusesBeforeTheDate) {
    const std::string name_line = "datestamp " TOOLS_VERSION "\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output;  // how the text on standard output begins
        std::string error;
    } cases[] = {
        {{"--help"}, 0, "Usage: datestamp > OUT\n", ""},
        {{"--version"}, 0, name_line + "Copyright (c) 2026 The tailtrim authors. MIT License.\n", ""},
        {{"+%Y"}, 2, "", "datestamp: unexpected argument '+%Y'\nTry 'datestamp --help' for more information.\n"},
        // The longest refusal there is, whole.
        {{"--version", std::string(50, 'x')}, 2, "",
         "datestamp: unexpected argument '" + std::string(40, 'x') +
             "...' after '--version'\nTry 'datestamp --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        scripted::script s;
        s.arguments = c.arguments;
        scripted::start(s);
        EXPECT_EQ(program_main(), c.status) << c.arguments[0];
        // Only as much as the case gives is compared, so the first line stands for the whole help
        // text.
        EXPECT_EQ(scripted::texts(sys::stream::output).substr(0, c.output.size()), c.output) << c.arguments[0];
        EXPECT_EQ(scripted::texts(sys::stream::error), c.error) << c.arguments[0];
        // The stamp goes out through write_output and the answers through write_text; this shows
        // that no stamp came with an answer.
        EXPECT_EQ(scripted::output(), "") << c.arguments[0];
    }
}

}  // namespace
