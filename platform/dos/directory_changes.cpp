/*
 * Keeps a short list of watched directories and turns the kernel's queued notices into new
 * generation numbers. A request first drains the notices, then answers from a trusted record or
 * builds a new one by opening the path, watching it and opening it again to compare. Finds feed
 * entries back through note_entry, which adds watches or marks the record untrusted. Records can
 * share a watch number, because one directory has one number however often it is added, so a watch
 * is removed only after checking that no other record holds it.
 */
#include "platform/dos/directory_changes.h"

#include "platform/dos/os_files.h"

#include <algorithm>

namespace {

// Both times must match as well as the identity: a directory that gains a file is still the same
// entry, but its modified time moves.
bool same_state(const EntryStatus& a, const EntryStatus& b)
{
    return same_entry(a, b) && a.modified == b.modified && a.changed == b.changed;
}

} // namespace

uint64_t DirectoryChanges::generation(const std::string& dos_path, const OpenPath& open_path)
{
    // Must come before the search: taking notices can drop records or give them new generations,
    // which would make an earlier iterator or number stale.
    take_notices();
    auto found = std::find_if(records_.begin(), records_.end(),
                              [&](const Record& record) { return record.dos_path == dos_path; });
    if (found != records_.end()) {
        if (found->trusted) {
            // Moves the record to the front and keeps the order of the others: asked for C, the
            // list A B C becomes C A B. The last record is thus the one asked about longest ago.
            std::rotate(records_.begin(), found, found + 1);
            return records_.front().generation;
        }
        drop(static_cast<size_t>(found - records_.begin())); // made anew below
    }
    if (!watch_.available())
        return 0;
    // The record joins the list before its watches are made, so that when watch_path fails
    // halfway, drop(0) releases those already added.
    records_.insert(records_.begin(), Record{});
    Record& record = records_.front();
    record.dos_path = dos_path;
    if (!watch_path(record, open_path)) {
        drop(0);
        return 0;
    }
    // Counting up before use makes the first generation 1 and leaves 0 to mean unknown. The
    // counter is shared by all records, so a record made anew for the same path never repeats a
    // number the caller may still hold.
    record.generation = ++last_generation_;
    // A ninth record pushes out the one at index 8. Erasing at the end leaves the reference to the
    // front record valid.
    while (records_.size() > capacity)
        drop(records_.size() - 1);
    return record.generation;
}

bool DirectoryChanges::watch_path(Record& record, const OpenPath& open_path)
{
    std::vector<PathDirectory> directories;
    if (!descriptor_paths_work() || !open_path(directories) || directories.empty())
        return false;
    for (size_t i = 0; i < directories.size(); ++i) {
        int fd = directories[i].fd.get();
        if (!DirectoryWatch::changes_seen_here(fd))
            return false;
        bool last = i + 1 == directories.size();
        // Only the directory asked about needs notices of its files being written; those above it
        // matter for their names, dates and place.
        int watch = watch_.add(fd, {}, last ? WatchScope::listing : WatchScope::directory);
        if (watch < 0)
            return false; // a watch that could not be added: read every time
        record.path_watches.push_back({watch, directories[i].only_name});
    }
    EntryStatus status;
    if (status_of(directories.back().fd.get(), status) != 0)
        return false;
    // note_entry finds the record by this pair, not by its path.
    record.device = status.device;
    record.inode = status.inode;
    // A name on the path changed between the look-up and the watch: the
    // watches may be of directories the path no longer names. A directory
    // removed but still open has no notices left to give.
    std::vector<PathDirectory> again;
    // The second opening has to follow the adding of the watches: a later change then gives a
    // notice, and an earlier one shows here as another inode or a different depth.
    if (!open_path(again) || again.size() != directories.size())
        return false;
    for (size_t i = 0; i < again.size(); ++i) {
        EntryStatus before, now;
        if (status_of(directories[i].fd.get(), before) != 0 || status_of(again[i].fd.get(), now) != 0 ||
            before.device != now.device || before.inode != now.inode || now.links == 0)
            return false; // or removed: one made again in its place would never be told of
    }
    return true;
}

