#include "platform/dos/virtual_dos.h"

#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_free_space.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint8_t drive_c = 2;
constexpr uint8_t drive_d = 3;
constexpr uint8_t last_drive = 26; // what select disk answers: LASTDRIVE=Z
constexpr uint8_t settable_attributes =
    DosAttribute::read_only | DosAttribute::hidden | DosAttribute::system | DosAttribute::archive;
constexpr size_t drive_prefix_length = 3; // "X:\"

// The directory as an absolute host path without links or a trailing
// separator; empty when there is none.
std::string real_directory(const std::string& directory)
{
    std::string real;
    if (real_directory_path(directory.c_str(), real) != 0)
        return {};
    return real;
}

// The names of `path` below `root`; false when it does not lie below it.
bool names_below(const std::string& root, const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    std::string rest;
    if (root == "/")
        rest = path;
    else if (path == root)
        return true;
    else if (path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/')
        rest = path.substr(root.size());
    else
        return false;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start)
            names.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// The drive whose root holds `host_directory` most closely, and the names
// below that root; -1 when none does. A mounted drive that holds the
// directory is where it lies: whoever mounts a directory expects to be
// served from it, whatever the names on its way from the root. The deepest
// such mount wins.
int drive_holding(const DosDrives& drives, const std::string& host_directory, std::vector<std::string>& names)
{
    int found = -1;
    for (uint8_t drive = 0; drive < dos_drive_count; ++drive) {
        const std::string& root = drives[drive].host_root;
        std::vector<std::string> below;
        if (root.empty() || !names_below(root, host_directory, below))
            continue;
        if (found < 0 || below.size() < names.size()) {
            found = drive;
            names = std::move(below);
        }
    }
    return found;
}

ServedDirectory served_directory(uint8_t drive, PathSteps steps, int fd, const std::string& fallback_path)
{
    ServedDirectory served;
    served.drive = drive;
    served.steps = std::move(steps);
    served.fd.reset(fd);
    served.real_path = fd >= 0 ? kernel_path_of(fd) : std::string();
    if (served.real_path.empty())
        served.real_path = fallback_path;
    return served;
}

// Forgets every listing of `listings` but those of the `served` directories.
void keep_listings_of(const std::vector<ServedDirectory>& served, ListingCache& listings)
{
    std::vector<EntryStatus> kept;
    for (const ServedDirectory& directory : served) {
        EntryStatus status;
        if (directory.fd.valid() && status_of(directory.fd.get(), status) == 0)
            kept.push_back(status);
    }
    listings.keep_only(kept);
}

bool owner_may_write(const EntryStatus& status) { return (status.permissions & owner_write_permission) != 0; }

FoundEntry found_entry(const std::string& name, uint8_t attributes, const EntryStatus& status)
{
    FoundEntry entry;
    entry.name = name;
    entry.attributes = attributes;
    entry.stamp = dos_stamp_from_host(status.modified.seconds);
    entry.size = dos_size_of(status);
    return entry;
}

// "." and ".." of the directory a find lists (`directory_fd`, below a
// drive's root), those of them that the pattern asks for. ".." of a served
// directory lies outside it: it shows the served directory's own date
// rather than anything of the world above.
std::vector<FoundEntry> dot_entries(const DosLocation& location, int directory_fd, ResolveBy resolve_by)
{
    size_t last_separator = location.relative.rfind('/');
    std::string parent = location.relative.substr(0, last_separator == std::string::npos ? 0 : last_separator);
    const std::pair<const char*, std::string> names[] = {
        {".", location.relative},
        {"..", location.relative.empty() ? location.relative : parent},
    };
    std::vector<FoundEntry> found;
    for (const auto& [name, relative] : names) {
        if (!packed_matches(location.packed, pack_short_name(name)))
            continue; // the pattern asks for other names
        EntryStatus status;
        if (relative == location.relative) {
            if (status_of(directory_fd, status) != 0)
                continue;
        } else {
            UniqueFd directory(
                open_beneath(location.served->beneath(), relative, host_open::name_only_directory, 0, resolve_by));
            if (!directory.valid() || status_of(directory.get(), status) != 0)
                continue;
        }
        found.push_back(found_entry(name, DosAttribute::directory, status));
    }
    return found;
}

// Commits a change of the directory itself (a name made, renamed or gone),
// as DOS has written the directory sector when its call returns: 0 or -errno.
int commit_directory(int directory_fd)
{
    int error = commit_to_storage(directory_fd);
    return error == -EINVAL || error == -EROFS ? 0 : error;
}

// Stores all of `attributes` through `target`, a descriptor or a path that
// reaches the entry: hidden, system and archive first, then read-only.
// 0 or -errno.
template <typename Target>
int store_attributes(const Target& target, const EntryStatus& status, uint8_t attributes)
{
    if (int error = store_hidden_system_archive(target, status, attributes); error != 0)
        return error;
    return store_read_only(target, status, (attributes & DosAttribute::read_only) != 0);
}

// Renames `from_name` in `from_directory` to `to_name` in `to_directory`
// unless an entry has that name already (-EEXIST): 0 or -errno.
int rename_no_replace(int from_directory, const char* from_name, int to_directory, const char* to_name)
{
    int renamed = rename_without_replace(from_directory, from_name, to_directory, to_name);
    if (renamed != -EINVAL)
        return renamed;
    // A file system without the no-replace rename: look first, then rename.
    EntryStatus status;
    if (status_at(to_directory, to_name, status) == 0)
        return -EEXIST;
    return rename_at(from_directory, from_name, to_directory, to_name);
}

// A descriptor opened without blocking (a FIFO swapped in for a file must
// not hold the server) goes back to blocking reads and writes once it is
// known to be a regular file.
void clear_nonblocking(int fd)
{
    static_cast<void>(set_blocking(fd)); // a regular file's reads and writes do not wait anyway
}

} // namespace

