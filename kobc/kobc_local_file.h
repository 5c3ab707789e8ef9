#pragma once
// A host file being written by a get: whole or not there at all.
//
// The data goes into a file that has no name (os_local_files.h) in the
// target's folder, so a kobc killed at any point, SIGKILL included, leaves nothing
// behind and what was at the target stays. Only commit() gives the file its
// place: it sets the mode a new file gets (the umask's), the date when one
// is given, fsyncs the data, links the file in (straight to its name when
// the name is free; else through a temporary name and a rename, which
// replaces the old file at once), and fsyncs the folder, so that what kobc
// reports as written is on the disk. A host or file system without such
// files gets a named temporary ".kobc-XXXXXX" instead, removed on every way out but
// SIGKILL. Anything but commit(), discard() or the destructor included,
// leaves the target as it was. "-" is standard output, written as it comes.
//
// A get that may be resumed (--partial, --append) writes to "NAME.part"
// beside the target instead: a discard then fsyncs what came and keeps it
// (its folder too), and commit() renames it into place. Opened to
// continue, the part keeps its bytes and new ones go after them.

#include "kobc/os_local_files.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kobc {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile() { discard(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Starts the file that is to become `target`; false with the reason
    // when its folder cannot take one.
    bool open(const std::string& target, std::string& reason);
    // Starts the target's "NAME.part": emptied, or with `resume` kept and
    // continued at its end (part_length()).
    bool open_part(const std::string& target, bool resume, std::string& reason);
    uint64_t part_length() const { return part_length_; }
    // The last `count` bytes the part held when it was opened.
    bool part_tail(size_t count, std::vector<uint8_t>& tail) const;
    // Empties the part, which the whole file then fills from its start.
    bool restart_part(std::string& reason);
    // Drops the part too: what came cannot be trusted.
    void discard_part();
    const std::string& part_name() const { return temporary_; }

    // False when the data cannot be kept (a full disk): failure() says why.
    bool write(const uint8_t* data, size_t count);
    bool write(std::string_view data) { return write(reinterpret_cast<const uint8_t*>(data.data()), data.size()); }

    // Puts the whole file in place, dated `modified` when it is given;
    // false with the reason (the target then is as it was, but for a
    // folder that could not be synced after the file went in: the reason
    // says so).
    bool commit(const std::time_t* modified, std::string& reason);

    // Drops what was written; the target stays as it was.
    void discard();

    std::string failure() const;
    const std::string& target() const { return target_; }

private:
    bool flush();
    LocalFileHandle make_named_temporary(std::string& reason);
    bool link_into_place(std::string& reason);
    bool link_as(const std::string& name);
    bool copy_into_named(std::string& reason);
    bool finish_file(const std::time_t* modified, std::string& reason);

    std::string target_;
    std::string directory_;
    std::string temporary_; // the named temporary, empty while the file has none
    OwnedLocalFile file_; // none for standard output, which is only written
    bool to_stdout_ = false;
    int errno_ = 0;
    bool keep_part_ = false; // a discard keeps the named temporary, NAME.part
    uint64_t part_length_ = 0;
    std::vector<uint8_t> buffer_;
};

// Flushes a folder's entries to the disk (after a file went in or out, or
// a folder was made in it); false with errno set.
bool sync_folder(const std::string& folder);

} // namespace kobc
