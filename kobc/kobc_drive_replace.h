#pragma once
// A file put on the drive whole or not at all. The protocol's create
// truncates a file that is there and its rename never replaces one, so a
// put writes a new file under a temporary name in the same directory,
// checks it (kobc_transfer.h), and only then deletes the old file and
// renames the new one into place. A put stopped at any point leaves the
// old file, or the whole new one under the temporary name; the temporary
// name follows from the file's own, so the next put of that name makes its
// file over what an earlier one left (a create truncates it), and removes
// it first where the create is refused (a leftover made read-only).
//
// The requests whose answers do not decide one another go in flight
// together: the close of the new file, its date and (for a replace) the
// look that the drive lists it go out with the handle information that
// checks the write; the delete of the old file waits for all of them, the
// rename for the delete.

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_dates.h"
#include "kobc/kobc_progress.h"
#include "kobc/kobc_transfer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kobc {

struct DriveTarget {
    uint8_t drive = 0;            // the file goes into the drive's present directory
    kob_client::PackedName packed{};
    std::string shown;            // "A:GAMES\X.BAS", for messages
    bool replaces = false;        // the drive lists a file of that name now
    std::string local;            // the host file it comes from, for messages
    uint64_t size = 0;            // what is sent, for messages
    // The date the file takes (mirror, put -p), set on the new file once
    // it is closed, before its rename; none: the server's own.
    std::optional<DosStamp> stamp;
};

// A put that may be resumed. With `keep_partial` a stopped or failed put
// leaves what the drive took under the temporary name; with
// `continue_part` a temporary that is there is continued where it ends,
// when it is a prefix of what is sent as far as a cheap look tells: no
// longer, and its last block (resume_check_bytes) the same as the source's
// bytes there. One that does not fit is removed, with a line saying so,
// and the file goes whole.
struct PutResume {
    bool keep_partial = false;
    bool continue_part = false;
    // The caller saw the drive's folder hold no temporary of any put (a
    // find of their form): there is no part to look for.
    bool no_part_there = false;
    // The source's bytes [offset, offset + count); false when it fails.
    std::function<bool(uint64_t offset, size_t count, kob_client::Bytes& out)> read_at;
    // Makes the BlockSource go on from `offset`; false when it cannot.
    std::function<bool(uint64_t offset)> skip_to;
};

// "~" and seven letters and digits that follow from the name, ".~~~" (no
// byte of it is a command code, so a look at the line tells it from one).
kob_client::PackedName temporary_name(const kob_client::PackedName& packed);

// Whether `packed` has the form of such a temporary name: an unfinished
// put's file, which a copy from the drive leaves out.
bool is_temporary_name(const kob_client::PackedName& packed);

// The find pattern that every temporary name matches ("~???????.~~~").
kob_client::PackedName temporary_pattern();

// Writes what `source` gives as `target`; `source_failure` tells why the
// source failed. Every failure is reported; the answer is the exit status.
int put_whole(const Session& session, const DriveTarget& target, const BlockSource& source, Progress& progress,
              const std::function<std::string()>& source_failure, const PutResume& resume = {});

} // namespace kobc
