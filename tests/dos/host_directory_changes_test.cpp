// What every backend of the directory watch (directory_watch.h) keeps,
// inotify, none on POSIX and none on Windows alike: a change made in a
// served directory never leaves its generation as it was, so a close never
// keeps a listing the change has made stale. This file uses no host call
// of its own, so that it builds and runs on each.

#include "platform/base/unique_fd.h"
#include "platform/dos/directory_changes.h"
#include "platform/dos/os_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

class HostDirectoryChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / (std::string("kob directory changes ") + test->name());
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        ASSERT_TRUE(fs::create_directory(path_));
        std::ofstream(path_ / "OLD.TXT", std::ios::binary) << "text";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    uint64_t generation()
    {
        return changes_.generation("A:\\", [this](std::vector<DirectoryChanges::PathDirectory>& directories) {
            int fd = open_path(path_.string().c_str(), host_open::name_only_directory);
            if (fd < 0)
                return false;
            directories.push_back({UniqueFd(fd), {}});
            return true;
        });
    }

    fs::path path_;
    DirectoryChanges changes_;
};

TEST_F(HostDirectoryChanges, AChangeInTheDirectoryNeverLeavesItsGenerationAsItWas)
{
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Change> changes = {
        {"a file made", [](const fs::path& p) { std::ofstream(p / "NEW.TXT", std::ios::binary) << "new"; }},
        {"a file written", [](const fs::path& p) { std::ofstream(p / "OLD.TXT", std::ios::binary | std::ios::app) << "+"; }},
        {"a file renamed", [](const fs::path& p) { fs::rename(p / "NEW.TXT", p / "MOVED.TXT"); }},
        {"a file removed", [](const fs::path& p) { fs::remove(p / "MOVED.TXT"); }},
        {"a folder made", [](const fs::path& p) { fs::create_directory(p / "SUB"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        uint64_t before = generation();
        change.make(path_);
        uint64_t after = generation();
        // 0 is "unknown": the caller reads the directory again.
        EXPECT_TRUE(after == 0 || after != before) << before << " then " << after;
    }
}

} // namespace