VirtualDos::VirtualDos(VirtualDosSettings settings)
    : settings_(std::move(settings)), keyboard_(settings_.input_fd), handles_(settings_.max_open_files)
{
    tree_.rules.dot_files = settings_.dot_files;
    tree_.rules.resolve_by = settings_.resolve_by;
    tree_.drives[drive_c].host_root.assign(1, '/'); // the host root
    for (const auto& [letter, directory] : settings_.mounts) {
        uint8_t upper = static_cast<uint8_t>(letter) & ~0x20;
        if (upper < 'A' || upper > 'Z')
            continue;
        std::string root = real_directory(directory);
        // A mount of a directory that is not there serves nothing, but the drive exists.
        tree_.drives[upper - 'A'] = {root.empty() ? directory : root, {}}; // a mounted drive starts at its root
        if (upper == 'C')
            host_root_mounted_ = true;
    }
    for (uint8_t letter = 0; letter < dos_drive_count; ++letter) {
        if (!tree_.drives[letter].host_root.empty())
            serve_drive_root(letter);
    }
    searches_.on_shown([this](const SearchSource& source, std::string_view host_name, const FoundEntry& found) {
        changes_.note_entry(source.listing->status(), source.directory.get(), host_name, found.host_status,
                            found.indirect);
    });
}

VirtualDos::~VirtualDos()
{
    if (ctrl_break_ == CtrlBreak::off)
        terminal_restore();
}

void VirtualDos::serve_drive_root(uint8_t letter)
{
    // Until the server is confined every drive is served beneath the host's
    // root, as the whole host is.
    const std::string& root = tree_.drives[letter].host_root;
    int fd = open_path("/", host_open::name_only_directory);
    ServedDirectory served = served_directory(letter, {}, fd, "/");
    served.prefix = root.size() > 1 && root[0] == '/' ? root.substr(1) : std::string();
    if (root[0] != '/')
        served.fd.reset(); // a mount of a directory that is not there serves nothing
    tree_.served.push_back(std::move(served));
}

bool VirtualDos::locate_host_directory(const std::string& host_directory, uint8_t& letter, PathSteps& steps) const
{
    std::vector<std::string> names;
    int found = drive_holding(tree_.drives, host_directory, names);
    if (found < 0)
        return false;
    letter = static_cast<uint8_t>(found);
    return steps_of_names(letter, names, steps);
}

bool VirtualDos::steps_of_names(uint8_t letter, const std::vector<std::string>& names, PathSteps& steps) const
{
    // Each name as the listing of its parent shows it: its 8.3 name or alias.
    steps.clear();
    for (const ServedDirectory& served : tree_.served) {
        if (served.drive != letter || !served.steps.empty())
            continue;
        std::string relative = served.prefix;
        for (const std::string& name : names) {
            OpenedListing opened;
            if (tree_.listings.get(served.beneath(), relative, tree_.rules, opened) != 0)
                return false;
            std::optional<size_t> found = opened.listing->find_host_name(name);
            if (!found || !opened.listing->directory(*found))
                return false; // a name DOS cannot reach (a dot directory)
            steps.push_back({name, opened.listing->entry(*found).directory_name()});
            relative = join_relative(relative, name);
        }
        return drive_prefix_length + dos_directory_text(steps).size() <= dos_path_limit;
    }
    return false;
}

