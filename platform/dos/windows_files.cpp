// The virtual DOS's host calls through Windows's own (os_files.h).
//
// A descriptor is a C runtime descriptor (_open_osfhandle), the runtime's
// table from int to HANDLE, so that UniqueFd's close gives the handle
// back. Every entry below a directory is opened relative to that
// directory's handle (NtCreateFile with RootDirectory), never by a path
// joined again. Names are UTF-8 here and UTF-16 to Windows. A reparse
// point that names another place (a symbolic link, a junction, a mount
// point) is opened as itself and never followed by the walk: it is
// refused as a link that leaves (-EXDEV), whether or not it leads back
// inside. Status comes from the handle's information (the file id for
// the inode, the volume serial number for the device, the creation time
// for the birth time); read-only is the file's own read-only attribute,
// and the DOS attributes hidden, system and archive are its own Windows
// attributes, read and written through the extended-attribute calls
// under the name of user.DOSATTRIB, in its text form "0xNN".
#include "platform/dos/os_files.h"

#include "platform/host/windows_wide_text.h"

#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* dos_attrib_name = "user.DOSATTRIB";
constexpr DWORD dos_owned_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr int64_t unix_epoch_in_file_time = 116'444'736'000'000'000; // 1970-01-01 in 100 ns since 1601
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE; // as a POSIX host shares

// The errno that stands for a Windows error.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

int last_error() { return -errno_of(GetLastError()); }

// The errno of an NTSTATUS: the ones POSIX tells apart first, then
// Windows's own translation.
int errno_of_status(NTSTATUS status)
{
    switch (static_cast<uint32_t>(status)) {
    case 0xC00000BAu: // STATUS_FILE_IS_A_DIRECTORY
        return EISDIR;
    case 0xC0000103u: // STATUS_NOT_A_DIRECTORY
        return ENOTDIR;
    case 0xC0000035u: // STATUS_OBJECT_NAME_COLLISION
        return EEXIST;
    case 0xC0000034u: // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000003Au: // STATUS_OBJECT_PATH_NOT_FOUND
    case 0xC0000033u: // STATUS_OBJECT_NAME_INVALID
        return ENOENT;
    case 0xC0000121u: // STATUS_CANNOT_DELETE: read-only
        return EACCES;
    default:
        return errno_of(RtlNtStatusToDosError(status));
    }
}

// A path or a relative name as Windows writes it, "\" between its names:
// false where it is no UTF-8, and then names nothing (never a best fit
// that could name another entry).
bool windows_name(const char* name, std::wstring& text)
{
    if (!utf8_to_wide(name, text))
        return false;
    for (wchar_t& character : text) {
        if (character == L'/')
            character = L'\\';
    }
    return true;
}

