// Faults against the real server: a disk that fills in the middle of a
// write; files and served directories that change on the host behind the
// client's listing; a line that goes away in the middle of a block and the
// client that comes next; termination in the middle of a transfer; a client
// that never closes. Each time the server goes on serving or ends in order,
// never writes a block it did not acknowledge, and keeps every byte it did.

#include "e2e/fault_support.h"
#include "e2e/fixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <thread>
#include <sys/stat.h>

namespace e2e {
namespace {
using namespace kob_client;

constexpr size_t whole_block = 239;
const std::string exit_line = "\n  --- Exit ---\n";

uint8_t sum_of(const uint8_t* data, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

Bytes joined(const Bytes& first, const Bytes& second)
{
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    return whole;
}

bool starts_with(const Bytes& whole, const Bytes& prefix)
{
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Sends `count` whole blocks of a write that has begun, each acknowledged;
// appends their data to `acknowledged`.
void send_acknowledged_blocks(const ClientLine& line, unsigned count, unsigned seed, Bytes& acknowledged)
{
    for (unsigned block = 0; block < count; ++block) {
        Bytes data = pattern_bytes(whole_block, seed + block);
        Answer<uint8_t> answer = write_block(line, data);
        ASSERT_TRUE(answer.ok()) << client_error_text(answer.error);
        ASSERT_EQ(answer.value, 0x20);
        acknowledged.insert(acknowledged.end(), data.begin(), data.end());
    }
}

// The first `count` data bytes of a block of `length`, chosen so that
// however many of them reach the server, FFh bytes that a client coming
// back sends to find the start of a request never complete the block with a
// right checksum.
Bytes block_start_the_fill_cannot_complete(size_t length, size_t count)
{
    for (unsigned seed = 1;; ++seed) {
        Bytes start = pattern_bytes(count, seed);
        bool completes = false;
        for (size_t received = 0; received <= count && !completes; ++received) {
            unsigned sum = sum_of(start.data(), received) + static_cast<unsigned>(length - received) * 0xFF;
            completes = (sum & 0xFF) == 0xFF;
        }
        if (!completes)
            return start;
    }
}

// `count` bytes that start a block whose checksum comes right when the
// block goes on with `rest` and ends with `checksum`.
Bytes block_start_completed_by(const Bytes& rest, uint8_t checksum, size_t count, unsigned seed)
{
    Bytes start = pattern_bytes(count, seed);
    start.back() = 0;
    uint8_t sum = static_cast<uint8_t>(sum_of(start.data(), start.size()) + sum_of(rest.data(), rest.size()));
    start.back() = static_cast<uint8_t>(checksum - sum);
    return start;
}

// Sends the length byte and the first bytes of a block, and waits until the
// server has taken them all: it is then in the middle of the block.
void send_block_start(const ClientLine& line, pid_t server, uint8_t length, const Bytes& start)
{
    long long before = bytes_read_by(server);
    Bytes head = {length};
    head.insert(head.end(), start.begin(), start.end());
    ASSERT_EQ(send_bytes(line, head), ClientError::none);
    ASSERT_TRUE(wait_until_read(server, before, static_cast<long long>(head.size())))
        << "the server never took the start of the block";
}

// Reads the whole of an open file from position 0 through the protocol.
Bytes read_back(const ClientLine& line, uint8_t handle, uint32_t length)
{
    if (!seek(line, handle, 0, 0).ok())
        return {};
    Answer<ReadData> read = read_file(line, handle, length);
    return read.ok() ? read.value.data : Bytes{};
}

// A client writes a fresh file and reads it back: the server serves.
void expect_served(const ClientLine& line, uint8_t drive, std::string_view file, unsigned seed)
{
    Bytes data = pattern_bytes(600, seed);
    ASSERT_TRUE(create_file(line, 14, drive, 0x20, name(file)).ok());
    ASSERT_TRUE(write_file(line, 14, data).ok());
    ASSERT_TRUE(close_file(line, 14).ok());
    ASSERT_TRUE(open_file(line, 14, drive, OpenMode::read, name(file)).ok());
    EXPECT_EQ(hex(read_back(line, 14, 1000)), hex(data));
    ASSERT_TRUE(close_file(line, 14).ok());
}

// --- A disk that fills -----------------------------------------------------

class DiskFull : public ServedDrives {};

TEST_F(DiskFull, AFullFileSystemRefusesTheBlockAndTheServerGoesOn)
{
    SmallFileSystem small(64 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    Bytes kept = pattern_bytes(5000, 99);
    small.dir().write("KEEP.BIN", kept);
    start({.directories = {small.dir().path(), b.path()}});

    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("BIG.BIN")).ok());
    Bytes acknowledged, sent;
    ASSERT_NO_FATAL_FAILURE(write_until_refused(line(), 0, 40, 200 * 1024, acknowledged, sent));
    // The transfer ended with the refusal: the next request is served.
    Answer<HandleInfo> info = handle_info(line(), 0);
    ASSERT_TRUE(info.ok()) << client_error_text(info.error);
    EXPECT_GE(info.value.length, acknowledged.size());
    ASSERT_TRUE(close_file(line(), 0).ok());

    Bytes on_disk = small.dir().read("BIG.BIN");
    EXPECT_TRUE(starts_with(on_disk, acknowledged)) << "an acknowledged byte is missing";
    EXPECT_TRUE(starts_with(sent, on_disk)) << "the file holds bytes the client never sent";
    EXPECT_LT(on_disk.size(), acknowledged.size() + whole_block) << "more than the refused block's start was kept";
    EXPECT_TRUE(small.dir().read("KEEP.BIN") == kept);

    // Reading on a full disk works, other drives work, and once the big
    // file is deleted the space is there again for a whole new file.
    ASSERT_TRUE(open_file(line(), 1, 0, OpenMode::read, name("KEEP.BIN")).ok());
    EXPECT_TRUE(read_back(line(), 1, 6000) == kept);
    ASSERT_TRUE(close_file(line(), 1).ok());
    ASSERT_NO_FATAL_FAILURE(expect_served(line(), 1, "OTHER.BIN", 3));
    ASSERT_TRUE(delete_entry(line(), 0, name("BIG.BIN")).ok());
    ASSERT_NO_FATAL_FAILURE(expect_served(line(), 0, "AFTER.BIN", 4));
    EXPECT_TRUE(small.dir().read("KEEP.BIN") == kept);
}

// A refused block keeps what DOS wrote of it, as DOS leaves a short write
// on a full disk: where the limit falls on a block boundary that is
// nothing, inside a block its first part. Never a byte that was not sent.
TEST_F(DiskFull, AFileSizeLimitRefusesTheBlockWhereTheLimitFalls)
{
    struct Case {
        long long limit;
        size_t acknowledged;
    };
    const Case cases[] = {{10 * whole_block, 10 * whole_block}, {3000, 12 * whole_block}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << test.limit);
        std::string file = "L" + std::to_string(test.limit) + ".BIN";
        start({.file_size_limit = test.limit});
        ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name(file)).ok());
        Bytes acknowledged, sent;
        ASSERT_NO_FATAL_FAILURE(write_until_refused(line(), 0, 40, 20000, acknowledged, sent));
        EXPECT_EQ(acknowledged.size(), test.acknowledged);
        ASSERT_TRUE(close_file(line(), 0).ok());

