// What a client reaches on the real server: the directories the drives
// serve and what lies below them, nothing else, whatever it asks, whatever
// links the tree holds and whatever changes under the server meanwhile.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "platform/dos/virtual_dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace e2e {
namespace {

using namespace kob_client;

Bytes read_back(const ClientLine& line, uint8_t handle, uint32_t length)
{
    Answer<ReadData> read = read_file(line, handle, length);
    return read.ok() ? read.value.data : Bytes();
}

// The served directory given as a host path, as a user types it; an outside
// directory next to it with a secret.
class Confine : public ServedDrives {
protected:
    void SetUp() override
    {
        outside.write("SECRET.TXT", "secret");
        ASSERT_EQ(::chmod(outside.file("SECRET.TXT").c_str(), 0640), 0);
        a.write("IN.TXT", "inside");
        a.make_dir("SUB");
        ASSERT_EQ(::symlink(outside.file("SECRET.TXT").c_str(), a.file("LINK.TXT").c_str()), 0);
        ASSERT_EQ(::symlink(("../" + last_name(outside.path())).c_str(), a.file("UP").c_str()), 0);
        ASSERT_EQ(::symlink("../IN.TXT", a.file("SUB/REL.TXT").c_str()), 0);
        ASSERT_EQ(::symlink(a.file("IN.TXT").c_str(), a.file("SUB/ABS.TXT").c_str()), 0);
    }
    void serve(std::vector<std::string> host_options = {})
    {
        start({.directories = {a.path(), b.path(), c.path()}, .mount_directories = false,
               .host_options = std::move(host_options)});
    }
    static std::string last_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string last_dos_name(const std::string& dos_path) { return dos_path.substr(dos_path.rfind('\\') + 1); }
    // The DOS path of a host directory on C:, aliases and all, as the
    // server names it (the temporary folders may have any names).
    static std::string on_c(const std::string& host_path)
    {
        VirtualDos dos{VirtualDosSettings{}};
        return dos.dos_path_of(host_path);
    }
    void expect_outside_untouched() const
    {
        EXPECT_EQ(hex(outside.read("SECRET.TXT")), hex(bytes("secret")));
        struct stat status {};
        ASSERT_EQ(::stat(outside.file("SECRET.TXT").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(outside.names(), std::vector<std::string>{"SECRET.TXT"});
    }

    TempDir outside;
};

TEST_F(Confine, EveryWayOutIsAPathThatDoesNotExist)
{
    serve();
    std::string served = on_c(a.path());
    ASSERT_NE(server->console().find(" A|" + served + "\n"), std::string::npos) << server->console();
    for (std::string way : {std::string(".."), std::string("\\"), std::string("C:\\"), std::string("C:\\TMP"),
                            on_c(outside.path()), std::string("UP"), std::string("D:\\"), std::string("Z:"),
                            served + "\\..\\" + last_dos_name(on_c(outside.path()))}) {
        size_t before = console_size();
        EXPECT_TRUE(change_dir(line(), 0, way).ok()) << way;
        EXPECT_NE(console_from(before).find(" [ Unknown path ] '"), std::string::npos) << way << console_from(before);
        EXPECT_NE(console_from(before).find(" A|" + served + "\n"), std::string::npos) << way << console_from(before);
    }
    // A link that leaves is not listed and cannot be opened; links that stay inside work.
    EXPECT_FALSE(open_file(line(), 0, 0, OpenMode::read, name("LINK.TXT")).ok());
    EXPECT_FALSE(create_file(line(), 1, 0, 0x20, name("LINK.TXT")).ok());
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    for (const char* inside : {"REL.TXT", "ABS.TXT"}) {
        ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name(inside)).ok()) << inside;
        EXPECT_EQ(hex(read_back(line(), 0, 10)), hex(bytes("inside"))) << inside;
        ASSERT_TRUE(close_file(line(), 0).ok());
    }
    // The way back up stops at the served directory.
    ASSERT_TRUE(change_dir(line(), 0, "..").ok());
    EXPECT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("IN.TXT")).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    expect_outside_untouched();
    EXPECT_EQ(server->errors().find("warning"), std::string::npos) << server->errors();
}

