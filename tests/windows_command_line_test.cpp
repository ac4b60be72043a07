// The Win32 layer's command line (platform/windows/command_line.cpp), built for this host with
// AddressSanitizer against a double of the two calls it makes: a write past the layer's room
// fails here, where under Wine it may pass unseen. The arguments are compared with how
// CommandLineToArgvW splits a line, written here after its documented rules, over tables and
// random lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "tests/win32_double/windows.h"

namespace {

std::u16string line;

std::u16string utf16(const std::string& utf8) {
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = lead & (0xFF >> (length + (length > 1)));
        for (std::size_t k = 1; k < length; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
        i += length;
        if (code < 0x10000) {
            wide += static_cast<char16_t>(code);
        } else {
            wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return wide;
}

std::string utf8(const std::u16string& wide) {
    std::string bytes;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t code = wide[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (code >= 0xD800 && code < 0xE000)
            code = 0xFFFD;
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | code >> 6);
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | code >> 12);
            bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | code >> 18);
            bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

// The arguments after the program's name, as CommandLineToArgvW gives them: 2n backslashes
// and a quote are n backslashes and the quote's toggle, 2n + 1 of them n and a quote; of a
// run of quotes, each third is a quote taken as a letter, and the run leaves the argument
// quoted where it holds one of the others more than a pair.
std::vector<std::u16string> model(const std::u16string& after_name) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    const auto blank = [&] { return after_name[i] == u' ' || after_name[i] == u'\t'; };
    for (;;) {
        while (i < after_name.size() && blank()) ++i;
        if (i == after_name.size()) return arguments;
        std::u16string argument;
        std::size_t slashes = 0;
        int quotes = 0;
        while (i < after_name.size() && (quotes != 0 || !blank())) {
            if (after_name[i] != u'"') {
                slashes = after_name[i] == u'\\' ? slashes + 1 : 0;
                argument += after_name[i++];
                continue;
            }
            argument.resize(argument.size() - (slashes + 1) / 2);
            if (slashes % 2 == 1) argument += u'"';
            else ++quotes;
            slashes = 0;
            for (++i; i < after_name.size() && after_name[i] == u'"'; ++i) {
                if (++quotes == 3) {
                    argument += u'"';
                    quotes = 0;
                }
            }
            if (quotes == 2) quotes = 0;
        }
        arguments.push_back(argument);
    }
}

// What the layer keeps of an argument: whole characters, in no more than 47 bytes.
std::string kept(const std::u16string& argument) {
    std::string whole = utf8(argument), cut;
    for (std::size_t i = 0; i < whole.size();) {
        std::size_t length = 1;
        while (i + length < whole.size() && (whole[i + length] & 0xC0) == 0x80) ++length;
        if (cut.size() + length > 47) break;
        cut += whole.substr(i, length);
        i += length;
    }
    return cut;
}

// The layer's first two arguments for `after_name`, with the program's name before it, and
// what the model says they are.
struct split {
    std::vector<std::string> layer, model;
};
split both(const std::u16string& after_name) {
    line = u"tailtrim.exe ";
    line += after_name;
    const sys::arguments given = sys::command_line();
    split s;
    for (const char* argument : {given.first, given.second}) {
        if (argument != nullptr) s.layer.emplace_back(argument);
    }
    for (const auto& argument : model(after_name)) {
        if (s.model.size() < 2) s.model.push_back(kept(argument));
    }
    return s;
}

TEST(WindowsCommandLine, SplitsAsWindowsDoes) {
    const struct {
        std::string after_name;
        std::vector<std::string> want;
    } rows[] = {
        {"", {}},
        {" \t ", {}},
        {"--help", {"--help"}},
        {"\"--help\"", {"--help"}},
        {"\"--help\"\"\"", {"--help\""}},
        {"\"/?\"\"\"", {"/?\""}},
        {"\"a\"\"b c\"", {"a\"b", "c"}},
        {"\"a\"\"\"\"b\"", {"a\"b"}},
        {"\"\"\"--help", {"\"--help"}},
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"a\\b\\\\c", {"a\\b\\\\c"}},
        {"--help \"\" x", {"--help", ""}},
        {std::string(60, 'x'), {std::string(47, 'x')}},
        {std::string(48, '\\') + "\" x", {std::string(24, '\\') + " x"}},
        {std::string("x") + std::string(60, '\\') + "\"" + std::string(40, '\\') + "\"", {std::string("x") + std::string(46, '\\')}},
        {"\xc3\xa9", {"\xc3\xa9"}},
        {std::string(46, 'x') + "\xc3\xa9", {std::string(46, 'x')}},
        {std::string("\xf0\x9f\x98\x80") + std::string(50, 'y'), {std::string("\xf0\x9f\x98\x80") + std::string(43, 'y')}},
    };
    for (const auto& row : rows) {
        const split s = both(utf16(row.after_name));
        EXPECT_EQ(s.layer, row.want) << row.after_name;
        EXPECT_EQ(s.model, row.want) << row.after_name;
    }
}

TEST(WindowsCommandLine, LoneSurrogatesAsReplacementCharacters) {
    line = u"tailtrim.exe a\xD83D b\xDE00";
    const sys::arguments given = sys::command_line();
    ASSERT_NE(given.second, nullptr);
    EXPECT_EQ(std::string(given.first), "a\xef\xbf\xbd");
    EXPECT_EQ(std::string(given.second), "b\xef\xbf\xbd");
}

// Random lines of blanks, quotes, backslashes, letters and one of two UTF-8 bytes, past the
// layer's room too: the layer agrees with the model on each. No character of two UTF-16 units:
// where the 47 bytes end inside one, at 44 bytes or more, the layer keeps its first unit as
// U+FFFD, which no refusal shows (it shows 40 bytes at most).
TEST(WindowsCommandLine, RandomLinesAgreeWithTheModel) {
    std::mt19937 random(47);
    const std::u16string pieces[] = {u" ", u"\t", u"\"", u"\"", u"\"", u"\\", u"\\", u"a", u"b", u"\u00e9"};
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(0, 120);
    for (int round = 0; round < 200000; ++round) {
        std::u16string after_name;
        for (std::size_t units = length(random); after_name.size() < units;) after_name += pieces[piece(random)];
        const split s = both(after_name);
        ASSERT_EQ(s.layer, s.model) << utf8(after_name);
    }
}

}  // namespace

// The leak check, which stops the process with ptrace and so fails in some build sandboxes,
// has nothing to look for here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

const WCHAR* GetCommandLineW() { return line.c_str(); }

int WideCharToMultiByte(unsigned code_page, unsigned long flags, const WCHAR* wide, int units, char* bytes, int room,
                        const char*, int*) {
    EXPECT_EQ(code_page, CP_UTF8);
    EXPECT_EQ(flags, 0u);
    const std::string converted = utf8(std::u16string(wide, static_cast<std::size_t>(units)));
    if (room == 0) return static_cast<int>(converted.size());
    if (converted.size() > static_cast<std::size_t>(room)) return 0;
    converted.copy(bytes, converted.size());
    return static_cast<int>(converted.size());
}