        Bytes on_disk = a.read(file);
        EXPECT_EQ(on_disk.size(), static_cast<size_t>(test.limit));
        EXPECT_TRUE(starts_with(sent, on_disk)) << "the file holds bytes the client never sent";
        // The server goes on: what is there reads back whole.
        ASSERT_TRUE(open_file(line(), 1, 0, OpenMode::read, name(file)).ok());
        EXPECT_EQ(hex(read_back(line(), 1, 20000)), hex(on_disk));
        ASSERT_TRUE(close_file(line(), 1).ok());
        EXPECT_EQ(server->stop(), 0);
    }
}

// --- The host changes what the client has listed ---------------------------

enum class HostChange { removed, made_read_only, replaced_by_directory };
enum class Request { open_read, open_write, open_read_write, create, remove, rename, entry_get, entry_set };

class HostChanges : public ServedDrives {
protected:
    // Rebuilds drive A's listing: an empty change of directory.
    void list_again() { ASSERT_TRUE(change_dir(line(), 0, "").ok()); }

    void change(HostChange what, const std::string& file)
    {
        switch (what) {
        case HostChange::removed:
            ASSERT_EQ(::unlink(a.file(file).c_str()), 0);
            break;
        case HostChange::made_read_only:
            ASSERT_EQ(::chmod(a.file(file).c_str(), 0444), 0);
            break;
        case HostChange::replaced_by_directory:
            ASSERT_EQ(::unlink(a.file(file).c_str()), 0);
            ASSERT_EQ(::mkdir(a.file(file).c_str(), 0777), 0);
            break;
        }
    }

