// The system's code page 932 text as the console shows it: the conversion a
// piece at a time that the Windows console makes, and the console itself on
// standard output (a file: on Linux iconv to the C locale's UTF-8, on
// Windows the UTF-8 a file gets), which must agree with it byte for byte.

#include "platform/console/console.h"
#include "platform/console/console_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* what;
    std::vector<std::string> pieces; // written one after the other
    std::string shown;               // UTF-8
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"ASCII marks", {"@@@@U\n", "D\n!\n"}, "@@@@U\nD\n!\n"},
        {"kana and kanji", {"\x83K\x83" "C\x83h \x93\xFA\x8B\x4C"}, "ガイド 日記"},
        {"the system's own prompt", {"  --- [Q] \x82\xC5\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7 ---"},
         "  --- [Q] で終了します ---"},
        {"half-width katakana", {"\xB6\xC5"}, "ｶﾅ"},
        {"the codes where hosts part", {"\x81\x5F\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA"},
         "＼～∥－￠￡￢"},
        {"NEC, IBM and user rows", {"\x87\x40\xED\x40\xFA\x40\xF0\x40"}, "①纊ⅰ\uE000"},
        {"a pair split between two writes", {"A\x93", "\xFA" "B"}, "A日B"},
        {"bytes that are no character", {"A\x80" "B\xA0\xFD\xFE\xFF"}, "A?B????"},
        {"a lead byte and a trail byte that make no code", {"\x85\x40" "Z"}, "?@Z"},
        {"a lead byte before a byte that is no trail byte", {"\x81 x\x81\n"}, "? x?\n"},
    };
    return all;
}

TEST(ConsoleText, CodePage932PiecesBecomeUtf8)
{
    for (const Case& c : cases()) {
        std::string pending, shown;
        for (const std::string& piece : c.pieces)
            code_page_932_text_to_utf8(piece, pending, shown);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(pending, "") << c.what;
    }
    std::string pending, shown;
    code_page_932_text_to_utf8("OK\x93", pending, shown);
    EXPECT_EQ(shown, "OK");
    EXPECT_EQ(pending, "\x93"); // waits for its trail byte
}

// Standard output sent to a file while the object lives, then put back.
class OutputToFile {
public:
    OutputToFile()
        : path_(std::filesystem::temp_directory_path() / ("kob-console-" + std::to_string(::getpid()) + ".txt"))
    {
        std::fflush(stdout);
        int file = ::open(path_.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~OutputToFile()
    {
        restore();
        std::filesystem::remove(path_);
    }
    std::string restore()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// The test program runs in the C locale, which counts as UTF-8.
TEST(ConsoleText, TheConsoleOnAFileShowsTheSameUtf8)
{
    for (const Case& c : cases()) {
        OutputToFile output;
        console_init(ConsoleText::locale);
        for (const std::string& piece : c.pieces)
            console_write(piece.data(), piece.size());
        console_init(ConsoleText::cp932);
        EXPECT_EQ(output.restore(), c.shown) << c.what;
    }
    OutputToFile output;
    const std::string own = "\x83K\x80\n";
    console_write(own.data(), own.size()); // --console=cp932: the bytes themselves
    EXPECT_EQ(output.restore(), own);
}

} // namespace