void DirectoryChanges::note_entry(const EntryStatus& directory, int directory_fd, std::string_view name,
                                  const EntryStatus& entry, bool by_link)
{
    // No early exit: two DOS paths can name one host directory, and each such record needs the
    // entry. A plain file with a single name needs nothing more, as the listing watch covers it.
    for (Record& record : records_) {
        if (record.device != directory.device || record.inode != directory.inode || !record.trusted)
            continue;
        if (by_link || entry.device != directory.device || (entry.is_file() && entry.links > 1))
            record.trusted = false; // it can change with no notice in this directory
        else if (entry.is_directory())
            watch_entry(record, directory_fd, name, entry);
    }
}

void DirectoryChanges::watch_entry(Record& record, int directory_fd, std::string_view name, const EntryStatus& entry)
{
    // Repeated finds show the same subdirectories again; one already watched costs no second watch
    // and does not count towards the limit.
    for (const EntryWatch& watched : record.entry_watches) {
        if (watched.device == entry.device && watched.inode == entry.inode)
            return;
    }
    if (record.entry_watches.size() >= entry_watch_limit) {
        record.trusted = false;
        return;
    }
    int watch = watch_.add(directory_fd, name, WatchScope::directory);
    EntryStatus now;
    // The entry was looked at before its watch began: a change between
    // the two would be in the snapshot's past and in no notice.
    if (watch < 0 || status_at(directory_fd, std::string(name).c_str(), now) != 0 ||
        !same_state(now, entry)) {
        // The number may belong to a watch that another record already holds, so it is removed
        // only if no record has it. The new one is not yet in entry_watches and does not count
        // itself.
        if (watch >= 0 && !watch_in_use(watch, nullptr))
            watch_.remove(watch);
        record.trusted = false;
        return;
    }
    record.entry_watches.push_back({watch, entry.device, entry.inode});
}

void DirectoryChanges::take_notices()
{
    WatchNotices taken = watch_.take();
    if (taken.lost) {
        forget();
        return;
    }
    for (const WatchNotice& notice : taken.notices) {
        // Runs backwards because drop erases the element at index: only records already visited
        // shift. All records are tried, since one notice can concern several.
        for (size_t index = records_.size(); index-- > 0;) {
            Record& record = records_[index];
            auto& paths = record.path_watches;
            auto path = std::find_if(paths.begin(), paths.end(),
                                     [&](const Record::PathWatch& watched) { return watched.watch == notice.watch; });
            if (path != paths.end()) {
                if (notice.gone)
                    drop(index); // the path may name another directory now
                else if (path->only_name.empty() || path->only_name == notice.name)
                    record.generation = ++last_generation_;
                continue;
            }
            auto& entries = record.entry_watches;
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const EntryWatch& watched) { return watched.watch == notice.watch; });
            if (entry == entries.end())
                continue;
            record.generation = ++last_generation_;
            if (notice.gone)
                entries.erase(entry); // moved away or removed: the notice of its name in this directory told it
        }
        if (notice.gone && !watch_in_use(notice.watch, nullptr))
            watch_.remove(notice.watch);
    }
}

// `besides` lets drop ask about the other records while its own is still in the list; nullptr
// leaves none out.
bool DirectoryChanges::watch_in_use(int watch, const Record* besides) const
{
    for (const Record& record : records_) {
        if (&record == besides)
            continue;
        for (const Record::PathWatch& path : record.path_watches) {
            if (path.watch == watch)
                return true;
        }
        for (const EntryWatch& entry : record.entry_watches) {
            if (entry.watch == watch)
                return true;
        }
    }
    return false;
}

void DirectoryChanges::drop(size_t index)
{
    // The watches are released before the erase, which invalidates this reference and moves later
    // records down by one.
    const Record& record = records_[index];
    for (const Record::PathWatch& path : record.path_watches) {
        if (!watch_in_use(path.watch, &record))
            watch_.remove(path.watch);
    }
    for (const EntryWatch& entry : record.entry_watches) {
        if (!watch_in_use(entry.watch, &record))
            watch_.remove(entry.watch);
    }
    records_.erase(records_.begin() + static_cast<ptrdiff_t>(index));
}

void DirectoryChanges::forget()
{
    // Goes through drop so that the watches are released too. last_generation_ is kept, so numbers
    // given out before are not used again.
    while (!records_.empty())
        drop(records_.size() - 1);
}
