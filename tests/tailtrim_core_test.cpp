// The filter's logic against the scripted system: the bytes written and the exact sequence
// of reads and writes, including failing reads and writes.
#include <gtest/gtest.h>

#include "tests/scripted_system.hpp"

namespace {

using scripted::read_step;

// A stream as a file delivers it: full blocks, then the rest (which may be empty).
std::vector<read_step> as_file(const std::string& input) {
    std::vector<read_step> reads;
    std::size_t at = 0;
    // 5000 bytes become reads of 4096 and 904; 8192 become two full reads and an empty one, as
    // substr at the very end gives an empty string.
    for (; input.size() - at >= 4096; at += 4096) reads.push_back({input.substr(at, 4096)});
    reads.push_back({input.substr(at)});
    return reads;
}

// The size includes the ending: block(4095, "\r\n") is 4093 times 'x' and then CR LF. The ending
// must not be longer than the size, or the subtraction wraps round.
std::string block(std::size_t size, const std::string& ending) {
    return std::string(size - ending.size(), 'x') + ending;
}

// The log in calls is compared whole, so a case fixes the order of reads and writes as well as the
// bytes.
struct filter_case {
    const char* name;
    std::string input;
    std::string expected;
    const char* calls;
};

class FilterCases : public testing::TestWithParam<filter_case> {};

TEST_P(FilterCases, WritesTheTrimmedStreamWithOneBlockHeldBack) {
    const filter_case& c = GetParam();
    // Only the reads are given; the script's other members keep their defaults, which means no
    // arguments and no failures.
    scripted::start({as_file(c.input)});
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(scripted::output(), c.expected);
    EXPECT_EQ(scripted::calls(), c.calls);
    EXPECT_TRUE(scripted::reports().empty());
}

// A std::string and not a plain literal, so that + can join it to the literals beside it.
const std::string SUB = "\x1a";

// A full block is written only after the read that follows it, hence "r4096 r0 w4096". With 4097
// bytes ending in two marks, the first mark ends the full block and stays, while the second is the
// whole final block and is cut to nothing, so no second write follows. With 5000 bytes, the last
// 904 lose a mark and a CR LF, which leaves 901 to write and 4997 in all.
INSTANTIATE_TEST_SUITE_P(
    Streams, FilterCases,
    testing::Values(
        filter_case{"Empty", "", "", "r0"},
        filter_case{"NoLineEnd", "abc", "abc", "r3 w3"},
        filter_case{"LineEnd", "abc\r\n", "abc", "r5 w3"},
        filter_case{"LineEndThenMarks", "abc\r\n" + SUB + SUB + SUB, "abc", "r8 w3"},
        filter_case{"OnlyTheLastLineEnd", "abc\r\n\r\n", "abc\r\n", "r7 w5"},
        filter_case{"MarkBeforeLineEndStays", "abc" + SUB + "\r\n", "abc" + SUB, "r6 w4"},
        filter_case{"LoneLf", "abc\n", "abc\n", "r4 w4"},
        filter_case{"LoneCr", "abc\r", "abc\r", "r4 w4"},
        filter_case{"LfCrIsNoLineEnd", "abc\n\r", "abc\n\r", "r5 w5"},
        filter_case{"JustLineEnd", "\r\n", "", "r2"},
        filter_case{"JustMarks", SUB + SUB, "", "r2"},
        filter_case{"JustLineEndAndMark", "\r\n" + SUB, "", "r3"},
        filter_case{"JustLf", "\n", "\n", "r1 w1"},
        filter_case{"MarkAndLineEnd", SUB + "\r\n", SUB, "r3 w1"},
        filter_case{"OneShortOfABlock", block(4095, "\r\n"), block(4093, ""), "r4095 w4093"},
        filter_case{"FullBlockIsNeverTrimmed", block(4096, "\r\n"), block(4096, "\r\n"), "r4096 r0 w4096"},
        filter_case{"FullBlockOfMarkEnd", block(4096, SUB), block(4096, SUB), "r4096 r0 w4096"},
        filter_case{"LineEndSplitAcrossBlocks", block(4097, "\r\n"), block(4097, "\r\n"),
                    "r4096 r1 w4096 w1"},
        filter_case{"MarksSplitAcrossBlocks", block(4097, SUB + SUB), block(4096, SUB),
                    "r4096 r1 w4096"},
        filter_case{"TwoBlocks", block(8192, "\r\n"), block(8192, "\r\n"),
                    "r4096 r4096 w4096 r0 w4096"},
        filter_case{"ThreeBlocks", block(12288, "\r\n"), block(12288, "\r\n"),
                    "r4096 r4096 w4096 r4096 w4096 r0 w4096"},
        filter_case{"BlockThenMark", block(4096, "\r\n") + SUB, block(4096, "\r\n"),
                    "r4096 r1 w4096"},
        filter_case{"CrEndsBlockLfAndMarkFollow", block(4096, "\r") + "\n" + SUB,
                    block(4096, "\r") + "\n", "r4096 r2 w4096 w1"},
        filter_case{"BlockAnd904More", block(5000, "\r\n" + SUB), block(4997, ""),
                    "r4096 r904 w4096 w901"}),
    [](const testing::TestParamInfo<filter_case>& info) { return std::string(info.param.name); });

TEST(FilterFailures, FailedReadEndsTheInputAndIsToldAfterTheOutput) {
    // The bytes that came with the failure are still the final block: "ab\r\n" is trimmed to "ab"
    // and written. The third step has to stay unused, as a short count ends the loop.
    scripted::start({{{block(4096, "\r\n")}, {"ab\r\n", true}, {"never read"}}});
    EXPECT_EQ(program_main(), 1);
    EXPECT_EQ(scripted::output(), block(4096, "\r\n") + "ab");
    EXPECT_EQ(scripted::calls(), "r4096 r4! w4096 w2");
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: read error"});
}

TEST(FilterFailures, FailedFirstReadWritesNothing) {
    scripted::start({{{"", true}}});
    EXPECT_EQ(program_main(), 1);
    // With no bytes there is nothing left after trimming, and the filter skips a write of 0 bytes.
    EXPECT_EQ(scripted::calls(), "r0!");
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: read error"});
}

TEST(FilterFailures, FailedWriteStopsTheRun) {
    scripted::script s{as_file(block(12288, ""))};
    // The first write comes after the second read, when the held block is let go. Its failure ends
    // the run there, so the third block is not read and the second not written.
    s.failing_write = 0;
    scripted::start(s);
    EXPECT_EQ(program_main(), 1);
    EXPECT_EQ(scripted::calls(), "r4096 r4096 w4096!");
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: write error"});
}

TEST(FilterFailures, FailedFinalWriteOrFlushIsAWriteError) {
    for (const bool at_flush : {false, true}) {
        scripted::script s{as_file("abc\r\n")};
        // The two rounds fail in different places, the only write and then the flush after it, and
        // both have to be told in the same words.
        s.failing_write = at_flush ? -1 : 0;
        s.flush_fails = at_flush;
        scripted::start(s);
        EXPECT_EQ(program_main(), 1);
        EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: write error"});
    }
}

TEST(FilterFailures, WriteErrorAfterAFailedReadIsTheOneTold) {
    scripted::script s{{{block(4096, ""), false}, {"abc", true}}};
    // Index 1 is the write of the final block, after the held block went out well. The filter
    // returns on that failure before it looks at input_failed, so the read error from the same run
    // is not told.
    s.failing_write = 1;
    scripted::start(s);
    EXPECT_EQ(program_main(), 1);
    EXPECT_EQ(scripted::calls(), "r4096 r3! w4096 w3!");
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: write error"});
}

struct command_case {
    const char* name;
    std::vector<std::string> arguments;
    // Which forms of switch the scripted system calls customary: "/?" is help under both, but an
    // unexpected argument under dashes.
    sys::switches custom;
    int status;
    std::string output;  // how the text on standard output begins
    std::string error;
};

const std::string NAME_LINE = "tailtrim " TOOLS_VERSION "\n";
const std::string USAGE = "Usage: tailtrim < IN > OUT\n";

// The caller puts the quotes into what, so the same frame also takes two arguments, as in "'x'
// after '--help'".
std::string refused(const std::string& what) {
    return "tailtrim: unexpected argument " + what + "\nTry 'tailtrim --help' for more information.\n";
}

// Whatever the command line asks but the work, it is answered before a byte is read. A
// refusal names what it refused, in a form that keeps to one line.
TEST(CommandLine, AnswersOrRefusesWithoutReading) {
    using sys::switches;
    const std::string long_argument(50, 'x');
    // The opening quote, 40 characters, the dots and the closing quote. Its first 40 characters
    // are therefore the quote and 39 times 'x', which the case with a letter at the cut relies on:
    // the letter's two bytes would end at 41, so it is left out whole.
    const std::string cut = std::string("'").append(40, 'x').append("...'");  // long_argument as a refusal shows it
    const command_case cases[] = {
        {"help", {"--help"}, switches::dashes, 0, USAGE, ""},
        {"version", {"--version"}, switches::dashes, 0, NAME_LINE + "Copyright (c) 2026 The tailtrim authors. MIT License.\n", ""},
        {"slash help where it is the custom", {"/?"}, switches::both, 0, USAGE, ""},
        {"dashes beside the slash", {"--version"}, switches::both, 0, NAME_LINE + "Copyright", ""},
        {"slash help where it is not", {"/?"}, switches::dashes, 2, "", refused("'/?'")},
        {"dashes where only the slash is", {"--help"}, switches::slash_only, 2, "", refused("'--help'")},
        {"a file name", {"report.txt"}, switches::dashes, 2, "", refused("'report.txt'")},
        {"an empty argument", {""}, switches::dashes, 2, "", refused("''")},
        {"a prefix of an option", {"--hel"}, switches::dashes, 2, "", refused("'--hel'")},
        {"two file names", {"a", "b"}, switches::dashes, 2, "", refused("'a'")},
        {"an option and more", {"--help", "x"}, switches::dashes, 2, "", refused("'x' after '--help'")},
        {"a switch after a switch", {"--help", "--version"}, switches::dashes, 2, "", refused("'--version' after '--help'")},
        {"a slip after the slash", {"/?", "/?"}, switches::both, 2, "", refused("'/?' after '/?'")},
        {"control characters", {"a\x1b[2J\x7f"}, switches::dashes, 2, "", refused("'a?[2J?'")},
        {"the last control character before the blank", {"\x1f \x7e"}, switches::dashes, 2, "", refused("'? ~'")},
        {"a raw C1 control", {"a\x9b" "2Jb"}, switches::dashes, 2, "", refused("'a?2Jb'")},
        {"the C1 controls in UTF-8", {"\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0"}, switches::dashes, 2, "",
         refused("'?" "?2J?\xc2\xa0'")},
        {"letters in UTF-8", {"caf\xc3\xa9.txt \xe2\x82\xac \xf0\x9f\x98\x80"}, switches::dashes, 2, "",
         refused("'caf\xc3\xa9.txt \xe2\x82\xac \xf0\x9f\x98\x80'")},
        {"bytes of no valid UTF-8 sequence", {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff \xe2\x82"}, switches::dashes,
         2, "", refused("'?" "? ?" "?? ?" "??? ? ?" "?'")},
        {"overlong forms, bytes past the last lead, a lead where a byte should follow",
         {"\xe0\x80\xaf \xe0\x9f\xbf \xf0\x8f\xbf\xbf \xf5\x80\x80\x80 \xfc\x80\x80\x80 \xc3\xe9"}, switches::dashes, 2,
         "", refused("'??? ??? ???? ???? ???? ?" "?'")},
        {"a long argument", {long_argument}, switches::dashes, 2, "", refused(cut)},
        {"a long argument cut before a letter", {std::string(39, 'x') + "\xc3\xa9"}, switches::dashes, 2, "",
         refused(cut.substr(0, 40) + "...'")},
        {"long arguments after a switch", {"--help", long_argument}, switches::dashes, 2, "",
         refused(cut + " after '--help'")},
        {"the longest refusal", {"--version", long_argument}, switches::dashes, 2, "",
         refused(cut + " after '--version'")},
    };
    for (const command_case& c : cases) {
        // Input is there to be read in each case, so a run that went on to filter would leave an
        // 'r' in the log and "abc" in the output.
        scripted::script s{as_file("abc\r\n")};
        s.arguments = c.arguments;
        s.custom = c.custom;
        scripted::start(s);
        EXPECT_EQ(program_main(), c.status) << c.name;
        EXPECT_EQ(scripted::texts(sys::stream::output).substr(0, c.output.size()), c.output) << c.name;
        EXPECT_EQ(scripted::texts(sys::stream::error), c.error) << c.name;
        EXPECT_EQ(scripted::output(), "") << c.name;
        // Only reads are ruled out, not the whole log, because the answers on standard output
        // leave 't' entries of their own.
        EXPECT_EQ(scripted::calls().find('r'), std::string::npos) << c.name << ": " << scripted::calls();
    }
}

// `code` in UTF-8's form of `length` bytes, whether or not that form is valid.
std::string utf8(std::uint32_t code, int length) {
    if (length == 1) return std::string(1, static_cast<char>(code));
    std::string bytes(static_cast<std::size_t>(length), '\0');
    // The last byte is filled first, each taking the lowest six bits, until the lead byte's share
    // is left. For 0xA0 in two bytes, the last is 0x80 | 0x20 = 0xA0 and 2 remains.
    for (auto i = static_cast<std::size_t>(length - 1); i > 0; --i, code >>= 6)
        bytes[i] = static_cast<char>(0x80 | (code & 0x3F));
    // The shift leaves as many one bits at the top of the byte as the form has bytes: 0xC0 for 2,
    // 0xE0 for 3, 0xF0 for 4. With the 2 left of 0xA0 the lead is 0xC2. For 0x7F in two bytes it
    // is 0xC1, a form longer than needed.
    bytes[0] = static_cast<char>(((0xFF00 >> length) & 0xFF) | code);
    return bytes;
}

// Each length's first and last code points and the lead bytes at its ends, the C1 controls,
// the surrogates and their neighbours, the last code point and the one past it, and forms
// longer than a code point needs: each refused as one character of its length, shown or '?',
// or, where it is no valid UTF-8, as a '?' for each of its bytes.
TEST(CommandLine, ShowsEachCodePointByItsValue) {
    const struct {
        std::uint32_t code;
        int length;
        const char* shown;  // nullptr: as it is
    } cases[] = {
        {0x7E, 1, nullptr},     {0x7F, 1, "?"},         {0x80, 2, "?"},         {0x9F, 2, "?"},
        {0xA0, 2, nullptr},     {0x7C0, 2, nullptr},    {0x7FF, 2, nullptr},    {0x800, 3, nullptr},
        {0xFFF, 3, nullptr},    {0x1000, 3, nullptr},   {0xD7FF, 3, nullptr},   {0xD800, 3, "???"},
        {0xDFFF, 3, "???"},     {0xE000, 3, nullptr},   {0xF000, 3, nullptr},   {0xFFFF, 3, nullptr},
        {0x10000, 4, nullptr},  {0x10FFFF, 4, nullptr}, {0x110000, 4, "????"},  {0x7F, 2, "??"},
        {0x7FF, 3, "???"},      {0xFFFF, 4, "????"},
    };
    for (const auto& c : cases) {
        const std::string character = utf8(c.code, c.length);
        scripted::script s{as_file("abc\r\n")};
        // The 'x' on each side shows where the character ends: if too many bytes were taken for
        // it, the second 'x' would be lost.
        s.arguments = {"x" + character + "x"};
        scripted::start(s);
        const std::string what = testing::PrintToString(c.code) + " in " + std::to_string(c.length) + " bytes";
        EXPECT_EQ(program_main(), 2) << what;
        EXPECT_EQ(scripted::texts(sys::stream::error), refused("'x" + (c.shown ? c.shown : character) + "x'")) << what;
    }
}

TEST(CommandLine, HelpThatCannotBeWrittenIsAWriteError) {
    scripted::script s{as_file("abc")};
    s.arguments = {"--help"};
    // Index 1 lets the first text of the answer out and fails the next, so the result of a later
    // write has to be looked at too.
    s.failing_write = 1;
    scripted::start(s);
    EXPECT_EQ(program_main(), 1);
    EXPECT_EQ(scripted::reports(), std::vector<std::string>{"tailtrim: write error"});
}

TEST(SameFile, InputThatIsTheOutputIsRefusedBeforeAByteMoves) {
    scripted::script s{as_file("abc\r\n")};
    s.input_is_output = true;
    scripted::start(s);
    EXPECT_EQ(program_main(), 1);
    // Neither a read nor a write is logged; the message itself goes to standard error, which the
    // log leaves out.
    EXPECT_EQ(scripted::calls(), "");
    // The line end is part of this text, as it goes through write_text; the read and write errors
    // go to report_failure without one.
    EXPECT_EQ(scripted::texts(sys::stream::error), "tailtrim: input file is output file\n");
}

}  // namespace