    // Makes the request on `file`; answers whether the server did it.
    bool make(Request request, const std::string& file)
    {
        PackedName packed = name(file);
        switch (request) {
        case Request::open_read:
        case Request::open_write:
        case Request::open_read_write: {
            uint8_t mode = request == Request::open_read    ? OpenMode::read
                           : request == Request::open_write ? OpenMode::write
                                                            : OpenMode::read_write;
            bool opened = open_file(line(), 0, 0, mode, packed).ok();
            if (opened)
                close_file(line(), 0);
            return opened;
        }
        case Request::create: {
            bool created = create_file(line(), 0, 0, 0x20, packed).ok();
            if (created)
                close_file(line(), 0);
            return created;
        }
        case Request::remove:
            return delete_entry(line(), 0, packed).ok();
        case Request::rename:
            return rename_entry(line(), 0, packed, name("MOVED.TXT")).ok();
        case Request::entry_get:
            return entry_info_get(line(), 0, packed).ok();
        case Request::entry_set:
            return entry_info_set(line(), 0, packed, 0x20, 0x6000, 0x5821).ok();
        }
        return false;
    }
};

TEST_F(HostChanges, AFileChangedBetweenTheListingAndTheRequest)
{
    struct Case {
        HostChange change;
        Request request;
        bool done;
        const char* afterwards; // what the host holds then: "file", "gone", "directory", "empty"
    };
    // What the client listed is no promise: the server answers by what the
    // host holds when the request comes, and refuses what it cannot do.
    const Case cases[] = {
        {HostChange::removed, Request::open_read, false, "gone"},
        {HostChange::removed, Request::open_write, false, "gone"},
        {HostChange::removed, Request::create, true, "empty"}, // still listed: made again
        {HostChange::removed, Request::remove, false, "gone"},
        {HostChange::removed, Request::rename, false, "gone"},
        {HostChange::removed, Request::entry_get, true, "gone"}, // answered from the listing
        {HostChange::removed, Request::entry_set, false, "gone"},
        {HostChange::made_read_only, Request::open_read, true, "file"},
        {HostChange::made_read_only, Request::open_write, false, "file"},
        {HostChange::made_read_only, Request::open_read_write, false, "file"},
        {HostChange::made_read_only, Request::create, false, "file"},
        {HostChange::made_read_only, Request::remove, false, "file"},
        {HostChange::replaced_by_directory, Request::open_read, false, "directory"},
        {HostChange::replaced_by_directory, Request::open_write, false, "directory"},
        {HostChange::replaced_by_directory, Request::create, false, "directory"},
        {HostChange::replaced_by_directory, Request::remove, false, "directory"},
        {HostChange::replaced_by_directory, Request::entry_set, false, "directory"},
    };
    start();
    int number = 0;
    for (const Case& test : cases) {
        std::string file = "C" + std::to_string(number++) + ".TXT";
        SCOPED_TRACE(testing::Message() << file << ": change " << static_cast<int>(test.change) << ", request "
                                        << static_cast<int>(test.request));
        const std::string content = "the content of " + file;
        a.write(file, content);
        ASSERT_NO_FATAL_FAILURE(list_again());
        ASSERT_NO_FATAL_FAILURE(change(test.change, file));

        EXPECT_EQ(make(test.request, file), test.done);

        std::string held = a.exists(file) ? (std::filesystem::is_directory(a.file(file)) ? "directory" : "file") : "gone";
        if (held == "file" && a.read(file).empty())
            held = "empty";
        EXPECT_EQ(held, test.afterwards);
        if (held == "file") {
            EXPECT_EQ(hex(a.read(file)), hex(bytes(content))) << "the content changed";
        }
        EXPECT_FALSE(a.exists("MOVED.TXT"));
        // The server goes on, and the next listing shows the host as it is.
        ASSERT_TRUE(free_space(line(), 0).ok());
        ASSERT_NO_FATAL_FAILURE(list_again());
        Answer<Found> found = find(line(), 0, FindMode::forward_all, 0, name(file));
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value.found, held != "gone");
        if (held == "directory")
            std::filesystem::remove(a.file(file));
        else if (held != "gone")
            ::chmod(a.file(file).c_str(), 0644);
    }
}