uint8_t VirtualDos::drive_of_its_own(const std::string& host_directory)
{
    for (uint8_t letter = drive_d; letter < dos_drive_count; ++letter) {
        if (tree_.drives[letter].host_root == host_directory)
            return letter;
    }
    for (uint8_t letter = drive_d; letter < dos_drive_count; ++letter) {
        if (tree_.drives[letter].host_root.empty()) {
            tree_.drives[letter] = {host_directory, {}};
            serve_drive_root(letter);
            return letter;
        }
    }
    return dos_drive_count;
}

DosError VirtualDos::start()
{
    current_drive_ = drive_c;
    tree_.drives[drive_c].directory.clear();
    tree_.drives[drive_c].directory_inode = 0;
    std::string host_directory;
    if (int error = process_directory(host_directory); error != 0)
        return dos_error_from_errno(-error, DosError::path_not_found);

    uint8_t letter = drive_c;
    PathSteps steps;
    if (!locate_host_directory(host_directory, letter, steps)) {
        steps.clear();
        // With C: mounted elsewhere no drive holds the host's directory:
        // C:'s root is where the process starts, as on any mounted drive.
        std::vector<std::string> names;
        bool held = drive_holding(tree_.drives, host_directory, names) >= 0;
        letter = held || !host_root_mounted_ ? drive_of_its_own(host_directory) : drive_c;
        if (letter == dos_drive_count)
            return DosError::path_not_found;
    }
    tree_.drives[letter].directory = std::move(steps);
    tree_.drives[letter].directory_inode = 0; // known once a change of directory checks it
    current_drive_ = letter;
    return DosError::none;
}

std::string VirtualDos::dos_path_of(const std::string& host_directory)
{
    std::string real = real_directory(host_directory);
    if (real.empty())
        return {};
    uint8_t letter = drive_c;
    PathSteps steps;
    if (!locate_host_directory(real, letter, steps)) {
        letter = drive_of_its_own(real);
        if (letter == dos_drive_count)
            return {};
        steps.clear();
    }
    std::string path = {static_cast<char>('A' + letter), ':', '\\'};
    return path + dos_directory_text(steps);
}

bool VirtualDos::directory_exists(const char* dos_path)
{
    DosLocation location;
    ReachedEntry directory;
    return resolve(dos_path, PathTarget::directory, location) == DosError::none &&
           open_reachable(location, LocationPart::directory, host_open::name_only_directory, directory) ==
               DosError::none;
}

void VirtualDos::reopen_removed_roots()
{
    for (ServedDirectory& served : tree_.served) {
        EntryStatus status;
        if (!served.steps.empty() || !served.prefix.empty() ||
            (served.fd.valid() && status_of(served.fd.get(), status) == 0 && status.links > 0))
            continue;
        const std::string& root = tree_.drives[served.drive].host_root;
        int fd = open_path(root.c_str(), host_open::name_only_directory | host_open::no_follow);
        if (fd < 0)
            continue;
        // A read-only root made again is as read-only as the one it replaces.
        if (served.fd.valid() && read_only_.is_root(served.fd.get()))
            read_only_.add(UniqueFd(duplicate_descriptor(fd)));
        served = served_directory(served.drive, {}, fd, root);
    }
}

DosError VirtualDos::resolve(const char* path, PathTarget target, DosLocation& location)
{
    reopen_removed_roots();
    DosError error = resolve_dos_path(tree_, current_drive_, path, target, location);
    if (error == DosError::none && target == PathTarget::name && settings_.record_activity) {
        std::string host_name;
        if (location.existing)
            host_name = location.existing->host_name;
        else if (!dos_name_to_host(location.last, host_name))
            host_name.clear();
        if (activity_.names.empty() || activity_.names.back().dos_path != path)
            activity_.names.push_back({path, std::move(host_name)});
    }
    return error;
}

DosError VirtualDos::resolve_existing(const char* path, DosLocation& location)
{
    if (DosError error = resolve(path, PathTarget::name, location); error != DosError::none)
        return error;
    return location.existing ? DosError::none : DosError::file_not_found;
}

int VirtualDos::open_location(const DosLocation& location, LocationPart part, int flags) const
{
    if (!location.served)
        return -ENOENT;
    std::string relative = part == LocationPart::entry ? location.existing_relative() : location.relative;
    return open_beneath(location.served->beneath(), relative, flags, 0, tree_.rules.resolve_by);
}

DosError VirtualDos::open_reachable(const DosLocation& location, LocationPart part, int flags,
                                    ReachedEntry& reached) const
{
    int fd = open_location(location, part, flags);
    if (fd < 0)
        return dos_error_from_errno(-fd);
    reached.fd.reset(fd);
    if (int error = check_reachable(reached.fd.get(), reached.status); error != 0)
        return dos_error_from_errno(-error);
    return DosError::none;
}