// A Windows path or name in UTF-8: empty where it has no UTF-8 form (a lone surrogate).
std::string utf8_of(std::wstring_view text)
{
    std::string bytes;
    return wide_to_utf8(text, bytes) ? bytes : std::string();
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor for `handle`, which it then owns, or -errno.
int descriptor_of(HANDLE handle, int flags)
{
    static constexpr int access[] = {_O_RDONLY, _O_WRONLY, _O_RDWR, _O_RDWR};
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access[flags & host_open::access] | _O_BINARY |
                                                                     _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(handle);
    return fd >= 0 ? fd : -EMFILE;
}

HostTime host_time_of(LARGE_INTEGER file_time)
{
    int64_t since_epoch = file_time.QuadPart - unix_epoch_in_file_time; // in 100 ns
    int64_t seconds = since_epoch / 10'000'000;
    int64_t rest = since_epoch % 10'000'000;
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    return {seconds, static_cast<int32_t>(rest * 100)};
}

bool names_another_place(DWORD attributes, DWORD reparse_tag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

// The reparse tag of what `handle` holds, 0 where it is no reparse point.
DWORD reparse_tag_of(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return 0;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
}

// What an open asks of NtCreateFile.
struct OpenRequest {
    ACCESS_MASK access = SYNCHRONIZE;
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
    ULONG disposition = FILE_OPEN;
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
};

OpenRequest open_request(int flags, uint32_t mode)
{
    static constexpr ACCESS_MASK data_access[] = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                                  FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                                  FILE_GENERIC_READ | FILE_GENERIC_WRITE};
    OpenRequest request;
    // Only names: the attributes alone, as O_PATH needs no right to read.
    request.access |= (flags & host_open::name_only) ? FILE_READ_ATTRIBUTES : data_access[flags & host_open::access];
    if ((flags & host_open::create) && (flags & host_open::exclusive))
        request.disposition = FILE_CREATE;
    else if (flags & host_open::create)
        request.disposition = FILE_OPEN_IF;
    if (flags & host_open::directory)
        request.options |= FILE_DIRECTORY_FILE;
    else if ((flags & host_open::access) != host_open::read && !(flags & host_open::name_only))
        request.options |= FILE_NON_DIRECTORY_FILE; // a directory is not opened to be written: -EISDIR
    if (flags & host_open::no_follow)
        request.options |= FILE_OPEN_REPARSE_POINT;
    if ((flags & host_open::create) && !(mode & every_write_permission))
        request.attributes = FILE_ATTRIBUTE_READONLY;
    return request;
}

// Opens `name` relative to `root`: the handle or -errno.
int nt_open(HANDLE root, const std::wstring& name, const OpenRequest& request, HANDLE& handle)
{
    UNICODE_STRING object_name{};
    object_name.Buffer = const_cast<wchar_t*>(name.c_str());
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    NTSTATUS status = NtCreateFile(&handle, request.access, &object, &io, nullptr, request.attributes, share_all,
                                   request.disposition, request.options, nullptr, 0);
    return status >= 0 ? 0 : -errno_of_status(status);
}

// Opens with the right to change the entry's attributes as well where it
// is there to be had (set attributes, dates and read-only through a
// descriptor opened for reading), else without it.
int nt_open_changeable(HANDLE root, const std::wstring& name, OpenRequest request, HANDLE& handle)
{
    OpenRequest changeable = request;
    changeable.access |= FILE_WRITE_ATTRIBUTES;
    int error = nt_open(root, name, changeable, handle);
    return error == -EACCES ? nt_open(root, name, request, handle) : error;
}

// A link opened where the caller asked not to follow one, and not only to
// name it, is refused as O_NOFOLLOW refuses it.
int refuse_link_opened(HANDLE handle, int flags)
{
    if (!(flags & host_open::no_follow) || (flags & host_open::name_only))
        return 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        names_another_place(tag.FileAttributes, tag.ReparseTag)) {
        CloseHandle(handle);
        return -ELOOP;
    }
    return 0;
}

