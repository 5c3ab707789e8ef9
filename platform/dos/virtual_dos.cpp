#include "platform/dos/virtual_dos.h"

#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_free_space.h"
#include "platform/dos/dos_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t drive_c = 2;
constexpr uint8_t last_drive = 26; // what select disk answers: LASTDRIVE=Z
constexpr uint8_t settable_attributes =
    DosAttribute::read_only | DosAttribute::hidden | DosAttribute::system | DosAttribute::archive;
constexpr size_t drive_prefix_length = 3; // "X:\"

// The directory as an absolute host path without a trailing separator.
std::string absolute_directory(const std::string& directory)
{
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved))
        return resolved;
    std::string path = directory;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            path = host_path_join(here, path);
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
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

int stat_host(const std::string& path, struct stat& status)
{
    if (::stat(path.c_str(), &status) != 0)
        return errno;
    return 0;
}

bool owner_may_write(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

FoundEntry found_entry(const std::string& name, uint8_t attributes, const struct stat& status)
{
    FoundEntry entry;
    entry.name = name;
    entry.attributes = attributes;
    entry.stamp = dos_stamp_from_host(status.st_mtime);
    entry.size = dos_size_of(status);
    return entry;
}

} // namespace

VirtualDos::VirtualDos(VirtualDosSettings settings)
    : settings_(std::move(settings)), keyboard_(settings_.input_fd), handles_(settings_.max_open_files)
{
    drives_[drive_c].host_root.assign(1, '/'); // the host root
    for (const auto& [letter, directory] : settings_.mounts) {
        uint8_t upper = static_cast<uint8_t>(letter) & ~0x20;
        if (upper < 'A' || upper > 'Z')
            continue;
        drives_[upper - 'A'] = {absolute_directory(directory), {}}; // a mounted drive starts at its root
    }
}

VirtualDos::~VirtualDos()
{
    if (ctrl_break_ == CtrlBreak::off)
        terminal_restore();
}

DosError VirtualDos::start()
{
    current_drive_ = drive_c;
    drives_[drive_c].directory.clear();
    char* here = ::getcwd(nullptr, 0);
    if (!here)
        return dos_error_from_errno(errno, DosError::path_not_found);
    std::string host_directory = here;
    std::free(here);

    // A mounted drive that holds the host's current directory is where the
    // process starts: whoever mounts the directory they stand in expects to
    // be served from it, whatever the names on its way from the root. The
    // deepest such mount wins.
    int start_drive = -1;
    size_t start_root_length = 0;
    for (uint8_t letter = 0; letter < dos_drive_count; ++letter) {
        const std::string& root = drives_[letter].host_root;
        std::vector<std::string> names;
        if (letter == drive_c || root.empty() || !names_below(root, host_directory, names))
            continue;
        if (start_drive < 0 || root.size() > start_root_length) {
            start_drive = letter;
            start_root_length = root.size();
        }
    }
    if (start_drive >= 0 && start_on(static_cast<uint8_t>(start_drive), host_directory) == DosError::none) {
        current_drive_ = static_cast<uint8_t>(start_drive);
        return DosError::none;
    }
    return start_on(drive_c, host_directory);
}

DosError VirtualDos::start_on(uint8_t letter, const std::string& host_directory)
{
    DosDrive& drive = drives_[letter];
    std::vector<std::string> names;
    if (!names_below(drive.host_root, host_directory, names))
        return DosError::none; // a mounted C: elsewhere: its root, as for any mounted drive

    // Every name on the way must be one that DOS reaches: visible (8.3 in
    // code page 932) and not hidden behind an earlier host name.
    std::string walked = drive.host_root;
    for (const std::string& name : names) {
        std::vector<VisibleEntry> listing;
        if (!list_visible_entries(walked, listing))
            return DosError::path_not_found;
        bool reachable = false;
        for (const VisibleEntry& entry : listing)
            reachable = reachable || (entry.directory && entry.host_name == name);
        if (!reachable)
            return DosError::path_not_found;
        walked = host_path_join(walked, name);
    }
    std::string text;
    if (!dos_directory_text(names, text) || drive_prefix_length + text.size() > dos_path_limit)
        return DosError::path_not_found;
    drive.directory = std::move(names);
    return DosError::none;
}

DosError VirtualDos::resolve(const char* path, PathTarget target, DosLocation& location) const
{
    DosError error = resolve_dos_path(drives_, current_drive_, path, target, location);
    if (error == DosError::none && !within_confinement(location))
        return DosError::path_not_found; // outside the served directories: as if it were not there
    return error;
}