DosError VirtualDos::open_existing_file(const DosLocation& location, int flags, ReachedEntry& reached) const
{
    if (DosError error = open_reachable(location, LocationPart::entry, flags, reached); error != DosError::none)
        return error;
    // A directory swapped in for the file since the listing was read is refused.
    return reached.status.is_file() ? DosError::none : DosError::access_denied;
}

DosError VirtualDos::open_containing_directory(const DosLocation& location, UniqueFd& directory) const
{
    int fd = open_location(location, LocationPart::directory, host_open::read | host_open::directory);
    if (fd < 0)
        return dos_error_from_errno(-fd);
    directory.reset(fd);
    return DosError::none;
}

bool VirtualDos::file_in_read_only_tree(const DosLocation& location, int file_fd) const
{
    if (read_only_.empty())
        return false;
    std::string name;
    UniqueFd holder(open_holder_beneath(location.served->beneath(), location.existing_relative(), name));
    EntryStatus opened;
    EntryStatus named;
    if (!holder.valid() || status_of(file_fd, opened) != 0 || status_at(holder.get(), name.c_str(), named) != 0 ||
        !same_entry(opened, named))
        return true; // the entry changed on the host meanwhile: it cannot be told, so nothing changes
    return read_only_.protects(holder.get());
}

DosError VirtualDos::open_directory(const std::string& dos_directory, DosLocation& location, UniqueFd& directory)
{
    if (DosError error = resolve(dos_directory.c_str(), PathTarget::directory, location); error != DosError::none)
        return error;
    int fd = open_location(location, LocationPart::directory, host_open::name_only_directory);
    if (fd < 0)
        return dos_error_from_errno(-fd, DosError::path_not_found);
    directory.reset(fd);
    return DosError::none;
}

DosError VirtualDos::protect(const std::vector<std::string>& dos_directories)
{
    changes_.forget(); // what a path reaches changes
    for (const std::string& directory : dos_directories) {
        DosLocation location;
        UniqueFd fd;
        if (DosError error = open_directory(directory, location, fd); error != DosError::none)
            return error;
        read_only_.add(std::move(fd));
    }
    return DosError::none;
}

DosError VirtualDos::confine_to(const std::vector<std::string>& dos_directories)
{
    changes_.forget(); // what a path reaches changes
    std::vector<ServedDirectory> served;
    for (const std::string& directory : dos_directories) {
        DosLocation location;
        UniqueFd fd;
        if (DosError error = open_directory(directory, location, fd); error != DosError::none)
            return error;
        served.push_back(served_directory(location.drive, location.directory, fd.release(),
                                          host_directory_path(tree_.drives[location.drive], location.directory)));
    }
    add_mounted_roots(served);
    tree_.served = std::move(served);
    // The listings of the walk to the served directories are of no more use;
    // those of the served directories are the next rebuild's.
    keep_listings_of(tree_.served, tree_.listings);
    return DosError::none;
}

void VirtualDos::add_mounted_roots(std::vector<ServedDirectory>& served) const
{
    for (const ServedDirectory& root : tree_.served) {
        if (!root.steps.empty() || (root.drive == drive_c && !host_root_mounted_))
            continue;
        int fd = root.fd.valid() ? open_beneath(root.beneath(), root.prefix, host_open::name_only_directory, 0,
                                                tree_.rules.resolve_by)
                                 : -1;
        served.push_back(served_directory(root.drive, {}, fd, tree_.drives[root.drive].host_root));
    }
}

uint8_t VirtualDos::select_disk(uint8_t drive)
{
    if (drive < dos_drive_count && !tree_.drives[drive].host_root.empty())
        current_drive_ = drive;
    return last_drive;
}

uint8_t VirtualDos::current_disk() { return current_drive_; }

DosError VirtualDos::current_directory(uint8_t drive, char (&out)[dos_directory_capacity])
{
    out[0] = '\0';
    uint8_t number = drive == 0 ? current_drive_ : static_cast<uint8_t>(drive - 1);
    if (number >= dos_drive_count || tree_.drives[number].host_root.empty())
        return DosError::invalid_drive;
    std::string text = dos_directory_text(tree_.drives[number].directory);
    if (text.size() >= dos_directory_capacity)
        return DosError::path_not_found;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return DosError::none;
}

DosError VirtualDos::change_directory(const char* path)
{
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::directory, location); error != DosError::none)
        return error;
    if (drive_prefix_length + dos_directory_text(location.directory).size() > dos_path_limit)
        return DosError::path_not_found; // a current directory must fit in a DOS path
    ReachedEntry directory;
    if (open_reachable(location, LocationPart::directory, host_open::name_only_directory, directory) != DosError::none)
        return DosError::path_not_found;
    DosDrive& drive = tree_.drives[location.drive];
    drive.directory = std::move(location.directory);
    drive.directory_device = directory.status.device;
    drive.directory_inode = directory.status.inode;
    return DosError::none;
}