// The final path of what `handle` holds, without the "\\?\" prefix: empty
// where Windows cannot tell.
std::wstring final_path(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// Opens a host path (UTF-16) with CreateFileW: the handle or -errno.
int open_by_path(const std::wstring& path, int flags, HANDLE& handle)
{
    OpenRequest request = open_request(flags, 0);
    DWORD options = FILE_FLAG_BACKUP_SEMANTICS | ((flags & host_open::no_follow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    handle = CreateFileW(path.c_str(), request.access, share_all, nullptr, OPEN_EXISTING, options, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    return 0;
}

// The parent of `handle`'s directory, by its path: the root is its own parent.
int open_parent(HANDLE directory, int flags, HANDLE& handle)
{
    std::wstring path = final_path(directory);
    if (path.empty())
        return -ENOENT;
    size_t separator = path.find_last_of(L'\\');
    if (separator != std::wstring::npos && separator + 1 < path.size())
        path.resize(separator == 2 && path[1] == L':' ? 3 : separator); // "C:\" keeps its separator
    return open_by_path(path, flags, handle);
}

// The entry's own attributes and times, to change some of them.
int basic_info(HANDLE handle, FILE_BASIC_INFO& info)
{
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) ? 0 : last_error();
}

int set_basic_info(HANDLE handle, FILE_BASIC_INFO& info)
{
    return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) ? 0 : last_error();
}

// Sets the attributes `mask` of `handle` to those of `wanted`.
int change_attributes(HANDLE handle, DWORD mask, DWORD wanted)
{
    FILE_BASIC_INFO info{};
    if (int error = basic_info(handle, info); error != 0)
        return error;
    DWORD attributes = (info.FileAttributes & ~mask) | (wanted & mask);
    if (attributes == info.FileAttributes)
        return 0;
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    std::memset(&info.CreationTime, 0, sizeof info.CreationTime); // 0: a time left as it is
    std::memset(&info.LastAccessTime, 0, sizeof info.LastAccessTime);
    std::memset(&info.LastWriteTime, 0, sizeof info.LastWriteTime);
    std::memset(&info.ChangeTime, 0, sizeof info.ChangeTime);
    return set_basic_info(handle, info);
}

// Renames through the entry's own handle, opened beside its directory.
int rename_entry(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name,
                 bool replace)
{
    OpenRequest request;
    request.access |= DELETE | FILE_READ_ATTRIBUTES;
    request.options |= FILE_OPEN_REPARSE_POINT; // the entry itself, not what a link names
    std::wstring source;
    std::wstring target;
    if (!windows_name(from_name, source) || !windows_name(to_name, target))
        return -ENOENT;
    HANDLE entry = nullptr;
    if (int error = nt_open(handle_of(from_directory_fd), source, request, entry); error != 0)
        return error;
    std::string buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = handle_of(to_directory_fd);
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), info->FileNameLength);
    // FILE_RENAME_INFO has the layout of ntdll's FILE_RENAME_INFORMATION,
    // whose RootDirectory names the directory the new name is in.
    IO_STATUS_BLOCK io{};
    NTSTATUS renamed = NtSetInformationFile(entry, &io, info, static_cast<ULONG>(buffer.size()),
                                            static_cast<FILE_INFORMATION_CLASS>(10)); // FileRenameInformation
    int error = renamed >= 0 ? 0 : -errno_of_status(renamed);
    CloseHandle(entry);
    return error;
}

// The hidden, system and archive bits of Windows attributes, as DOS has them.
uint8_t dos_bits(DWORD attributes) { return static_cast<uint8_t>(attributes & dos_owned_attributes); }

// user.DOSATTRIB's text form of `attributes`, into `value`: its size or -errno.
ssize_t dos_attrib_text(DWORD attributes, void* value, size_t size)
{
    char text[8];
    int length = std::snprintf(text, sizeof text, "0x%02x", dos_bits(attributes));
    if (size == 0)
        return length;
    if (size < static_cast<size_t>(length))
        return -ERANGE;
    std::memcpy(value, text, static_cast<size_t>(length));
    return length;
}

// The bits of a user.DOSATTRIB text "0xNN", or false where it is none.
bool parse_dos_attrib_text(const void* value, size_t size, DWORD& attributes)
{
    std::string text(static_cast<const char*>(value), size);
    unsigned bits = 0;
    if (std::sscanf(text.c_str(), "0x%x", &bits) != 1)
        return false;
    attributes = bits & dos_owned_attributes;
    return true;
}

} // namespace

int open_at(int directory_fd, const char* name, int flags, uint32_t mode)
{
    HANDLE directory = handle_of(directory_fd);
    if (directory == INVALID_HANDLE_VALUE)
        return -EBADF;
    HANDLE handle = nullptr;
    std::string_view text(name);
    std::wstring wide_name;
    if (text != "." && !windows_name(name, wide_name))
        return -ENOENT;
    OpenRequest request = open_request(flags, mode);
    int error = text == ".." ? open_parent(directory, flags, handle)
                             : nt_open_changeable(directory, wide_name, request, handle); // ".": the directory again
    if (error == 0)
        error = refuse_link_opened(handle, flags);
    return error != 0 ? error : descriptor_of(handle, flags);
}