TEST_F(HostChanges, AFileRemovedWhileOpenIsReadToItsEnd)
{
    Bytes content = pattern_bytes(700, 8);
    a.write("OPEN.BIN", content);
    start();
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("OPEN.BIN")).ok());
    Answer<ReadData> first = read_file(line(), 0, 200);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(::unlink(a.file("OPEN.BIN").c_str()), 0);
    Answer<ReadData> rest = read_file(line(), 0, 1000);
    ASSERT_TRUE(rest.ok()) << client_error_text(rest.error);
    EXPECT_EQ(hex(joined(first.value.data, rest.value.data)), hex(content));
    ASSERT_TRUE(close_file(line(), 0).ok());
    Answer<Found> found = find(line(), 0, FindMode::forward_all, 0, name("OPEN.BIN"));
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found.value.found) << "the close's listing still shows the removed file";
}

// --- A served directory removed ----------------------------------------------

class DirectoryRemoved : public ServedDrives {
protected:
    // Every request on the drive whose directory is gone gets its answer:
    // refused or empty, never a crash; drive B goes on as before.
    void expect_answers_without_the_directory()
    {
        Answer<Found> stale = find(line(), 0, FindMode::forward_all, 0, name("OLD.TXT"));
        EXPECT_TRUE(stale.ok()) << client_error_text(stale.error);
        EXPECT_FALSE(open_file(line(), 0, 0, OpenMode::read, name("OLD.TXT")).ok());
        EXPECT_FALSE(create_file(line(), 1, 0, 0x20, name("NEW.TXT")).ok());
        EXPECT_FALSE(delete_entry(line(), 0, name("OLD.TXT")).ok());
        EXPECT_FALSE(rename_entry(line(), 0, name("OLD.TXT"), name("NEW.TXT")).ok());
        EXPECT_TRUE(free_space(line(), 0).ok());
        ASSERT_TRUE(change_dir(line(), 0, "").ok()); // lists the directory again: nothing
        Answer<Found> none = find(line(), 0, FindMode::forward_all, 0, raw_name("???????????"));
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value.found);
        size_t from = console_size();
        ASSERT_TRUE(change_dir(line(), 0, "ELSE").ok());
        EXPECT_NE(console_from(from).find(" [ Unknown path ] 'ELSE'\n"), std::string::npos) << console_from(from);
        ASSERT_NO_FATAL_FAILURE(expect_served(line(), 1, "ON_B.BIN", 5));
    }
};

TEST_F(DirectoryRemoved, TheRootOfADriveRemovedWhileServed)
{
    a.write("OLD.TXT", "old");
    b.write("KEEP.TXT", "keep");
    start();
    // A file open before the removal reads to its end and closes.
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("OLD.TXT")).ok());
    std::filesystem::remove_all(a.path());

    Answer<ReadData> read = read_file(line(), 0, 10);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(hex(read.value.data), hex(bytes("old")));
    ASSERT_TRUE(close_file(line(), 0).ok());
    ASSERT_NO_FATAL_FAILURE(expect_answers_without_the_directory());

    // The directory made again at the same place is served again.
    ASSERT_EQ(::mkdir(a.path().c_str(), 0777), 0);
    a.write("BACK.TXT", "back");
    ASSERT_TRUE(change_dir(line(), 0, "").ok());
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("BACK.TXT")).ok());
    EXPECT_EQ(hex(read_back(line(), 0, 10)), hex(bytes("back")));
    ASSERT_TRUE(close_file(line(), 0).ok());
    ASSERT_NO_FATAL_FAILURE(expect_served(line(), 0, "NEW.BIN", 6));
    EXPECT_EQ(hex(b.read("KEEP.TXT")), hex(bytes("keep")));
}

TEST_F(DirectoryRemoved, TheDirectoryADriveWasChangedToRemovedWhileServed)
{
    a.make_dir("SUB");
    a.write("SUB/OLD.TXT", "old");
    a.write("TOP.TXT", "top");
    start();
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    ASSERT_TRUE(entry_info_get(line(), 0, name("OLD.TXT")).ok());
    std::filesystem::remove_all(a.file("SUB"));

    ASSERT_NO_FATAL_FAILURE(expect_answers_without_the_directory());
    // Up and out of the directory that is gone, and served as before.
    size_t from = console_size();
    ASSERT_TRUE(change_dir(line(), 0, "..").ok());
    EXPECT_NE(console_from(from).find(" A|A:\\\n"), std::string::npos) << console_from(from);
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("TOP.TXT")).ok());
    EXPECT_EQ(hex(read_back(line(), 0, 10)), hex(bytes("top")));
    ASSERT_TRUE(close_file(line(), 0).ok());
}