bool VirtualDos::directory_read_only(const char* path)
{
    DosLocation location;
    if (read_only_.empty() || resolve(path, PathTarget::directory, location) != DosError::none)
        return false;
    UniqueFd directory(open_location(location, LocationPart::directory, host_open::name_only_directory));
    return directory.valid() && read_only_.protects(directory.get());
}

uint8_t VirtualDos::get_ctrl_break() { return static_cast<uint8_t>(ctrl_break_); }

void VirtualDos::set_ctrl_break(uint8_t state)
{
    ctrl_break_ = state ? CtrlBreak::on : CtrlBreak::off;
    terminal_set_ctrl_break(settings_.input_fd, ctrl_break_);
}

bool VirtualDos::input_status() { return keyboard_.key_waiting(); }

uint8_t VirtualDos::console_input() { return keyboard_.take_key(); }

DosError VirtualDos::find_first(const char* pattern, uint8_t attributes, FindRecord& record)
{
    std::memset(record.bytes, 0, sizeof record.bytes);
    DosLocation location;
    if (DosError error = resolve(pattern, PathTarget::pattern, location); error != DosError::none)
        return error;
    if (attributes == DosAttribute::volume_label)
        return DosError::no_more_files; // the volume label alone was asked for, and there is none
    OpenedListing opened;
    if (int error = tree_.listings.get(location.served->beneath(), location.relative, tree_.rules, opened); error != 0)
        return dos_error_from_errno(-error, DosError::path_not_found);

    // The search outlives this call, so it holds its own descriptors: the
    // served directory's may be replaced meanwhile (confine_to, a root
    // made again).
    SearchSource source;
    source.listing = std::move(opened.listing);
    source.directory = std::move(opened.directory);
    int root_copy = duplicate_descriptor(location.served->fd.get());
    source.root.reset(root_copy);
    source.real_path = location.served->real_path;
    source.relative = location.relative;
    source.resolve_by = tree_.rules.resolve_by;
    source.pattern = location.packed;
    source.excluded =
        static_cast<uint8_t>((DosAttribute::hidden | DosAttribute::system | DosAttribute::directory) & ~attributes);
    if (root_copy < 0)
        return dos_error_from_errno(-root_copy, DosError::path_not_found);
    if (!location.directory.empty() && (attributes & DosAttribute::directory))
        source.dot_entries = dot_entries(location, source.directory.get(), tree_.rules.resolve_by);
    if (!searches_.begin(std::move(source), record))
        return DosError::no_more_files;
    return DosError::none;
}

DosError VirtualDos::find_next(FindRecord& record)
{
    auto reread = [this](SearchSource& source) {
        OpenedListing opened;
        if (tree_.listings.get({source.root.get(), source.real_path}, source.relative, tree_.rules, opened) != 0)
            return false;
        source.listing = std::move(opened.listing);
        source.directory = std::move(opened.directory);
        return true;
    };
    return searches_.next(record, reread) ? DosError::none : DosError::no_more_files;
}

DosResult<uint16_t> VirtualDos::create(const char* path, uint16_t attributes)
{
    if (attributes & (DosAttribute::volume_label | DosAttribute::directory))
        return {DosError::access_denied, 0}; // a volume label or a directory is not made by create
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::name, location); error != DosError::none)
        return {error, 0};
    if (handles_.full())
        return {DosError::too_many_open_files, 0};
    uint8_t wanted = static_cast<uint8_t>(attributes & settable_attributes);
    return location.existing ? create_over_existing(location, wanted) : create_new(location, wanted);
}

DosResult<uint16_t> VirtualDos::create_over_existing(const DosLocation& location, uint8_t attributes)
{
    if (location.existing->directory)
        return {DosError::access_denied, 0};
    ReachedEntry reached;
    if (DosError error = open_existing_file(location, host_open::read_write | host_open::nonblocking, reached);
        error != DosError::none)
        return {error, 0};
    UniqueFd& file = reached.fd;
    const EntryStatus& status = reached.status;
    if (!owner_may_write(status) || file_in_read_only_tree(location, file.get()))
        return {DosError::access_denied, 0}; // DOS refuses to create over a read-only file
    // The attributes first: a request that cannot be kept leaves the file as it was.
    if (int error = store_hidden_system_archive(file.get(), status, attributes); error != 0)
        return {dos_error_from_errno(-error), 0};
    if (int error = set_length(file.get(), 0); error != 0)
        return {dos_error_from_errno(-error), 0};
    if (attributes & DosAttribute::read_only) {
        if (int error = store_read_only(file.get(), status, true); error != 0)
            return {dos_error_from_errno(-error), 0};
    }
    clear_nonblocking(file.get());
    return {DosError::none, handles_.add({file.release(), 2})};
}

