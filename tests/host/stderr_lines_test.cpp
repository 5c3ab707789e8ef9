// Lines on standard error next to the console on standard output: they
// never share a line with the console's marks where both reach the same
// file, and under the journal's stream they carry no time of kob's own.

#include "platform/console/console.h"
#include "platform/host/line_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

std::string file_text(const std::string& path) { return read_whole_file(path); }

// Standard output and standard error of this process sent to files while
// the object lives (the same file when asked), then put back.
class RedirectedOutput {
public:
    enum class Files { same, apart };
    explicit RedirectedOutput(Files files)
    {
        out_path = directory.file("stdout");
        err_path = files == Files::same ? out_path : directory.file("stderr");
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = files == Files::same ? ::dup(out) : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out = ::dup(STDOUT_FILENO);
        saved_err = ::dup(STDERR_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(out);
        ::close(err);
    }
    ~RedirectedOutput() { restore(); }
    void restore()
    {
        if (saved_out < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_out, STDOUT_FILENO);
        ::dup2(saved_err, STDERR_FILENO);
        ::close(saved_out);
        ::close(saved_err);
        saved_out = saved_err = -1;
    }
    TempDir directory;
    std::string out_path, err_path;

private:
    int saved_out = -1, saved_err = -1;
};

TEST(StderrLines, AnEventAfterMarksStartsOnALineOfItsOwnOnlyWhereBothShareAFile)
{
    console_init(ConsoleText::cp932);
    line_events_before_write(console_end_line_before_stderr); // as kob's entry wires them
    for (auto files : {RedirectedOutput::Files::same, RedirectedOutput::Files::apart}) {
        RedirectedOutput output(files);
        console_write("FFFF*DDD", 8);
        line_event("client opened /dev/pts/9");
        console_write("U\n", 2);
        line_event("client closed /dev/pts/9"); // after a line end: no empty line
        output.restore();
        const std::string event = "kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d client (opened|closed) /dev/pts/9\n";
        if (files == RedirectedOutput::Files::same) {
            EXPECT_TRUE(std::regex_match(file_text(output.out_path), std::regex("FFFF\\*DDD\n" + event + "U\n" + event)))
                << file_text(output.out_path);
        } else {
            EXPECT_EQ(file_text(output.out_path), "FFFF*DDDU\n"); // a pipe or a file of its own is left as it is
            EXPECT_TRUE(std::regex_match(file_text(output.err_path), std::regex(event + event)))
                << file_text(output.err_path);
        }
    }
    line_events_before_write(nullptr);
}

TEST(StderrLines, UnderTheJournalsStreamNoTimeOfItsOwn)
{
    RedirectedOutput output(RedirectedOutput::Files::apart);
    struct stat errors {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &errors), 0);
    std::string journal = std::to_string(errors.st_dev) + ":" + std::to_string(errors.st_ino);
    std::string elsewhere = std::to_string(errors.st_dev) + ":" + std::to_string(errors.st_ino + 1);
    struct Case {
        const char* journal_stream; // nullptr: unset
        bool timed;
    };
    const std::string journal_text = journal, elsewhere_text = elsewhere;
    for (const Case& row : {Case{nullptr, true}, Case{journal_text.c_str(), false}, Case{elsewhere_text.c_str(), true},
                            Case{"garbage", true}}) {
        if (row.journal_stream)
            ::setenv("JOURNAL_STREAM", row.journal_stream, 1);
        else
            ::unsetenv("JOURNAL_STREAM");
        std::string start = event_line_start();
        EXPECT_EQ(std::regex_match(start, std::regex("kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ")), row.timed)
            << (row.journal_stream ? row.journal_stream : "unset") << ": " << start;
        if (!row.timed) {
            EXPECT_EQ(start, "kob: ");
        }
    }
    ::unsetenv("JOURNAL_STREAM");
}

} // namespace