// --- The line goes away in the middle of a block ---------------------------

class LineGone : public ServedDrives, public testing::WithParamInterface<Cable> {
protected:
    PullableLine cable{GetParam()};

    void start_on_the_cable()
    {
        ASSERT_NO_FATAL_FAILURE(start({.host_options = {cable.host_option()}}));
        ASSERT_TRUE(cable.connect(*server)) << server->console();
    }
    void pull_and_come_back()
    {
        ASSERT_TRUE(cable.pull());
        ASSERT_TRUE(cable.come_back(*server)) << "the server never took the next client";
    }
};

// The next client finds the state the server started in, at the start of
// a request: its first request is answered as one, and the handle the last
// client left open is closed.
void expect_a_fresh_start(const ClientLine& next)
{
    Answer<HandleInfo> info = handle_info(next, 0);
    EXPECT_EQ(info.error, ClientError::refused) << "the handle the last client opened is still open";
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0xFF}))) << "not the answer to a request of its own";
}

TEST_P(LineGone, InTheMiddleOfABlockRead)
{
    Bytes content = pattern_bytes(300, 21);
    a.write("DATA.BIN", content);
    ASSERT_NO_FATAL_FAILURE(start_on_the_cable());
    ClientLine first = cable.line();
    ASSERT_TRUE(open_file(first, 0, 0, OpenMode::read, name("DATA.BIN")).ok());
    // A read of 300 bytes: the first block whole and answered, the second
    // one half received when the line goes.
    ASSERT_EQ(send_bytes(first, bytes({0x23, 0x00, 0x00, 0x2C, 0x01, 0x00})), ClientError::none);
    Bytes received;
    ASSERT_EQ(receive_bytes(first, 1 + 1 + 128 + 1, received), ClientError::none);
    ASSERT_EQ(hex(Bytes(received.begin(), received.begin() + 2)), hex(bytes({0x23, 128})));
    ASSERT_EQ(send_bytes(first, bytes({0x20})), ClientError::none);
    ASSERT_EQ(receive_bytes(first, 60, received), ClientError::none);
    ASSERT_NO_FATAL_FAILURE(pull_and_come_back());

    ClientLine next = cable.line();
    ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start(next));
    EXPECT_EQ(hex(a.read("DATA.BIN")), hex(content));
    ASSERT_NO_FATAL_FAILURE(expect_served(next, 0, "NEXT.BIN", 7));
}

TEST_P(LineGone, InTheMiddleOfABlockWrite)
{
    ASSERT_NO_FATAL_FAILURE(start_on_the_cable());
    ClientLine first = cable.line();
    ASSERT_TRUE(create_file(first, 0, 0, 0x20, name("OUT.BIN")).ok());
    ASSERT_TRUE(write_begin(first, 0).ok());
    Bytes acknowledged;
    ASSERT_NO_FATAL_FAILURE(send_acknowledged_blocks(first, 3, 30, acknowledged));
    ASSERT_NO_FATAL_FAILURE(send_block_start(first, server->pid(), 200, block_start_the_fill_cannot_complete(200, 80)));
    ASSERT_NO_FATAL_FAILURE(pull_and_come_back());

    ClientLine next = cable.line();
    ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start(next));
    // The handle was closed for the client that left: the acknowledged
    // blocks are in the file, committed, and the listing shows it.
    EXPECT_EQ(hex(a.read("OUT.BIN")), hex(acknowledged)) << "the file is not the acknowledged blocks";
    Answer<EntryInfo> entry = entry_info_get(next, 0, name("OUT.BIN"));
    ASSERT_TRUE(entry.ok()) << client_error_text(entry.error);
    EXPECT_EQ(entry.value.size, acknowledged.size());
    ASSERT_NO_FATAL_FAILURE(expect_served(next, 0, "NEXT.BIN", 8));
}

INSTANTIATE_TEST_SUITE_P(Cables, LineGone, testing::Values(Cable::pty_hang_up, Cable::tcp_close, Cable::tcp_reset, Cable::connect_close),
                         [](const testing::TestParamInfo<Cable>& info) { return cable_name(info.param); });

