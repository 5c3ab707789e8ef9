// Every reason the request log gives for a failure, each by a request that
// gives it: the words of each command's row when the server refused the
// request itself (on a drive that may be changed and on a read-only one),
// and the words for the errors DOS answers.

#include "e2e/fixture.h"

#include <sys/stat.h>

#include <functional>
#include <ostream>

namespace e2e {
namespace {

using namespace kob_client;

// The requests, on A: (FILE.TXT, OTHER.TXT, the folders EMPTY and FULL
// with FULL\IN.TXT) and on the read-only B: (FILE.TXT).
using Requests = std::function<void(Server& server, const TempDir& a)>;

struct Refusal {
    const char* name;
    Requests requests;
    const char* logged; // the whole line after the time
};

constexpr uint8_t drive_a = 0;
constexpr uint8_t drive_b = 1;

// Sends a put-byte's head and, once it is answered, presses the quit key:
// the byte it waits for never comes.
void put_byte_cut_by_quit(Server& server, uint8_t handle)
{
    ASSERT_EQ(send_bytes(server.line(), bytes({0x26, handle})), ClientError::none);
    Answer<uint8_t> echo = receive_byte(server.line());
    ASSERT_TRUE(echo.ok());
    ASSERT_EQ(echo.value, 0x26);
    server.type("q");
    ASSERT_EQ(server.wait_for_exit(), 0);
}

// A handle to write on: NEW.TXT made on A:, or FILE.TXT opened for reading
// on the read-only B:.
uint8_t handle_on(Server& server, uint8_t drive)
{
    constexpr uint8_t handle = 3;
    Reply opened = drive == drive_a ? create_file(server.line(), handle, drive_a, 0x20, name("NEW.TXT"))
                                    : open_file(server.line(), handle, drive_b, OpenMode::read, name("FILE.TXT"));
    EXPECT_TRUE(opened.ok());
    return handle;
}

void write_stopped(Server& server, uint8_t handle)
{
    ASSERT_TRUE(write_begin(server.line(), handle).ok());
    static_cast<void>(write_abort(server.line(), 0xF0)); // answered with the error byte
}

// The same request on A: and on the read-only B:.
Requests create_no_valid_name_on(uint8_t drive)
{
    return [drive](Server& s, const TempDir&) {
        EXPECT_FALSE(create_file(s.line(), 0, drive, 0x20, raw_name("A*B     TXT")).ok());
    };
}
Requests open_missing_on(uint8_t drive)
{
    return [drive](Server& s, const TempDir&) {
        EXPECT_FALSE(open_file(s.line(), 0, drive, OpenMode::read, name("NOSUCH.TXT")).ok());
    };
}
Requests rename_missing_on(uint8_t drive)
{
    return [drive](Server& s, const TempDir&) {
        EXPECT_FALSE(rename_entry(s.line(), drive, name("NOSUCH.TXT"), name("NEW.TXT")).ok());
    };
}

const Refusal refusals[] = {
    // The rows' words: no DOS service failed.
    {"EntryInfoOnReadOnlyDrive",
     [](Server& s, const TempDir&) { EXPECT_FALSE(entry_info_get(s.line(), drive_b, name("NOSUCH.TXT")).ok()); },
     "entry-info B:, failed: no such entry, or a read-only drive"},
    {"FindInAModeThereIsNot",
     [](Server& s, const TempDir&) { EXPECT_FALSE(find(s.line(), drive_a, 0x02, 0, name("FILE.TXT")).ok()); },
     "find A:, no such entry"},
    {"WriteStoppedByTheClient", [](Server& s, const TempDir&) { write_stopped(s, handle_on(s, drive_a)); },
     "write A: NEW.TXT, failed: not all written: the disk is full, or the transfer stopped"},
    {"WriteStoppedOnReadOnlyDrive", [](Server& s, const TempDir&) { write_stopped(s, handle_on(s, drive_b)); },
     "write B: FILE.TXT, failed: read-only drive"},
    {"PutByteCutByTheQuitKey", [](Server& s, const TempDir&) { put_byte_cut_by_quit(s, handle_on(s, drive_a)); },
     "put-byte A: NEW.TXT, failed: not all written: the disk is full, or the transfer stopped"},
    {"PutByteCutOnReadOnlyDrive", [](Server& s, const TempDir&) { put_byte_cut_by_quit(s, handle_on(s, drive_b)); },
     "put-byte B: FILE.TXT, failed: read-only drive"},
    {"CreateOfNoValidName", create_no_valid_name_on(drive_a),
     "create A: A*B.TXT, failed: a name the drive cannot take"},
    {"CreateOfAFileTheListingDoesNotShow",
     [](Server& s, const TempDir& a) {
         a.write("LATE.TXT", "made after the listing");
         EXPECT_FALSE(create_file(s.line(), 0, drive_a, 0x20, name("LATE.TXT")).ok());
     },
     "create A: LATE.TXT, failed: a name the drive cannot take"},
    {"CreateOfNoValidNameOnReadOnlyDrive", create_no_valid_name_on(drive_b),
     "create B: A*B.TXT, failed: read-only drive"},
    {"OpenOfNoListedName", open_missing_on(drive_a), "open A: NOSUCH.TXT, failed: no such entry"},
    {"OpenOfNoListedNameOnReadOnlyDrive", open_missing_on(drive_b), "open B: NOSUCH.TXT, failed: no such entry"},
    {"RenameOfNoListedName", rename_missing_on(drive_a), "rename A:, failed: no such entry"},
    {"RenameOnReadOnlyDrive", rename_missing_on(drive_b), "rename B:, failed: read-only drive"},
    {"DeleteOnReadOnlyDrive",
     [](Server& s, const TempDir&) { EXPECT_FALSE(delete_entry(s.line(), drive_b, name("NOSUCH.TXT")).ok()); },
     "delete B:, failed: read-only drive"},
    {"SeekFromNoOrigin",
     [](Server& s, const TempDir&) {
         ASSERT_TRUE(open_file(s.line(), 0, drive_a, OpenMode::read, name("FILE.TXT")).ok());
         EXPECT_FALSE(seek(s.line(), 0, 3, 0).ok());
     },
     "seek A: FILE.TXT, failed: refused"},
    {"CloseOfAClosedHandle",
     [](Server& s, const TempDir&) {
         ASSERT_TRUE(open_file(s.line(), 0, drive_a, OpenMode::read, name("FILE.TXT")).ok());
         ASSERT_TRUE(close_file(s.line(), 0).ok());
         EXPECT_FALSE(close_file(s.line(), 0).ok());
     },
     "close A: FILE.TXT, failed: refused"},
    // DOS's errors.
    {"RenameOntoAName",
     [](Server& s, const TempDir&) {
         EXPECT_FALSE(rename_entry(s.line(), drive_a, name("FILE.TXT"), name("OTHER.TXT")).ok());
     },
     "rename A: A:\\FILE.TXT A:\\OTHER.TXT, failed: exists"},
    {"DeleteOfAFolder",
     [](Server& s, const TempDir&) { EXPECT_FALSE(delete_entry(s.line(), drive_a, name("EMPTY")).ok()); },
     "delete A: A:\\EMPTY., failed: a folder"},
    {"DeleteOfAFolderThatHoldsAFile",
     [](Server& s, const TempDir&) { EXPECT_FALSE(delete_entry(s.line(), drive_a, name("FULL")).ok()); },
     "delete A: A:\\FULL., failed: not empty"},
    {"OpenOfAFileGoneSinceTheListing",
     [](Server& s, const TempDir& a) {
         ASSERT_EQ(::unlink(a.file("OTHER.TXT").c_str()), 0);
         EXPECT_FALSE(open_file(s.line(), 0, drive_a, OpenMode::read, name("OTHER.TXT")).ok());
     },
     "open A: A:\\OTHER.TXT, failed: not found"},
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalLog : public ServedDrives, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalLog, SaysWhyInItsOwnWords)
{
    a.write("FILE.TXT", "abc");
    a.write("OTHER.TXT", "other");
    a.make_dir("EMPTY");
    a.make_dir("FULL");
    a.write("FULL/IN.TXT", "in");
    b.write("FILE.TXT", "kept");
    start({.host_options = {"--log", "--read-only=B"}});
    GetParam().requests(*server, a);
    server->stop();
    std::string log = server->errors();
    EXPECT_NE(log.find(std::string(" ") + GetParam().logged + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EachReason, RefusalLog, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