DosResult<uint16_t> VirtualDos::create_new(const DosLocation& location, uint8_t attributes)
{
    std::string host_name;
    if (!dos_name_to_host(location.last, host_name))
        return {DosError::path_not_found, 0};
    UniqueFd directory;
    if (DosError error = open_containing_directory(location, directory); error != DosError::none)
        return {error, 0};
    if (read_only_.protects(directory.get()))
        return {DosError::access_denied, 0}; // as on a write-protected disk
    // The umask applies as to any new host file; read-only takes the write bits away.
    bool read_only = (attributes & DosAttribute::read_only) != 0;
    constexpr int new_file = host_open::read_write | host_open::create | host_open::exclusive | host_open::no_follow;
    int made = open_at(directory.get(), host_name.c_str(), new_file, read_only ? 0444 : 0666);
    if (made < 0) {
        // An entry DOS cannot see (a device, a pipe, a dot file) already has the name.
        return {made == -EEXIST ? DosError::access_denied : dos_error_from_errno(-made), 0};
    }
    UniqueFd file(made);
    EntryStatus status;
    int error = status_of(file.get(), status);
    if (error == 0)
        error = store_hidden_system_archive(file.get(), status, attributes);
    if (error == 0)
        error = commit_directory(directory.get());
    if (error != 0) {
        file.reset();
        // No half-made file stays behind; a failure to remove it changes nothing told.
        static_cast<void>(remove_file_at(directory.get(), host_name.c_str()));
        return {dos_error_from_errno(-error), 0};
    }
    return {DosError::none, handles_.add({file.release(), 2})};
}

DosResult<uint16_t> VirtualDos::open(const char* path, uint8_t access)
{
    if (access > 2)
        return {DosError::invalid_access, 0};
    DosLocation location;
    if (DosError error = resolve_existing(path, location); error != DosError::none)
        return {error, 0};
    if (location.existing->directory)
        return {DosError::access_denied, 0};
    if (handles_.full())
        return {DosError::too_many_open_files, 0};
    static constexpr int host_access[] = {host_open::read, host_open::write, host_open::read_write};
    ReachedEntry reached;
    if (DosError error = open_existing_file(location, host_access[access] | host_open::nonblocking, reached);
        error != DosError::none)
        return {error, 0};
    UniqueFd& file = reached.fd;
    const EntryStatus& status = reached.status;
    if (access != 0 && !owner_may_write(status))
        return {DosError::access_denied, 0}; // DOS refuses to open a read-only file for writing
    bool in_read_only_tree = file_in_read_only_tree(location, file.get());
    if (access != 0 && in_read_only_tree)
        return {DosError::access_denied, 0}; // as for a read-only file
    clear_nonblocking(file.get());
    return {DosError::none, handles_.add({file.release(), access, in_read_only_tree})};
}

DosError VirtualDos::close(uint16_t handle)
{
    OpenFile file = handles_.release(handle);
    if (file.fd < 0)
        return DosError::invalid_handle;
    // DOS close commits the file; only a handle that could write has anything to commit.
    int sync_error = file.access != 0 ? commit_to_storage(file.fd) : 0;
    if (sync_error == -EINVAL || sync_error == -EROFS)
        sync_error = 0; // nothing that could be committed
    int close_error = close_descriptor(file.fd);
    return dos_error_from_errno(-(sync_error != 0 ? sync_error : close_error), DosError::write_fault);
}

DosResult<uint16_t> VirtualDos::read(uint16_t handle, void* buffer, uint16_t count)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return {DosError::invalid_handle, 0};
    if (file->access == 1)
        return {DosError::access_denied, 0}; // opened for writing only
    ssize_t got = read_some(file->fd, buffer, count);
    if (got < 0)
        return {dos_error_from_errno(static_cast<int>(-got), DosError::read_fault), 0};
    if (settings_.record_activity)
        activity_.bytes_read += static_cast<uint64_t>(got);
    return {DosError::none, static_cast<uint16_t>(got)};
}