DosError VirtualDos::confine_to(const std::vector<std::string>& dos_directories)
{
    std::vector<std::string> roots;
    for (const std::string& directory : dos_directories) {
        DosLocation location;
        if (DosError error = resolve(directory.c_str(), PathTarget::directory, location); error != DosError::none)
            return error;
        char real[PATH_MAX];
        if (!::realpath(location.host_directory.c_str(), real))
            return dos_error_from_errno(errno, DosError::path_not_found);
        roots.push_back(real);
    }
    confinement_ = std::move(roots);
    return DosError::none;
}

bool VirtualDos::within_confinement(const DosLocation& location) const
{
    if (confinement_.empty())
        return true;
    // The real path, with every symbolic link on the way followed: the
    // directory, and the entry a name reaches when it is there (a link in
    // the directory may point anywhere).
    std::string host_path = location.host_directory;
    if (location.existing)
        host_path = host_path_join(host_path, location.existing->host_name);
    char real[PATH_MAX];
    if (!::realpath(host_path.c_str(), real))
        return false;
    std::string resolved = real;
    for (const std::string& root : confinement_) {
        if (resolved == root || root == "/" ||
            (resolved.compare(0, root.size(), root) == 0 && resolved[root.size()] == '/'))
            return true;
    }
    return false;
}

uint8_t VirtualDos::select_disk(uint8_t drive)
{
    if (drive < dos_drive_count && !drives_[drive].host_root.empty())
        current_drive_ = drive;
    return last_drive;
}

uint8_t VirtualDos::current_disk() { return current_drive_; }

DosError VirtualDos::current_directory(uint8_t drive, char (&out)[dos_directory_capacity])
{
    out[0] = '\0';
    uint8_t number = drive == 0 ? current_drive_ : static_cast<uint8_t>(drive - 1);
    if (number >= dos_drive_count || drives_[number].host_root.empty())
        return DosError::invalid_drive;
    std::string text;
    if (!dos_directory_text(drives_[number].directory, text) || text.size() >= dos_directory_capacity)
        return DosError::path_not_found;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return DosError::none;
}

DosError VirtualDos::change_directory(const char* path)
{
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::directory, location); error != DosError::none)
        return error;
    std::string text;
    if (!dos_directory_text(location.directory, text) || drive_prefix_length + text.size() > dos_path_limit)
        return DosError::path_not_found; // a current directory must fit in a DOS path
    drives_[location.drive].directory = std::move(location.directory);
    return DosError::none;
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
    std::vector<VisibleEntry> listing;
    if (!list_visible_entries(location.host_directory, listing))
        return dos_error_from_errno(errno, DosError::path_not_found);

    const uint8_t excluded =
        static_cast<uint8_t>((DosAttribute::hidden | DosAttribute::system | DosAttribute::directory) & ~attributes);
    std::vector<FoundEntry> found;
    const DosDrive& drive = drives_[location.drive];
    if (!location.directory.empty() && (attributes & DosAttribute::directory)) {
        std::vector<std::string> parent = location.directory;
        parent.pop_back();
        const std::pair<const char*, std::string> dot_entries[] = {
            {".", location.host_directory},
            {"..", host_directory_path(drive, parent)},
        };
        for (const auto& [name, host_path] : dot_entries) {
            struct stat status {};
            if (!packed_matches(location.packed, pack_short_name(name)))
                continue; // the pattern asks for other names
            if (stat_host(host_path, status) != 0)
                continue;
            found.push_back(found_entry(name, DosAttribute::directory, status));
        }
    }
    for (const VisibleEntry& entry : listing) {
        if (!packed_matches(location.packed, entry.packed))
            continue; // the pattern asks for other names
        std::string host_path = host_path_join(location.host_directory, entry.host_name);
        struct stat status {};
        if (stat_host(host_path, status) != 0)
            continue; // gone since the directory was read
        uint8_t entry_attributes = dos_attributes_of(host_path, status);
        if (entry_attributes & excluded)
            continue; // hidden, system and directory entries only when their bit is asked for
        found.push_back(found_entry(entry.dos_name, entry_attributes, status));
    }
    if (found.empty())
        return DosError::no_more_files;
    searches_.begin(std::move(found), record);
    return DosError::none;
}

