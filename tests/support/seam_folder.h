#pragma once
// The tests' folder for kobc's host-file seam, made and read through the
// seam itself (and std::filesystem by UTF-8 names), so that the tests that
// use it build and run on every host, Windows under wine included.

#include "kobc/os_local_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path path_of(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& path)
{
    std::u8string name = path.generic_u8string();
    return std::string(name.begin(), name.end());
}

// A fresh folder of the system's temporary one, gone with all in it after.
class SeamFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string base = utf8_of(std::filesystem::temp_directory_path() / ("kobc-seam-" + std::to_string(now)));
        int made = -1;
        for (int attempt = 0; made != 0 && attempt < 100; ++attempt) { // another test program may hold one
            folder_ = base + "-" + std::to_string(attempt);
            made = make_local_folder(folder_);
        }
        ASSERT_EQ(made, 0) << folder_;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_of(folder_), ignored);
    }

    std::string at(const std::string& name) const { return folder_ + "/" + name; }

    // Writes `text` as the whole of a new or emptied file.
    void put(const std::string& name, const std::string& text) const
    {
        LocalFileHandle file = open_local_file(at(name), LocalOpen::rewrite);
        ASSERT_GE(file, 0) << name;
        EXPECT_EQ(write_local_file(file, text.data(), text.size()), 0);
        close_local_file(file);
    }

    // The whole of a file, or "(errno N)" when it cannot be opened.
    std::string contents(const std::string& name) const
    {
        LocalFileHandle file = open_local_file(at(name), LocalOpen::read);
        if (file < 0)
            return "(errno " + std::to_string(-file) + ")";
        std::string text;
        char buffer[7]; // small, so that a file takes several reads
        for (long long got; (got = read_local_file(file, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        close_local_file(file);
        return text;
    }

    std::vector<std::string> names() const
    {
        std::vector<LocalEntry> entries;
        EXPECT_EQ(list_local_folder(folder_, entries), 0);
        std::vector<std::string> listed;
        for (const LocalEntry& entry : entries)
            listed.push_back(entry.name);
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    std::string folder_;
};