int open_path(const char* path, int flags)
{
    HANDLE handle = nullptr;
    std::wstring wide_path;
    if (!windows_name(path, wide_path))
        return -ENOENT;
    if (int error = open_by_path(wide_path, flags, handle); error != 0)
        return error;
    return descriptor_of(handle, flags);
}

int duplicate_descriptor(int fd)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return last_error();
    return descriptor_of(copy, host_open::read);
}

int close_descriptor(int fd) { return _close(fd) == 0 ? 0 : -errno; }

int set_blocking(int) { return 0; } // a Windows file's reads never wait on a writer

int status_of(int fd, EntryStatus& status)
{
    HANDLE handle = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandle(handle, &information))
        return last_error();
    if (int error = basic_info(handle, times); error != 0)
        return error;
    status = {};
    bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.kind = names_another_place(information.dwFileAttributes, reparse_tag_of(handle)) ? HostKind::link
                  : directory                                                                ? HostKind::directory
                                                                                             : HostKind::file;
    status.size = directory ? 0 : (uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow);
    status.modified = host_time_of(times.LastWriteTime);
    status.changed = host_time_of(times.ChangeTime);
    status.device = information.dwVolumeSerialNumber;
    status.inode = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    status.links = information.nNumberOfLinks;
    status.permissions = directory ? 0777 : 0666;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        status.permissions &= ~every_write_permission;
    return 0;
}

int status_at(int directory_fd, const char* name, EntryStatus& status)
{
    int fd = open_at(directory_fd, name, host_open::name_only | host_open::no_follow);
    if (fd < 0)
        return fd;
    int error = status_of(fd, status);
    _close(fd);
    return error;
}

int real_directory_path(const char* path, std::string& real)
{
    HANDLE handle = nullptr;
    std::wstring wide_path;
    if (!windows_name(path, wide_path))
        return -ENOENT;
    if (int error = open_by_path(wide_path, host_open::name_only, handle); error != 0)
        return error;
    BY_HANDLE_FILE_INFORMATION information{};
    bool directory = GetFileInformationByHandle(handle, &information) &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::wstring final = final_path(handle);
    CloseHandle(handle);
    if (!directory)
        return -ENOTDIR;
    if (final.empty())
        return -ENOENT;
    if (final.size() > 3 && final.back() == L'\\')
        final.pop_back();
    real = utf8_of(final);
    return real.empty() ? -EILSEQ : 0;
}

HostTime file_clock_now()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    LARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = static_cast<LONG>(now.dwHighDateTime);
    return host_time_of(time);
}

int process_directory(std::string& path)
{
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring here(length, L'\0');
    length = GetCurrentDirectoryW(length, here.data());
    if (length == 0)
        return last_error();
    path = utf8_of(std::wstring_view(here.data(), length));
    return path.empty() ? -EILSEQ : 0;
}

ssize_t read_some(int fd, void* buffer, size_t size)
{
    DWORD got = 0;
    DWORD asked = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(fd), buffer, asked, &got, nullptr))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : last_error();
    return static_cast<ssize_t>(got);
}

ssize_t write_some(int fd, const void* buffer, size_t size)
{
    DWORD written = 0;
    DWORD asked = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    if (!WriteFile(handle_of(fd), buffer, asked, &written, nullptr))
        return last_error();
    return static_cast<ssize_t>(written);
}

int64_t present_position(int fd)
{
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle_of(fd), LARGE_INTEGER{}, &position, FILE_CURRENT))
        return last_error();
    return position.QuadPart;
}

int64_t move_position(int fd, int64_t position)
{
    LARGE_INTEGER wanted{};
    wanted.QuadPart = position;
    LARGE_INTEGER moved{};
    if (!SetFilePointerEx(handle_of(fd), wanted, &moved, FILE_BEGIN))
        return last_error();
    return moved.QuadPart;
}

