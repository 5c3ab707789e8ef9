// What kob --send and --send-binary send of a file: the bytes a LoaderFile
// gives, whole and a piece at a time, and the files it refuses.

#include "entry/loader_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Everything the file gives, `capacity` bytes a call at most.
std::string all_of(LoaderFile& file, size_t capacity)
{
    std::string sent;
    std::vector<uint8_t> buffer(capacity);
    Failure failure;
    for (long got; (got = file.next(buffer.data(), buffer.size(), failure)) != 0;) {
        EXPECT_GT(got, 0) << failure_message(failure);
        if (got < 0)
            break;
        sent.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    return sent;
}

TEST(LoaderFile, TextGoesAsPutTextWritesItWithOneEndOfFileAndBinaryAsItIs)
{
    struct Case {
        std::string text, as_text, as_binary;
    } cases[] = {
        {"", "\x1a", ""},
        {"10 END", "10 END\x1a", "10 END"},
        {"10 END\n", "10 END\r\n\x1a", "10 END\n"},                 // bare LF
        {"10 END\r\n", "10 END\r\n\x1a", "10 END\r\n"},             // CR LF stays
        {"\n\n", "\r\n\r\n\x1a", "\n\n"},                           // LF first, and LF after LF
        {"A\r\r\nB\rC", "A\r\r\nB\rC\x1a", "A\r\r\nB\rC"},          // a lone CR stays as it is
        {"10 END\r\n\x1a", "10 END\r\n\x1a", "10 END\r\n\x1a"},     // its own end of file: no second
        {"\x1a\n", "\x1a\r\n\x1a", "\x1a\n"},                       // one in the middle is the file's own
        {"10 PRINT \"表\"\n", "10 PRINT \"\x95\x5c\"\r\n\x1a", "10 PRINT \"表\"\n"}, // UTF-8 to code page 932
        {"10 ' \x95\\\n", "", "10 ' \x95\\\n"},                     // Shift-JIS: no UTF-8, sent only as bytes
    };
    TempDir folder;
    for (const Case& c : cases) {
        folder.write("LOADER.BAS", c.text);
        for (LoaderForm form : {LoaderForm::text, LoaderForm::binary}) {
            const std::string& expected = form == LoaderForm::text ? c.as_text : c.as_binary;
            LoaderFile file;
            std::string reason;
            bool opened = file.open(folder.file("LOADER.BAS"), form, reason);
            ASSERT_EQ(opened, !expected.empty() || c.text.empty() || form == LoaderForm::binary) << c.text << reason;
            if (!opened)
                continue;
            EXPECT_EQ(file.size(), expected.size()) << c.text;
            for (size_t capacity : {size_t{1}, size_t{3}, size_t{4096}}) {
                LoaderFile again;
                ASSERT_TRUE(again.open(folder.file("LOADER.BAS"), form, reason)) << reason;
                EXPECT_EQ(all_of(again, capacity), expected) << c.text << " by " << capacity;
            }
        }
    }
}

// The file is read a piece at a time: characters and line ends cut by a
// piece's end come out as a whole file's do.
TEST(LoaderFile, ALongTextComesOutWhateverPieceItsCharactersAndLineEndsFallIn)
{
    std::string text, expected;
    for (size_t i = 0; text.size() < 3 * 65536 + 100; ++i) {
        text += std::to_string(i) + " PRINT \"表計算\"" + (i % 2 ? "\r\n" : "\n");
        expected += std::to_string(i) + " PRINT \"\x95\x5c\x8c\x76\x8e\x5a\"\r\n";
    }
    expected += '\x1a';
    TempDir folder;
    for (size_t shift = 0; shift < 30; ++shift) { // a line's length: every byte of it meets a piece's end
        std::string shifted = std::string(shift, 'x') + text;
        folder.write("BIG.BAS", shifted);
        LoaderFile file;
        std::string reason;
        ASSERT_TRUE(file.open(folder.file("BIG.BAS"), LoaderForm::text, reason)) << reason;
        std::string sent = all_of(file, 4096);
        EXPECT_EQ(file.size(), sent.size());
        EXPECT_TRUE(sent == std::string(shift, 'x') + expected) << "shifted by " << shift;
    }
}

TEST(LoaderFile, WhatCannotBeSentIsRefusedWithItsPlace)
{
    TempDir folder;
    folder.make_dir("FOLDER");
    std::string far_line(70000, 'A');
    struct Case {
        std::string name, text, said;
    } cases[] = {
        {"EMOJI.BAS", "10 END\n20 PRINT \"\xF0\x9F\x98\x80\"\n", "line 2, column 11 (U+1F600) has no form in code page 932"},
        {"SJIS.BAS", "10 ' \x95\\\n", "line 1, column 6 (bytes 95, no UTF-8) has no form in code page 932"},
        {"CUT.BAS", "10 END\n\xE8\xA1", "line 2, column 1 (bytes E8, no UTF-8)"},
        {"FAR.BAS", far_line + "\n" + far_line + "\xFF", "line 2, column 70001 (bytes FF, no UTF-8)"},
        {"MISSING.BAS", "-", "No such file or directory"},
        {"FOLDER", "-", "it is a directory"},
    };
    for (const Case& c : cases) {
        if (c.text != "-")
            folder.write(c.name, c.text);
        LoaderFile file;
        std::string reason;
        EXPECT_FALSE(file.open(folder.file(c.name), LoaderForm::text, reason)) << c.name;
        EXPECT_EQ(reason.rfind(c.said, 0), 0u) << c.name << ": " << reason;
    }
    LoaderFile binary;
    std::string reason;
    EXPECT_TRUE(binary.open(folder.file("EMOJI.BAS"), LoaderForm::binary, reason)) << reason;
}

// A character code page 932 writes in a form that reads back as another is
// sent, and said once, from the reading through.
TEST(LoaderFile, ACharacterThatComesBackAsAnotherIsSaidOnce)
{
    TempDir folder;
    folder.write("WAVE.BAS", "10 REM \xE3\x80\x9C\n"); // 〜 U+301C
    LoaderFile file;
    std::string reason;
    ASSERT_TRUE(file.open(folder.file("WAVE.BAS"), LoaderForm::text, reason)) << reason;
    EXPECT_EQ(all_of(file, 4096), "10 REM \x81\x60\r\n\x1a");
    ASSERT_EQ(file.changed().size(), 1u);
    EXPECT_EQ(place_text(file.changed()[0]).rfind("line 1, column 8 (U+301C goes to the drive as 81 60", 0), 0u)
        << place_text(file.changed()[0]);
}

} // namespace
