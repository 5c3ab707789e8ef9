// Looking at a drive before and after a change of directory.

#include "kobc/kobc_directory_check.h"

#include "kobc/kobc_names.h"
#include "protocol/wire.h"

#include <string>
#include <vector>

namespace kobc {

using kob_client::ClientError;
using kob_client::PackedName;

namespace {
constexpr uint8_t path_terminator = 0x0D;
constexpr size_t entries_looked_at = 8; // enough to tell directories apart, few requests on a slow line

struct DirectoryLook {
    std::vector<PackedName> names; // the first entries, in the server's order
    std::vector<kob_client::EntryInfo> dots; // of "." and "..", where listed
    bool at_root = true; // no "." listed: DOS lists it everywhere but at a root

    // Compares the names in order, then the attribute, time, date and size of the dot entries.
    // `at_root` needs no test, since it follows from whether `dots` is empty.
    bool operator==(const DirectoryLook& other) const
    {
        if (names != other.names || dots.size() != other.dots.size())
            return false;
        for (size_t i = 0; i < dots.size(); ++i) {
            const kob_client::EntryInfo& a = dots[i];
            const kob_client::EntryInfo& b = other.dots[i];
            if (a.attribute != b.attribute || a.time != b.time || a.date != b.date || a.size != b.size)
                return false;
        }
        return true;
    }
};

ClientError look_at(const Session& session, uint8_t drive, DirectoryLook& look)
{
    PackedName everything;
    everything.fill('?');
    int16_t start = 0;
    // Each find gives one entry, and the next starts just past the index it returned. The loop
    // ends at eight names or at the end of the directory, whichever comes first.
    while (look.names.size() < entries_looked_at) {
        auto one = kob_client::find(session.line, drive, FindMode::forward_all, start, everything);
        if (!one.ok())
            return one.error;
        if (!one.value.found)
            break;
        look.names.push_back(one.value.name);
        start = static_cast<int16_t>(one.value.index + 1);
    }
    for (const char* dots : {".", ".."}) {
        auto info = kob_client::entry_info_get(session.line, drive, kob_client::pack_name(dots));
        // A refusal here is an answer, not a failure: the directory lists no such entry. If both
        // are refused, `at_root` stays true.
        if (info.error == ClientError::refused)
            continue; // not listed here
        if (!info.ok())
            return info.error;
        look.dots.push_back(info.value);
        look.at_root = false;
    }
    return ClientError::none;
}
} // namespace

// Walks the path step by step on a stack, without asking the server. "SUB\.." pushes SUB and drops
// it again, so nothing is left and the answer is true; "..\SUB" leaves two steps and is false. An
// empty path is true as well.
bool names_start_directory(std::string_view path, bool at_root)
{
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (find_dos_byte(path, ":") != std::string_view::npos)
        return false; // names a drive of its own
    std::vector<std::string_view> steps;
    size_t at = absolute ? 1 : 0;
    while (at <= path.size()) {
        size_t end = find_dos_byte(path.substr(at), "\\/");
        std::string_view step = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end);
        if (step == "..") {
            // A ".." with no named step before it leads above the start and must be kept;
            // otherwise "..\.." would cancel itself out and seem to go nowhere.
            if (steps.empty() || steps.back() == "..")
                steps.push_back(step);
            else
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        if (end == std::string_view::npos)
            break;
        at += end + 1;
    }
    return steps.empty() && (!absolute || at_root);
}

ClientError change_directory_checked(const Session& session, uint8_t drive, std::string_view path,
                                     DirectoryChange& change)
{
    // Given a value for the early returns, where it says nothing: the caller must test the error
    // first.
    change = DirectoryChange::refused;
    DirectoryLook before, after;
    // This look must come before the request, as the old directory can't be seen once the drive
    // has moved.
    if (ClientError error = look_at(session, drive, before); error != ClientError::none)
        return error;
    auto changed = kob_client::change_dir(session.line, drive, path, path_terminator);
    if (!changed.ok())
        return changed.error;
    if (ClientError error = look_at(session, drive, after); error != ClientError::none)
        return error;
    // Equal looks mean a refusal unless the path leads back to where it began: after "." nothing
    // differs, yet the change was made. The root test uses the look from before, since "\" changes
    // nothing only when the drive was at its root already.
    bool moved = !(before == after) || names_start_directory(path, before.at_root);
    change = moved ? DirectoryChange::made : DirectoryChange::refused;
    return ClientError::none;
}

} // namespace kobc