int set_length(int fd, int64_t length)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end) ? 0 : last_error();
}

int set_modified_time(int fd, int64_t seconds)
{
    int64_t file_time = seconds * 10'000'000 + unix_epoch_in_file_time;
    FILETIME written{static_cast<DWORD>(file_time), static_cast<DWORD>(file_time >> 32)};
    return SetFileTime(handle_of(fd), nullptr, nullptr, &written) ? 0 : last_error();
}

int commit_to_storage(int fd)
{
    if (FlushFileBuffers(handle_of(fd)))
        return 0;
    // A directory or a handle that cannot write has nothing to commit;
    // NTFS keeps its names in its own journal.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION
               ? -EINVAL
               : -errno_of(error);
}

int set_permissions(int fd, uint32_t permissions)
{
    DWORD read_only = (permissions & owner_write_permission) ? 0 : FILE_ATTRIBUTE_READONLY;
    return change_attributes(handle_of(fd), FILE_ATTRIBUTE_READONLY, read_only);
}

int set_permissions_of_path(const char* path, uint32_t permissions)
{
    std::wstring name;
    if (!windows_name(path, name))
        return -ENOENT;
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!(permissions & owner_write_permission))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesW(name.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL) ? 0 : last_error();
}

uint32_t creation_mask() { return 0; } // Windows has no umask: a new file is writable

int rename_at(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name)
{
    return rename_entry(from_directory_fd, from_name, to_directory_fd, to_name, true);
}

int remove_file_at(int directory_fd, const char* name)
{
    OpenRequest request;
    request.access |= DELETE | FILE_READ_ATTRIBUTES;
    request.options |= FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT; // a link's own entry
    std::wstring wide_name;
    if (!windows_name(name, wide_name))
        return -ENOENT;
    HANDLE entry = nullptr;
    if (int error = nt_open(handle_of(directory_fd), wide_name, request, entry); error != 0)
        return error;
    FILE_DISPOSITION_INFO disposition{TRUE};
    BOOL removed = SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
    int error = removed ? 0 : last_error();
    CloseHandle(entry); // the name goes with the last handle
    return error;
}

int space_of(int fd, SpaceOnDisk& space)
{
    std::wstring path = final_path(handle_of(fd));
    if (path.empty())
        return -ENOENT;
    if (path.back() != L'\\')
        path.push_back(L'\\');
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr))
        return last_error();
    space.total = total.QuadPart;
    space.available = available.QuadPart;
    return 0;
}

int open_walk_step(int directory_fd, const char* name, std::string&)
{
    int fd = open_at(directory_fd, name, host_open::name_only | host_open::no_follow);
    if (fd < 0)
        return fd;
    EntryStatus status;
    int error = status_of(fd, status);
    if (error == 0 && status.kind != HostKind::link)
        return fd;
    _close(fd);
    return error != 0 ? error : -EXDEV; // a reparse point that names another place: never followed
}

int open_confined_by_kernel(int, const char*, int, uint32_t) { return -ENOSYS; } // the walk confines

bool pseudo_file_system(int) { return false; }

std::string descriptor_path(int) { return {}; }

bool descriptor_paths_work() { return false; }

std::string kernel_path_of(int fd)
{
    return utf8_of(final_path(handle_of(fd)));
}

struct DirectoryEntries::Reader {
    HANDLE directory;
    alignas(8) char buffer[64 * 1024]; // a batch of records
    size_t at = 0;
    bool filled = false; // the batch holds records from `at` on
    std::string name;    // the last one's, UTF-8
};

DirectoryEntries::DirectoryEntries(int directory_fd) : reader_(new Reader{handle_of(directory_fd), {}, 0, false, {}})
{
}

DirectoryEntries::~DirectoryEntries() { delete reader_; }