// The very first listing is made within the served directories: a link
// that leads out (to a file, to a folder, into another drive's directory)
// is no entry, as it is to every later client and after every rebuild.
TEST_F(Confine, TheFirstListingHoldsNoLinkThatLeadsOut)
{
    b.write("OTHER.TXT", "drive B's");
    ASSERT_EQ(::symlink(b.file("OTHER.TXT").c_str(), a.file("TOB.TXT").c_str()), 0);
    serve();
    auto names_listed = [&] {
        std::set<std::string> names;
        for (const Found& entry : list_entries(line(), 0, raw_name("???????????")).value)
            names.insert(unpack_name(entry.name));
        return names;
    };
    const std::set<std::string> inside{".", "..", "IN.TXT", "SUB"};
    for (const char* leading_out : {"LINK.TXT", "UP", "TOB.TXT"})
        EXPECT_FALSE(entry_info_get(line(), 0, name(leading_out)).ok()) << leading_out << " is in the first listing";
    EXPECT_EQ(names_listed(), inside);
    ASSERT_TRUE(change_dir(line(), 0, "").ok()); // the drive read again
    EXPECT_EQ(names_listed(), inside);
    expect_outside_untouched();
}

TEST_F(Confine, UnconfinedTheWholeHostIsReachedWithAWarning)
{
    serve({"--unconfined"});
    EXPECT_NE(server->errors().find("warning: --unconfined"), std::string::npos) << server->errors();
    size_t before = console_size();
    EXPECT_TRUE(change_dir(line(), 0, on_c(outside.path())).ok());
    EXPECT_EQ(console_from(before).find("Unknown path"), std::string::npos) << console_from(before);
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("SECRET.TXT")).ok());
    EXPECT_EQ(hex(read_back(line(), 0, 10)), hex(bytes("secret")));
    ASSERT_TRUE(close_file(line(), 0).ok());
    // Even so the kernel's own files are none to serve.
    SKIP_WITHOUT_LINUX("the kernel's pseudo file systems, known by fstatfs's magic numbers");
    for (const char* kernel : {"C:\\proc", "C:\\sys", "C:\\proc\\self"}) {
        before = console_size();
        EXPECT_TRUE(change_dir(line(), 0, kernel).ok());
        EXPECT_NE(console_from(before).find(" [ Unknown path ] '"), std::string::npos) << kernel << console_from(before);
    }
}

TEST_F(Confine, UnconfinedOnATcpLineTheWarningNamesEveryLocalUserAndWebPage)
{
    start({.host_options = {"--line=tcp:127.0.0.1:0", "--unconfined"}});
    EXPECT_NE(server->errors().find("every local user, and every web page"), std::string::npos) << server->errors();
}

// Another thread swaps a link to the outside secret in and out of the place
// of a served file for ten seconds, while the client reads, truncates,
// writes and changes the attributes of that file as fast as it can.
TEST_F(Confine, ALinkSwappedInAndOutOfPlaceNeverLeadsOutside)
{
    a.write("VICTIM.TXT", "victim");
    serve();
    std::atomic<bool> running{true};
    std::thread swapper([&] {
        std::string victim = a.file("VICTIM.TXT");
        std::string link = a.file("link.tmp");
        std::string file = a.file("file.tmp");
        // Each state is held for a random moment up to a millisecond, so the
        // plain file is in place about half the time however slow the server
        // runs (a sanitizer build), and the swaps still land inside requests.
        std::minstd_rand random(12);
        auto hold = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000)); };
        while (running) {
            // A link left from a lost round is as good as a new one.
            static_cast<void>(::symlink(outside.file("SECRET.TXT").c_str(), link.c_str()) == 0);
            ::rename(link.c_str(), victim.c_str());
            hold();
            std::FILE* plain = std::fopen(file.c_str(), "w");
            if (plain) {
                std::fputs("victim", plain);
                std::fclose(plain);
            }
            ::rename(file.c_str(), victim.c_str());
            hold();
        }
    });
    // Enough rounds for the swaps to land inside each kind of request many
    // times over (about two seconds here); the cap bounds a slow build's.
    constexpr int rounds = 2000;
    auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int reads = 0;
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < cap; ++round) {
        if (open_file(line(), 0, 0, OpenMode::read, name("VICTIM.TXT")).ok()) {
            Answer<ReadData> read = read_file(line(), 0, 10);
            if (read.ok()) {
                EXPECT_EQ(hex(read.value.data).find(hex(bytes("secret"))), std::string::npos);
                ++reads;
            }
            close_file(line(), 0);
        }
        if (create_file(line(), 1, 0, 0x20, name("VICTIM.TXT")).ok()) {
            write_file(line(), 1, bytes("written"));
            close_file(line(), 1);
        }
        entry_info_set(line(), 0, name("VICTIM.TXT"), 0x21, 0, 0);
        entry_info_set(line(), 0, name("VICTIM.TXT"), 0x20, 0, 0);
    }
    running = false;
    swapper.join();
    expect_outside_untouched();
    EXPECT_GT(reads, 0);
}

