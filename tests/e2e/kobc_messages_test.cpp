// What kobc says where a user's copy cannot be done as asked, and the
// status it ends with: each message names the true cause.

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"


namespace e2e {
namespace {

class KobcMessages : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }

    void start_server(std::vector<std::string> host_options = {})
    {
        line_path = scratch.file("line");
        host_options.push_back("--line=pty:" + line_path);
        start({.host_options = host_options});
    }

    KobcRun kobc(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments);
    }
};

// The shell hands a pattern that matched nothing on as it is: the local
// file is missing, whatever DOS would think of its name.
TEST_F(KobcMessages, APutOfAMissingLocalFileNamesItMissing)
{
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    scratch.write("here.txt", "here");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    } cases[] = {
        {{"put", "*.bas", "A:"}, {"kobc: *.bas: No such file or directory\n"}},
        {{"put", "*.bas"}, {"kobc: *.bas: No such file or directory\n"}},
        {{"put", "*.bas", "*.txt", "A:"},
         {"kobc: *.bas: No such file or directory\n", "kobc: *.txt: No such file or directory\n"}},
        {{"put", "gone.bas", "here.txt", "A:"}, {"kobc: gone.bas: No such file or directory\n"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1]);
        KobcRun run = kobc(test.arguments);
        EXPECT_EQ(run.status, 1) << describe(run);
        for (const std::string& message : test.messages)
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("DOS does not allow"), std::string::npos) << run.err;
    }
    EXPECT_EQ(read_whole_file(a.file("HERE.TXT")), "here") << "the file that is there still goes";
}

// Whichever command makes the file, a read-only drive is named as such.
TEST_F(KobcMessages, EveryCopyToAReadOnlyDriveSaysSo)
{
    b.write("THERE.TXT", "there"); // an entry kobc can ask the drive by
    start_server({"--read-only=B"});
    ASSERT_FALSE(HasFatalFailure());
    TempDir tree;
    tree.write("new.txt", "new");
    const std::string read_only = "drive B: is read-only (the server serves it with --read-only)";
    for (std::vector<std::string> arguments : {std::vector<std::string>{"put", tree.file("new.txt"), "B:"},
                                               {"put", "-r", tree.path(), "B:"},
                                               {"mirror", tree.path(), "B:"}}) {
        SCOPED_TRACE(arguments[1]);
        KobcRun run = kobc(arguments);
        EXPECT_EQ(run.status, 1) << describe(run);
        // The name as the command wrote it: B:new.txt from a put, B:NEW.TXT from a folder.
        EXPECT_TRUE(run.err.find("kobc: B:NEW.TXT: " + read_only) != std::string::npos ||
                    run.err.find("kobc: B:new.txt: " + read_only) != std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("refused to create"), std::string::npos) << run.err;
    }
    EXPECT_EQ(b.names(), (std::vector<std::string>{"THERE.TXT"}));
}

// The protocol deletes files only: a folder the source lacks stays, and
// mirror --delete says so without failing.
TEST_F(KobcMessages, MirrorDeleteKeepsAFolderItCannotDeleteAndSucceeds)
{
    a.make_dir("OLD");
    a.write("OLD.TXT", "old");
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    TempDir empty;
    KobcRun run = kobc({"mirror", "--delete", empty.path(), "A:"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.out.find("keep A:OLD\\ (the protocol deletes files only: the folder stays)"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(a.names(), (std::vector<std::string>{"OLD"}));
}

} // namespace
} // namespace e2e
