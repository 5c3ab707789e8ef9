#pragma once
// What kobc's commands share: their messages and exit statuses, the names
// they take, and the entry line that ls and attr print. The commands
// themselves live in kobc_file_commands.cpp (get, put) and
// kobc_drive_commands.cpp (the rest).

#include "client/client.h"
#include "kobc/kobc_commands.h"
#include "kobc/kobc_names.h"

#include <string>
#include <string_view>
#include <vector>

namespace kobc {

using Arguments = std::vector<std::string>; // a command's arguments, without its name

// Prints "kobc: SUBJECT: TEXT" on standard error and answers `status`.
int report(std::string_view subject, std::string_view text, int status);

// For a request that ended with `error`: the server's refusal is
// `refused_text` with status 1 (unless the server quit, which answers with
// the same error byte), anything else is trouble on the line (status 3)
// told in words that say what to check, followed by `tail`. After a timeout
// or a byte out of place the server is then brought back to the start of a
// request (once the session's line was checked).
int report_failure(const Session& session, std::string_view subject, kob_client::ClientError error,
                   std::string_view refused_text, std::string_view tail = {});

// What became of the server after its error byte: still serving (a
// refusal), gone (it quit in the middle of the request), or not known.
enum class ServerAfterRefusal { serving, quit, unknown };
ServerAfterRefusal server_after_refusal(const Session& session);

// For a request made right after the server's error byte that ended with
// `error`: a line that closed then is a server that quit.
int report_after_refusal(const Session& session, std::string_view subject, kob_client::ClientError error);

// "A:NAME.EXT" as one exact DOS name (no wildcards), packed for the line.
bool take_file_name(std::string_view text, DriveName& name, kob_client::PackedName& packed, std::string& reason);

// Before a command's first request: brings the server to the start of a
// request, once per run (request_start.h), so that a stray byte or a client
// that left in the middle of a request does not wedge it.
kob_client::ClientError reach_request_start(const Session& session);

// Has the server read the drive's directory again (a change of directory
// to where it is), so that files made on the host since the server last
// looked are seen. The server's console shows the drive table for it. The
// first request of every command but df, so it reaches the start of a
// request first.
kob_client::ClientError refresh_drive(const Session& session, uint8_t drive);

// Whether the server lets anything on the drive change: it is asked to set
// an entry's information to what it is (a change that changes nothing),
// which a read-only drive refuses as it refuses every change. `name` is
// the entry to ask with (one the drive lists); null takes the first that
// the drive lists. Unknown for an empty drive or trouble on the line
// (which `error` then holds).
enum class DriveChanges { allowed, refused, unknown };
DriveChanges drive_takes_changes(const Session& session, uint8_t drive, const kob_client::PackedName* name,
                                 kob_client::ClientError& error);

// After the server answered a delete or rename with its error byte: did it
// happen all the same (the server changes the directory first and then
// commits it to its disk, which may fail)? `gone` must be listed no more
// and, where given, `there` be listed now. Unknown with `error` set for
// trouble on the line.
enum class ChangeSeen { made, not_made, unknown };
ChangeSeen change_seen(const Session& session, uint8_t drive, const kob_client::PackedName& gone,
                       const kob_client::PackedName* there, kob_client::ClientError& error);
// "deleted, though the server answered with its error byte: ...".
std::string made_despite_error_text(std::string_view what);

// "drive B: is read-only (...)": what a refusal on such a drive says.
std::string read_only_text(uint8_t drive);

// After the server refused a change of `name`'s drive (of `entry`, or of
// a new file where null): says that the server quit, that the drive is
// read-only, or else `otherwise`.
int report_refused_change(const Session& session, const DriveName& name, const kob_client::PackedName* entry,
                          std::string_view otherwise);

// "drhsa" letters of the attributes that are set, '-' for the others.
std::string attribute_text(uint8_t attribute);

// One entry as ls and attr show it:
// "----a  2024-05-01 12:34:56      1234  README.TXT"; ls -h writes the
// size for people, in a narrower column: "----a  2024-05-01 12:34:56   1.3K  README.TXT".
enum class SizeForm : uint8_t { bytes, human };
std::string entry_line(const kob_client::PackedName& name, const kob_client::EntryInfo& info,
                       SizeForm form = SizeForm::bytes);

// The attribute bits are DOS's own: DosAttribute (protocol/wire.h). These
// four are the ones a client may set; the type bits are the entry's own.
constexpr uint8_t changeable_attributes =
    DosAttribute::read_only | DosAttribute::hidden | DosAttribute::system | DosAttribute::archive;

// The handle kobc works through; it is the server's only client.
constexpr uint8_t kobc_handle = 0;

// Each takes the arguments after its name, whose number run_command has
// checked against the table of commands.
int run_ls(const Session& session, const Arguments& arguments);
int run_get(const Session& session, const Arguments& arguments);
int run_put(const Session& session, const Arguments& arguments);
int run_rm(const Session& session, const Arguments& arguments);
int run_mv(const Session& session, const Arguments& arguments);
int run_attr(const Session& session, const Arguments& arguments);
int run_touch(const Session& session, const Arguments& arguments);
int run_df(const Session& session, const Arguments& arguments);
int run_cd(const Session& session, const Arguments& arguments);

} // namespace kobc