DosError VirtualDos::find_next(FindRecord& record)
{
    return searches_.next(record) ? DosError::none : DosError::no_more_files;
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
    bool read_only = (wanted & DosAttribute::read_only) != 0;

    int fd = -1;
    if (location.existing) {
        if (location.existing->directory)
            return {DosError::access_denied, 0};
        std::string host_path = host_path_join(location.host_directory, location.existing->host_name);
        struct stat status {};
        if (int error = stat_host(host_path, status); error != 0)
            return {dos_error_from_errno(error), 0};
        if (!owner_may_write(status))
            return {DosError::access_denied, 0}; // DOS refuses to create over a read-only file
        // The attributes first: a request that cannot be kept leaves the file as it was.
        if (int error = store_hidden_system_archive(host_path, status, wanted); error != 0)
            return {dos_error_from_errno(error), 0};
        fd = ::open(host_path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return {dos_error_from_errno(errno), 0};
        if (read_only) {
            if (int error = store_read_only(host_path, status, true); error != 0) {
                ::close(fd);
                return {dos_error_from_errno(error), 0};
            }
        }
    } else {
        std::string host_name;
        if (!dos_name_to_host(location.last, host_name))
            return {DosError::path_not_found, 0};
        std::string host_path = host_path_join(location.host_directory, host_name);
        // The umask applies as to any new host file; read-only takes the write bits away.
        fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, read_only ? 0444 : 0666);
        if (fd < 0) {
            // An entry DOS cannot see (a device, a pipe) already has the name.
            return {errno == EEXIST ? DosError::access_denied : dos_error_from_errno(errno), 0};
        }
        struct stat status {};
        int error = ::fstat(fd, &status) != 0 ? errno : store_hidden_system_archive(host_path, status, wanted);
        if (error != 0) {
            ::close(fd);
            ::unlink(host_path.c_str());
            return {dos_error_from_errno(error), 0};
        }
    }
    return {DosError::none, handles_.add({fd, 2})};
}

DosResult<uint16_t> VirtualDos::open(const char* path, uint8_t access)
{
    if (access > 2)
        return {DosError::invalid_access, 0};
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::name, location); error != DosError::none)
        return {error, 0};
    if (!location.existing)
        return {DosError::file_not_found, 0};
    if (location.existing->directory)
        return {DosError::access_denied, 0};
    if (handles_.full())
        return {DosError::too_many_open_files, 0};
    std::string host_path = host_path_join(location.host_directory, location.existing->host_name);
    struct stat status {};
    if (int error = stat_host(host_path, status); error != 0)
        return {dos_error_from_errno(error), 0};
    if (access != 0 && !owner_may_write(status))
        return {DosError::access_denied, 0}; // DOS refuses to open a read-only file for writing
    static constexpr int host_access[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = ::open(host_path.c_str(), host_access[access] | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {dos_error_from_errno(errno), 0};
    return {DosError::none, handles_.add({fd, access})};
}

DosError VirtualDos::close(uint16_t handle)
{
    OpenFile file = handles_.release(handle);
    if (file.fd < 0)
        return DosError::invalid_handle;
    // DOS close commits the file; only a handle that could write has anything to commit.
    int sync_error = 0;
    if (file.access != 0 && ::fsync(file.fd) != 0 && errno != EINVAL && errno != EROFS)
        sync_error = errno;
    int close_error = ::close(file.fd) != 0 && errno != EINTR ? errno : 0;
    if (sync_error != 0)
        return dos_error_from_errno(sync_error, DosError::write_fault);
    return dos_error_from_errno(close_error, DosError::write_fault);
}

DosResult<uint16_t> VirtualDos::read(uint16_t handle, void* buffer, uint16_t count)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return {DosError::invalid_handle, 0};
    if (file->access == 1)
        return {DosError::access_denied, 0}; // opened for writing only
    ssize_t got;
    do {
        got = ::read(file->fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return {dos_error_from_errno(errno, DosError::read_fault), 0};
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
        off_t position = ::lseek(file->fd, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(file->fd, position) != 0)
            return {dos_error_from_errno(errno, DosError::write_fault), 0};
        return {DosError::none, 0};
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t written = ::write(file->fd, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
            break; // a full disk: DOS answers the bytes it wrote, perhaps none
        if (done > 0)
            break; // what went through counts; the error shows at the next write
        return {dos_error_from_errno(errno, DosError::write_fault), 0};
    }
    return {DosError::none, static_cast<uint16_t>(done)};
}

DosResult<uint32_t> VirtualDos::move_file_pointer(uint16_t handle, uint8_t origin, int32_t offset)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return {DosError::invalid_handle, 0};
    int64_t base = 0;
    if (origin == 1) {
        off_t position = ::lseek(file->fd, 0, SEEK_CUR);
        if (position < 0)
            return {dos_error_from_errno(errno), 0};
        base = position;
    } else if (origin == 2) {
        struct stat status {};
        if (::fstat(file->fd, &status) != 0)
            return {dos_error_from_errno(errno), 0};
        base = status.st_size;
    } else if (origin != 0) {
        return {DosError::invalid_function, 0};
    }
    int64_t target = base + offset;
    if (target < 0 || target > int64_t{0xFFFFFFFF})
        return {DosError::invalid_function, 0}; // before the start, or beyond what 32 bits can say
    if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return {dos_error_from_errno(errno), 0};
    return {DosError::none, static_cast<uint32_t>(target)};
}

DosError VirtualDos::set_file_date_time(uint16_t handle, uint16_t time, uint16_t date)
{
    const OpenFile* file = handles_.find(handle);
    if (!file)
        return DosError::invalid_handle;
    time_t host_time = host_time_from_dos({time, date});
    const timespec times[2] = {{0, UTIME_OMIT}, {host_time, 0}};
    if (::futimens(file->fd, times) != 0)
        return dos_error_from_errno(errno);
    return DosError::none;
}

DosError VirtualDos::set_attributes(const char* path, uint16_t attributes)
{
    if (attributes & ~uint16_t{settable_attributes})
        return DosError::access_denied; // the volume and directory bits are not DOS's to set
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::name, location); error != DosError::none)
        return error;
    if (!location.existing)
        return DosError::file_not_found;
    std::string host_path = host_path_join(location.host_directory, location.existing->host_name);
    struct stat status {};
    if (int error = stat_host(host_path, status); error != 0)
        return dos_error_from_errno(error);
    uint8_t wanted = static_cast<uint8_t>(attributes);
    if (int error = store_hidden_system_archive(host_path, status, wanted); error != 0)
        return dos_error_from_errno(error);
    if (int error = store_read_only(host_path, status, (wanted & DosAttribute::read_only) != 0); error != 0)
        return dos_error_from_errno(error);
    return DosError::none;
}