// Twenty-four directories down, a request costs no walk of its own; yet a
// directory on the way that the host swaps for a link to an outside copy
// of the same tree, or for a new directory, is seen at once: the link
// leads nowhere, the new directory is the one served.
TEST_F(Confine, DeepDownADirectorySwappedOnTheWayIsSeenAndALinkOutNeverFollowed)
{
    std::string deep, rooted;
    for (int level = 1; level <= 24; ++level) {
        char step[8];
        std::snprintf(step, sizeof step, "D%02d", level);
        deep += (deep.empty() ? "" : "/") + std::string(step);
        rooted += "\\" + std::string(step);
        a.make_dir(deep);
        outside.make_dir(deep);
    }
    a.write(deep + "/IN.TXT", "deep");
    outside.write(deep + "/IN.TXT", "secret");
    rooted = on_c(a.path()) + rooted; // the whole path, through every directory
    if (rooted.size() > 127)
        GTEST_SKIP() << "the temporary directory's path is too long for a DOS path 24 levels down";
    serve();
    ASSERT_TRUE(change_dir(line(), 0, rooted).ok());
    auto read_in = [&] {
        if (!open_file(line(), 0, 0, OpenMode::read, name("IN.TXT")).ok())
            return std::string("refused");
        Bytes data = read_back(line(), 0, 10);
        close_file(line(), 0);
        return std::string(data.begin(), data.end());
    };
    auto change_to_rooted = [&] {
        size_t before = console_size();
        EXPECT_TRUE(change_dir(line(), 0, rooted).ok());
        return console_from(before).find(" [ Unknown path ] '") == std::string::npos;
    };
    EXPECT_EQ(read_in(), "deep");
    EXPECT_TRUE(change_to_rooted());
    EXPECT_TRUE(free_space(line(), 1).ok());

    // D05 becomes a link to the outside copy.
    ASSERT_EQ(::rename(a.file("D01/D02/D03/D04/D05").c_str(), a.file("D01/D02/D03/D04/OLD").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("D01/D02/D03/D04/D05").c_str(), a.file("D01/D02/D03/D04/D05").c_str()), 0);
    EXPECT_FALSE(change_to_rooted());
    EXPECT_NE(read_in(), "secret");
    free_space(line(), 1);
    EXPECT_NE(read_in(), "secret");

    // Then a new directory of the same names, with another file.
    ASSERT_EQ(::unlink(a.file("D01/D02/D03/D04/D05").c_str()), 0);
    std::string fresh;
    for (int level = 5; level <= 24; ++level) {
        char step[8];
        std::snprintf(step, sizeof step, "D%02d", level);
        fresh += (fresh.empty() ? "" : "/") + std::string(step);
        a.make_dir("D01/D02/D03/D04/" + fresh);
    }
    a.write("D01/D02/D03/D04/" + fresh + "/IN.TXT", "fresh");
    EXPECT_TRUE(change_to_rooted());
    EXPECT_EQ(read_in(), "fresh");
    EXPECT_TRUE(free_space(line(), 1).ok());
    EXPECT_EQ(hex(outside.read(deep + "/IN.TXT")), hex(bytes("secret")));
    EXPECT_EQ(hex(outside.read("SECRET.TXT")), hex(bytes("secret")));
}

// A FIFO (or any other entry that is no file) in the place of a served file
// is no file: nothing the client asks of it makes the server wait.
TEST_F(Confine, AFifoSwappedInForAFileNeverBlocksTheServer)
{
    a.write("PIPE.TXT", "file");
    serve();
    ASSERT_TRUE(find(line(), 0, FindMode::forward, 0, name("PIPE.TXT")).value.found);
    ASSERT_EQ(::unlink(a.file("PIPE.TXT").c_str()), 0);
    ASSERT_EQ(::mkfifo(a.file("PIPE.TXT").c_str(), 0666), 0);
    EXPECT_FALSE(open_file(line(), 0, 0, OpenMode::read, name("PIPE.TXT")).ok());
    EXPECT_FALSE(open_file(line(), 0, 0, OpenMode::write, name("PIPE.TXT")).ok());
    EXPECT_FALSE(create_file(line(), 1, 0, 0x20, name("PIPE.TXT")).ok());
    EXPECT_FALSE(entry_info_set(line(), 0, name("PIPE.TXT"), 0x21, 0, 0).ok());
    EXPECT_TRUE(free_space(line(), 0).ok());
}

} // namespace
} // namespace e2e