DosResult<uint16_t> VirtualDos::write(uint16_t handle, const void* buffer, uint16_t count)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return {DosError::invalid_handle, 0};
    if (file->access == 0)
        return {DosError::access_denied, 0}; // opened for reading only
    if (count == 0) {
        // DOS: a write of no bytes sets the file's length to the current position.
        int64_t position = present_position(file->fd);
        int error = position < 0 ? static_cast<int>(position) : set_length(file->fd, position);
        return {dos_error_from_errno(-error, DosError::write_fault), 0};
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t written = write_some(file->fd, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        bool full = written == 0 || written == -ENOSPC || written == -EFBIG;
#ifdef EDQUOT // not in Windows' C library, where a full quota is a full disk
        full = full || written == -EDQUOT;
#endif
        if (full)
            break; // a full disk: DOS answers the bytes it wrote, perhaps none
        if (done > 0)
            break; // what went through counts; the error shows at the next write
        return {dos_error_from_errno(static_cast<int>(-written), DosError::write_fault), 0};
    }
    if (settings_.record_activity)
        activity_.bytes_written += done;
    return {DosError::none, static_cast<uint16_t>(done)};
}

DosResult<uint64_t> VirtualDos::move_file_pointer(uint16_t handle, uint8_t origin, int64_t offset)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return {DosError::invalid_handle, 0};
    int64_t base = 0;
    if (origin == 1) {
        int64_t position = present_position(file->fd);
        if (position < 0)
            return {dos_error_from_errno(static_cast<int>(-position)), 0};
        base = position;
    } else if (origin == 2) {
        EntryStatus status;
        if (int error = status_of(file->fd, status); error != 0)
            return {dos_error_from_errno(-error), 0};
        base = static_cast<int64_t>(status.size);
    } else if (origin != 0) {
        return {DosError::invalid_function, 0};
    }
    // From the start the offset is a position; from the current position or
    // the end it is a signed distance. Past 4 GiB the position stays exact.
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return {DosError::invalid_function, 0}; // before the start
    if (int64_t moved = move_position(file->fd, target); moved < 0)
        return {dos_error_from_errno(static_cast<int>(-moved)), 0};
    return {DosError::none, static_cast<uint64_t>(target)};
}

DosError VirtualDos::set_file_date_time(uint16_t handle, uint16_t time, uint16_t date)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return DosError::invalid_handle;
    if (file->in_read_only_tree)
        return DosError::access_denied;
    time_t host_time = host_time_from_dos({time, date});
    return dos_error_from_errno(-set_modified_time(file->fd, host_time));
}

DosError VirtualDos::set_attributes(const char* path, uint16_t attributes)
{
    if (attributes & ~uint16_t{settable_attributes})
        return DosError::access_denied; // the volume and directory bits are not DOS's to set
    DosLocation location;
    if (DosError error = resolve_existing(path, location); error != DosError::none)
        return error;
    ReachedEntry reached;
    if (DosError error = open_reachable(location, LocationPart::entry, host_open::name_only, reached);
        error != DosError::none)
        return error;
    const UniqueFd& entry = reached.fd;
    const EntryStatus& status = reached.status;
    if (status.is_directory() ? read_only_.protects(entry.get()) : file_in_read_only_tree(location, entry.get()))
        return DosError::access_denied;
    // What the descriptor holds is changed, never a name looked up again.
    // The entry, known now to be a file or a directory, is opened for
    // reading, which the calls on a descriptor need (where /proc is not
    // mounted, an O_PATH descriptor has no path to reach it by); an entry
    // its owner may not read goes through /proc as before.
    UniqueFd readable(open_location(location, LocationPart::entry, host_open::read | host_open::nonblocking));
    EntryStatus readable_status;
    bool same =
        readable.valid() && status_of(readable.get(), readable_status) == 0 && same_entry(readable_status, status);
    if (readable.valid() && !same)
        return DosError::file_not_found; // replaced between the two opens
    uint8_t wanted = static_cast<uint8_t>(attributes);
    return dos_error_from_errno(-(same ? store_attributes(readable.get(), status, wanted)
                                       : store_attributes(descriptor_path(entry.get()), status, wanted)));
}

bool VirtualDos::rename_changes_read_only_tree(int from_directory, const char* from_name, int to_directory) const
{
    if (read_only_.empty())
        return false;
    // Nothing leaves or enters a read-only tree, and a directory that holds
    // a read-only root stays where it is. The entry itself is renamed, not
    // what a link names.
    EntryStatus moved;
    return read_only_.protects(from_directory) || read_only_.protects(to_directory) ||
           status_at(from_directory, from_name, moved) != 0 ||
           (moved.is_directory() && read_only_.holds_root(moved));
}