DosError VirtualDos::rename(const char* old_path, const char* new_path)
{
    DosLocation from;
    if (DosError error = resolve(old_path, PathTarget::name, from); error != DosError::none)
        return error;
    if (!from.existing)
        return DosError::file_not_found;
    DosLocation to;
    if (DosError error = resolve(new_path, PathTarget::name, to); error != DosError::none)
        return error;
    if (from.drive != to.drive)
        return DosError::not_same_device;
    std::string from_host = host_path_join(from.host_directory, from.existing->host_name);
    if (to.existing) {
        bool itself = to.host_directory == from.host_directory && to.existing->host_name == from.existing->host_name;
        if (!itself)
            return DosError::file_exists; // DOS never replaces a file by renaming
    }
    std::string host_name;
    if (!dos_name_to_host(to.last, host_name))
        return DosError::path_not_found;
    std::string to_host = host_path_join(to.host_directory, host_name);
    if (to_host == from_host)
        return DosError::none;
    if (::renameat2(AT_FDCWD, from_host.c_str(), AT_FDCWD, to_host.c_str(), RENAME_NOREPLACE) == 0)
        return DosError::none;
    if (errno != EINVAL)
        return dos_error_from_errno(errno);
    // A file system without the no-replace rename: look first, then rename.
    struct stat status {};
    if (::lstat(to_host.c_str(), &status) == 0)
        return DosError::file_exists;
    if (::rename(from_host.c_str(), to_host.c_str()) != 0)
        return dos_error_from_errno(errno);
    return DosError::none;
}

DosError VirtualDos::remove(const char* path)
{
    DosLocation location;
    if (DosError error = resolve(path, PathTarget::name, location); error != DosError::none)
        return error;
    if (!location.existing)
        return DosError::file_not_found;
    if (location.existing->directory)
        return DosError::access_denied; // delete removes files only
    std::string host_path = host_path_join(location.host_directory, location.existing->host_name);
    struct stat status {};
    if (int error = stat_host(host_path, status); error != 0)
        return dos_error_from_errno(error);
    if (!owner_may_write(status))
        return DosError::access_denied; // DOS refuses to delete a read-only file
    if (::unlink(host_path.c_str()) != 0)
        return dos_error_from_errno(errno);
    return DosError::none;
}

FreeSpace VirtualDos::free_space(uint8_t drive)
{
    uint8_t number = drive == 0 ? current_drive_ : static_cast<uint8_t>(drive - 1);
    if (number >= dos_drive_count || drives_[number].host_root.empty())
        return {}; // AX FFFFh: no such drive
    struct statvfs host {};
    if (::statvfs(drives_[number].host_root.c_str(), &host) != 0)
        return {};
    uint64_t unit = host.f_frsize ? host.f_frsize : host.f_bsize;
    return dos_free_space_from_bytes(uint64_t{host.f_blocks} * unit, uint64_t{host.f_bavail} * unit);
}