// On a paced line a block comes a few bytes at a time, and the line end may
// gather the rest of it before the server wakes: every piece must still be
// taken, the block written whole and answered, and the next request heard
// byte by byte again, on every kind of line that gathers (a terminal named
// by its path, a TCP listener, a TCP connection the server makes).
class SlowBlock : public LineGone {};

TEST_P(SlowBlock, ABlockThatComesAFewBytesAtATimeIsWrittenWholeAndTheNextRequestIsHeard)
{
    ASSERT_NO_FATAL_FAILURE(start_on_the_cable());
    ClientLine client = cable.line();
    ASSERT_TRUE(create_file(client, 0, 0, 0x20, name("SLOW.BIN")).ok());
    ASSERT_TRUE(write_begin(client, 0).ok());
    Bytes data = pattern_bytes(200, 9);
    Bytes block = {static_cast<uint8_t>(data.size())};
    block.insert(block.end(), data.begin(), data.end());
    block.push_back(block_checksum(data.data(), data.size()));
    for (size_t at = 0; at < block.size(); at += 9) {
        size_t piece = std::min<size_t>(9, block.size() - at);
        ASSERT_EQ(send_bytes(client, block.data() + at, piece), ClientError::none);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    Answer<uint8_t> answer = receive_byte(client);
    ASSERT_TRUE(answer.ok()) << client_error_text(answer.error);
    EXPECT_EQ(answer.value, BlockFormat::block_accepted);
    ASSERT_EQ(write_end(client), ClientError::none);
    ASSERT_TRUE(close_file(client, 0).ok()) << "the request after the block was not heard";
    EXPECT_EQ(hex(a.read("SLOW.BIN")), hex(data));
}

INSTANTIATE_TEST_SUITE_P(Cables, SlowBlock, testing::Values(Cable::pty_hang_up, Cable::tcp_close, Cable::connect_close),
                         [](const testing::TestParamInfo<Cable>& info) { return cable_name(info.param); });

// A block that the line cut short would be completed by the next client's
// first bytes if they were taken as its rest. Here they are exactly the
// five bytes and the checksum that make it right: the server must still
// not write a block made of two clients' bytes, nor answer the next client
// for it.
class PulledCable : public ServedDrives {};

TEST_F(PulledCable, ABlockCutShortIsNotCompletedByTheNextClient)
{
    PullableLine cable(Cable::tcp_close);
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {cable.host_option()}}));
    ASSERT_TRUE(cable.connect(*server));
    ClientLine first = cable.line();
    ASSERT_TRUE(create_file(first, 0, 0, 0x20, name("OUT.BIN")).ok());
    ASSERT_TRUE(write_begin(first, 0).ok());
    Bytes acknowledged;
    ASSERT_NO_FATAL_FAILURE(send_acknowledged_blocks(first, 2, 50, acknowledged));
    // 195 of 200 bytes, which five FFh bytes and an FFh checksum make right.
    Bytes start = block_start_completed_by(Bytes(5, 0xFF), 0xFF, 195, 51);
    ASSERT_NO_FATAL_FAILURE(send_block_start(first, server->pid(), 200, start));
    ASSERT_TRUE(cable.pull());
    ASSERT_TRUE(cable.come_back(*server));

    ClientLine next = cable.line();
    ASSERT_EQ(send_bytes(next, Bytes(6, 0xFF)), ClientError::none);
    ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start(next));
    Bytes on_disk = a.read("OUT.BIN");
    EXPECT_EQ(on_disk.size(), acknowledged.size())
        << "SERVER FAULT: a write block begun before the line went away was completed by the next client's "
           "bytes and written";
    EXPECT_TRUE(starts_with(on_disk, acknowledged));
}

// --- Termination in the middle of a transfer -------------------------------

class Termination : public ServedDrives {};