DosError VirtualDos::rename(const char* old_path, const char* new_path)
{
    DosLocation from;
    if (DosError error = resolve_existing(old_path, from); error != DosError::none)
        return error;
    DosLocation to;
    if (DosError error = resolve(new_path, PathTarget::name, to); error != DosError::none)
        return error;
    if (from.drive != to.drive)
        return DosError::not_same_device;
    if (to.existing)
        return DosError::file_exists; // DOS never replaces a file by renaming, not even with itself
    std::string host_name;
    if (!dos_name_to_host(to.last, host_name))
        return DosError::path_not_found;
    UniqueFd from_directory;
    if (DosError error = open_containing_directory(from, from_directory); error != DosError::none)
        return error;
    UniqueFd to_directory;
    if (DosError error = open_containing_directory(to, to_directory); error != DosError::none)
        return error;
    const char* from_name = from.existing->host_name.c_str();
    if (rename_changes_read_only_tree(from_directory.get(), from_name, to_directory.get()))
        return DosError::access_denied;
    if (int error = rename_no_replace(from_directory.get(), from_name, to_directory.get(), host_name.c_str());
        error != 0)
        return dos_error_from_errno(-error);
    int error = commit_directory(to_directory.get());
    if (error == 0)
        error = commit_directory(from_directory.get());
    return dos_error_from_errno(-error, DosError::write_fault);
}

DosError VirtualDos::remove(const char* path)
{
    DosLocation location;
    if (DosError error = resolve_existing(path, location); error != DosError::none)
        return error;
    if (location.existing->directory)
        return DosError::access_denied; // delete removes files only
    ReachedEntry entry;
    if (DosError error = open_reachable(location, LocationPart::entry, host_open::name_only, entry);
        error != DosError::none)
        return error;
    if (!owner_may_write(entry.status))
        return DosError::access_denied; // DOS refuses to delete a read-only file
    UniqueFd directory;
    if (DosError error = open_containing_directory(location, directory); error != DosError::none)
        return error;
    if (read_only_.protects(directory.get()))
        return DosError::access_denied; // the name is removed from this directory, whatever it links to
    if (int error = remove_file_at(directory.get(), location.existing->host_name.c_str()); error != 0)
        return dos_error_from_errno(-error);
    return dos_error_from_errno(-commit_directory(directory.get()), DosError::write_fault);
}

FreeSpace VirtualDos::free_space(uint8_t drive)
{
    uint8_t number = drive == 0 ? current_drive_ : static_cast<uint8_t>(drive - 1);
    if (number >= dos_drive_count || tree_.drives[number].host_root.empty())
        return {}; // AX FFFFh: no such drive
    // The file system that holds the drive's present directory: a drive
    // served from a USB stick or a tmpfs below the root has its own.
    // A present directory removed or renamed meanwhile is no reason to know
    // nothing of the drive: the nearest directory above it that is still
    // there answers, as DOS answers for a drive whatever its directory.
    PathSteps steps = tree_.drives[number].directory;
    UniqueFd directory;
    for (;;) {
        std::string relative;
        const ServedDirectory* served = served_directory_of(tree_, number, steps, relative);
        if (!served)
            return {};
        directory.reset(
            open_beneath(served->beneath(), relative, host_open::name_only_directory, 0, tree_.rules.resolve_by));
        if (directory.valid() || steps.empty())
            break;
        steps.pop_back();
    }
    SpaceOnDisk space;
    if (!directory.valid() || space_of(directory.get(), space) != 0)
        return {};
    return dos_free_space_from_bytes(space.total, space.available);
}

uint64_t VirtualDos::directory_generation(const char* path)
{
    // A relative path would name another directory once the current one moves.
    if (!path || path[0] == '\0' || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return 0;
    return changes_.generation(path, [this, path](std::vector<DirectoryChanges::PathDirectory>& directories) {
        DosLocation location;
        return resolve(path, PathTarget::directory, location) == DosError::none &&
               open_path_directories(location, directories);
    });
}

bool VirtualDos::open_path_directories(const DosLocation& location,
                                       std::vector<DirectoryChanges::PathDirectory>& directories) const
{
    if (!location.served)
        return false;
    std::string_view relative = location.relative;
    std::vector<size_t> ends{0}; // the served directory itself, then each name below it
    for (size_t at = relative.find('/'); at != std::string_view::npos; at = relative.find('/', at + 1))
        ends.push_back(at);
    if (!relative.empty())
        ends.push_back(relative.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        int fd = open_beneath(location.served->beneath(), relative.substr(0, ends[i]), host_open::name_only_directory,
                              0, tree_.rules.resolve_by);
        if (fd < 0)
            return false;
        DirectoryChanges::PathDirectory directory{UniqueFd(fd), {}};
        // Above the directory, only the name the path goes on by counts;
        // its parent's own date shows as ".." where it is no drive's root.
        bool dot_dot = i + 2 == ends.size() && !location.directory.empty();
        if (i + 1 < ends.size() && !dot_dot) {
            size_t from = ends[i] == 0 ? 0 : ends[i] + 1;
            directory.only_name = relative.substr(from, ends[i + 1] - from);
        }
        directories.push_back(std::move(directory));
    }
    return true;
}