int DirectoryEntries::next(std::string_view& name, ListedType& type)
{
    Reader& reader = *reader_;
    for (;;) {
        if (!reader.filled) {
            if (!GetFileInformationByHandleEx(reader.directory, FileIdBothDirectoryInfo, reader.buffer,
                                              sizeof reader.buffer))
                return GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
            reader.filled = true;
            reader.at = 0;
        }
        const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reader.buffer + reader.at);
        if (record->NextEntryOffset == 0)
            reader.filled = false;
        else
            reader.at += record->NextEntryOffset;
        std::wstring_view wide_name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (!wide_to_utf8(wide_name, reader.name))
            continue; // a name with a lone surrogate has no UTF-8 form: no name could reach it
        name = reader.name;
        // The EA size of a reparse point's record is its tag.
        type = names_another_place(record->FileAttributes, record->EaSize) ? ListedType::link
               : (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)        ? ListedType::directory
                                                                            : ListedType::file;
        return 1;
    }
}

int entry_birth(int directory_fd, const char* name, EntryBirth& birth)
{
    birth = {};
    int fd = open_at(directory_fd, name, host_open::name_only | host_open::no_follow);
    if (fd < 0)
        return fd;
    HANDLE handle = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    int error = GetFileInformationByHandle(handle, &information) ? basic_info(handle, times) : last_error();
    _close(fd);
    if (error != 0)
        return error;
    HostTime born = host_time_of(times.CreationTime);
    birth.birth_known = true;
    birth.birth_ns = born.seconds * 1'000'000'000 + born.nanoseconds;
    birth.inode_known = true;
    birth.inode = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    return 0;
}

int rename_without_replace(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name)
{
    return rename_entry(from_directory_fd, from_name, to_directory_fd, to_name, false);
}

std::vector<HostMount> host_mounts() { return {}; } // a volume mounted in a folder is a reparse point: refused

void give_back_freed_memory() {}

ssize_t get_attribute_of_descriptor(int fd, const char* name, void* value, size_t size)
{
    if (std::strcmp(name, dos_attrib_name) != 0)
        return -ENOTSUP;
    FILE_BASIC_INFO info{};
    if (int error = basic_info(handle_of(fd), info); error != 0)
        return error;
    return dos_attrib_text(info.FileAttributes, value, size);
}

namespace {
// The Windows attributes of what `path` names, the name in `wide_path`: 0 or -errno.
int attributes_of_path(const char* path, std::wstring& wide_path, DWORD& attributes)
{
    if (!windows_name(path, wide_path))
        return -ENOENT;
    attributes = GetFileAttributesW(wide_path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? last_error() : 0;
}
} // namespace

ssize_t get_attribute_of_path(const char* path, const char* name, void* value, size_t size)
{
    if (std::strcmp(name, dos_attrib_name) != 0)
        return -ENOTSUP;
    std::wstring wide_path;
    DWORD attributes = 0;
    if (int error = attributes_of_path(path, wide_path, attributes); error != 0)
        return error;
    return dos_attrib_text(attributes, value, size);
}

ssize_t get_attribute_of_link(const char* path, const char* name, void* value, size_t size)
{
    return get_attribute_of_path(path, name, value, size); // GetFileAttributesW reads a link's own
}

int set_attribute_of_descriptor(int fd, const char* name, const void* value, size_t size)
{
    DWORD wanted = 0;
    if (std::strcmp(name, dos_attrib_name) != 0 || !parse_dos_attrib_text(value, size, wanted))
        return -ENOTSUP;
    return change_attributes(handle_of(fd), dos_owned_attributes, wanted);
}

int set_attribute_of_path(const char* path, const char* name, const void* value, size_t size)
{
    DWORD wanted = 0;
    if (std::strcmp(name, dos_attrib_name) != 0 || !parse_dos_attrib_text(value, size, wanted))
        return -ENOTSUP;
    std::wstring wide_path;
    DWORD attributes = 0;
    if (int error = attributes_of_path(path, wide_path, attributes); error != 0)
        return error;
    attributes = (attributes & ~dos_owned_attributes) | wanted;
    return SetFileAttributesW(wide_path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL) ? 0 : last_error();
}