TEST_F(Termination, SigtermInTheMiddleOfATransferEndsInOrder)
{
    enum class Moment { inside_a_write_block, between_write_blocks, after_a_whole_unanswered_block, waiting_for_a_read_answer };
    const Moment moments[] = {Moment::inside_a_write_block, Moment::between_write_blocks,
                              Moment::after_a_whole_unanswered_block, Moment::waiting_for_a_read_answer};
    Bytes content = pattern_bytes(1000, 60);
    a.write("READ.BIN", content);
    for (Moment moment : moments) {
        SCOPED_TRACE(testing::Message() << "moment " << static_cast<int>(moment));
        std::string file = "T" + std::to_string(static_cast<int>(moment)) + ".BIN";
        start();
        Bytes acknowledged;
        Bytes unanswered;
        if (moment == Moment::waiting_for_a_read_answer) {
            ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("READ.BIN")).ok());
            ASSERT_EQ(send_bytes(line(), bytes({0x23, 0x00, 0x00, 0x00, 0x01, 0x00})), ClientError::none);
            Bytes received;
            ASSERT_EQ(receive_bytes(line(), 1 + 1 + 128 + 1, received), ClientError::none);
        } else {
            ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name(file)).ok());
            ASSERT_TRUE(write_begin(line(), 0).ok());
            ASSERT_NO_FATAL_FAILURE(send_acknowledged_blocks(line(), 4, 61, acknowledged));
            if (moment == Moment::inside_a_write_block) {
                // Were the 80 bytes that never come taken as FFh, the
                // checksum would be right: the block must still not be written.
                Bytes start = block_start_completed_by(Bytes(80, 0xFF), 0xFF, 120, 62);
                ASSERT_NO_FATAL_FAILURE(send_block_start(line(), server->pid(), 200, start));
            }
            if (moment == Moment::after_a_whole_unanswered_block) {
                unanswered = pattern_bytes(whole_block, 63);
                Bytes block = {static_cast<uint8_t>(whole_block)};
                block.insert(block.end(), unanswered.begin(), unanswered.end());
                block.push_back(sum_of(unanswered.data(), unanswered.size()));
                ASSERT_EQ(send_bytes(line(), block), ClientError::none);
            }
        }
        ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
        EXPECT_EQ(server->wait_for_exit(), 0) << server->errors();
        std::string console = server->console();
        ASSERT_GE(console.size(), exit_line.size());
        EXPECT_EQ(console.substr(console.size() - exit_line.size()), exit_line) << console;

        if (moment == Moment::waiting_for_a_read_answer) {
            EXPECT_TRUE(a.read("READ.BIN") == content);
            continue;
        }
        Bytes on_disk = a.read(file);
        // The whole block that no answer was awaited for is either written
        // whole or not at all, as the signal fell.
        bool whole_or_nothing = on_disk == acknowledged || on_disk == joined(acknowledged, unanswered);
        EXPECT_TRUE(whole_or_nothing) << on_disk.size() << " bytes on disk, " << acknowledged.size()
                                      << " acknowledged: a block the client never finished was written, "
                                         "or an acknowledged one is missing";
    }
}

// --- A client that never closes ----------------------------------------------

// An open on a client handle that is still open replaces the record; the
// DOS file it held could never be reached again, so the server closes it.
// However many opens a client makes without a close, the server holds one
// host descriptor per client handle at most, and none once they are closed.
class NeverClosing : public ServedDrives {};

TEST_F(NeverClosing, AClientThatNeverClosesHoldsOneDescriptorPerHandleAtMost)
{
    a.write("DATA.BIN", "data");
    start();
    std::vector<std::string> before = process_use(server->pid()).descriptors;
    for (int attempt = 0; attempt < 200; ++attempt) {
        uint8_t handle = static_cast<uint8_t>(attempt % 16);
        uint8_t mode = attempt % 3 == 0 ? OpenMode::read_write : OpenMode::read;
        // A file made and never closed is not listed: every create needs a new name.
        Reply reply = attempt % 5 == 0 ? create_file(line(), handle, 0, 0x20, name("N" + std::to_string(attempt) + ".BIN"))
                                       : open_file(line(), handle, 0, mode, name("DATA.BIN"));
        ASSERT_TRUE(reply.ok()) << "attempt " << attempt << ": " << client_error_text(reply.error);
    }
    std::vector<std::string> held = process_use(server->pid()).descriptors;
    EXPECT_EQ(descriptors_added(before, held).size(), 16u) << testing::PrintToString(descriptors_added(before, held));
    EXPECT_EQ(held.size(), before.size() + 16);

    ASSERT_TRUE(free_space(line(), 0).ok());
    for (uint8_t handle = 0; handle < 16; ++handle)
        ASSERT_TRUE(close_file(line(), handle).ok()) << int(handle);
    EXPECT_EQ(process_use(server->pid()).descriptors, before);
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("DATA.BIN")).ok());
    EXPECT_EQ(hex(read_back(line(), 0, 10)), hex(bytes("data")));
    ASSERT_TRUE(close_file(line(), 0).ok());
}

} // namespace
} // namespace e2e
