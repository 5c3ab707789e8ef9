// kobc's host-file calls through Win32's (os_local_files.h), the unnamed
// file included. Names go to the system in UTF-16, from UTF-8 and back.
// Every handle is opened sharing reading, writing and deletion, so that a
// file kobc holds open may be renamed or removed as on POSIX, and is not
// inherited by a child. Not built on Linux or POSIX (kob_pick_backends).
#include "kobc/os_local_files.h"

#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILETIME counts 100 ns from 1601-01-01; the seam counts from 1970.
constexpr long long ticks_per_second = 10'000'000;
constexpr long long ticks_to_1970 = 116'444'736'000'000'000;

HANDLE handle_of(LocalFileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

int last_error() { return -errno_of(::GetLastError()); }

int answer(BOOL ok) { return ok ? 0 : last_error(); }

// A UTF-8 name as the system's UTF-16; false for bytes that are no UTF-8.
bool wide_of(const std::string& name, std::wstring& wide)
{
    wide.clear();
    return name.empty() || utf8_to_wide(name, wide);
}

// CreateFileW on a UTF-8 name: a handle or -errno.
LocalFileHandle create(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    std::wstring wide;
    if (!wide_of(path, wide))
        return -EILSEQ;
    HANDLE made = ::CreateFileW(wide.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
    if (made == INVALID_HANDLE_VALUE)
        return last_error();
    return reinterpret_cast<LocalFileHandle>(made);
}

LocalKind kind_of(DWORD attributes, DWORD reparse_tag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT))
        return LocalKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return LocalKind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return LocalKind::other;
    return LocalKind::regular;
}

void split_ticks(LARGE_INTEGER ticks, std::int64_t& seconds, long& nanoseconds)
{
    long long since_1970 = ticks.QuadPart - ticks_to_1970;
    seconds = since_1970 / ticks_per_second;
    long long rest = since_1970 % ticks_per_second;
    if (rest < 0) {
        rest += ticks_per_second;
        --seconds;
    }
    nanoseconds = static_cast<long>(rest * 100);
}

// The reparse tag of an open link; 0 for anything else.
DWORD reparse_tag_of(HANDLE file, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ? tag.ReparseTag : 0;
}
// A free name from the pattern (ending in "XXXXXX"), made new: CREATE_NEW
// refuses a name that is taken, and the next is tried.
LocalFileHandle make_temporary(char* pattern, DWORD access)
{
    size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0)
        return -EINVAL;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long seed =
        ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        unsigned long long bits = seed >> 16;
        for (size_t at = length - 6; at < length; ++at, bits /= 36)
            pattern[at] = letters[bits % 36];
        LocalFileHandle made = create(pattern, access, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (made != -EEXIST)
            return made;
    }
    return -EEXIST;
}

bool mark_for_deletion(LocalFileHandle handle, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle_of(handle), FileDispositionInfo, &disposition, sizeof disposition);
}

} // namespace

bool is_local_separator(char c) { return c == '/' || c == '\\'; }

LocalFileHandle open_local_file(const std::string& path, LocalOpen how)
{
    // A folder opens too (backup semantics), as open(2) opens one for
    // reading, so that its status is what refuses it.
    if (how == LocalOpen::read)
        return create(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    DWORD access = how == LocalOpen::update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    LocalFileHandle file = create(path, access, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file < 0)
        return file;
    LocalStatus status;
    int refused = local_file_status(file, status);
    if (refused == 0 && status.kind == LocalKind::link)
        refused = -ELOOP; // a link is never followed at the last step
    if (refused == 0 && how == LocalOpen::rewrite)
        refused = truncate_local_file(file, 0);
    if (refused != 0) {
        close_local_file(file);
        return refused;
    }
    return file;
}

LocalFileHandle local_standard_output() { return reinterpret_cast<LocalFileHandle>(::GetStdHandle(STD_OUTPUT_HANDLE)); }

void close_local_file(LocalFileHandle handle) { ::CloseHandle(handle_of(handle)); }

long long read_local_file(LocalFileHandle handle, void* buffer, std::size_t count)
{
    DWORD got = 0;
    DWORD asked = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (::ReadFile(handle_of(handle), buffer, asked, &got, nullptr))
        return got;
    DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -errno_of(error);
}

// A read at an offset moves a synchronous handle's position: it is put back.
long long read_local_file_at(LocalFileHandle handle, void* buffer, std::size_t count, std::uint64_t offset)
{
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(handle_of(handle), zero, &position, FILE_CURRENT))
        return last_error();
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD asked = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    BOOL ok = ::ReadFile(handle_of(handle), buffer, asked, &got, &at);
    DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle_of(handle), position, nullptr, FILE_BEGIN);
    if (ok)
        return got;
    return error == ERROR_HANDLE_EOF ? 0 : -errno_of(error);
}

int write_local_file(LocalFileHandle handle, const void* data, std::size_t count)
{
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(handle_of(handle), bytes, piece, &written, nullptr))
            return last_error();
        if (written == 0)
            return -EIO;
        bytes += written;
        count -= written;
    }
    return 0;
}

int seek_local_file(LocalFileHandle handle, std::uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return answer(::SetFilePointerEx(handle_of(handle), to, nullptr, FILE_BEGIN));
}

int truncate_local_file(LocalFileHandle handle, std::uint64_t length)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return answer(::SetFileInformationByHandle(handle_of(handle), FileEndOfFileInfo, &end, sizeof end));
}

int flush_local_file(LocalFileHandle handle) { return answer(::FlushFileBuffers(handle_of(handle))); }

int local_file_status(LocalFileHandle handle, LocalStatus& status)
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    HANDLE file = handle_of(handle);
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return last_error();
    status.kind = kind_of(basic.FileAttributes, reparse_tag_of(file, basic.FileAttributes));
    if (::GetFileType(file) != FILE_TYPE_DISK)
        status.kind = LocalKind::other;
    status.size = status.kind == LocalKind::regular ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) : 0;
    split_ticks(basic.LastWriteTime, status.modified_seconds, status.modified_nanoseconds);
    split_ticks(basic.ChangeTime, status.changed_seconds, status.changed_nanoseconds);
    status.permissions = 0;
    return 0;
}

int local_path_status(const std::string& path, LocalFollow follow, LocalStatus& status)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == LocalFollow::link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    LocalFileHandle file = create(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    if (file < 0)
        return static_cast<int>(file);
    int answered = local_file_status(file, status);
    close_local_file(file);
    return answered;
}

int date_local_file(LocalFileHandle handle, std::int64_t seconds, long nanoseconds)
{
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(seconds * ticks_per_second + nanoseconds / 100 + ticks_to_1970);
    FILETIME written{ticks.LowPart, ticks.HighPart};
    return answer(::SetFileTime(handle_of(handle), nullptr, nullptr, &written));
}

int give_local_permissions(LocalFileHandle, unsigned) { return 0; }

unsigned new_local_file_permissions() { return 0666; }

// Written through: the rename is on the disk when the call returns.
int rename_local_file(const std::string& from, const std::string& to, LocalReplace replace)
{
    std::wstring wide_from, wide_to;
    if (!wide_of(from, wide_from) || !wide_of(to, wide_to))
        return -EILSEQ;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace == LocalReplace::yes ? MOVEFILE_REPLACE_EXISTING : 0);
    return answer(::MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags));
}

int remove_local_file(const std::string& path)
{
    std::wstring wide;
    return wide_of(path, wide) ? answer(::DeleteFileW(wide.c_str())) : -EILSEQ;
}

int make_local_folder(const std::string& path)
{
    std::wstring wide;
    return wide_of(path, wide) ? answer(::CreateDirectoryW(wide.c_str(), nullptr)) : -EILSEQ;
}

int remove_local_folder(const std::string& path)
{
    std::wstring wide;
    return wide_of(path, wide) ? answer(::RemoveDirectoryW(wide.c_str())) : -EILSEQ;
}

// A folder's handle flushes its entries where the file system lets it;
// one that does not (no write access to a folder, a FAT volume) keeps
// them its own way, and the renames kobc makes are written through.
int sync_local_folder(const std::string& folder)
{
    LocalFileHandle file = create(folder.empty() ? "." : folder, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
    if (file == -ENOENT)
        return file;
    if (file >= 0) {
        ::FlushFileBuffers(handle_of(file));
        close_local_file(file);
    }
    return 0;
}

int list_local_folder(const std::string& folder, std::vector<LocalEntry>& entries)
{
    std::wstring pattern;
    if (!wide_of(folder.empty() ? "." : folder, pattern))
        return -EILSEQ;
    if (pattern.back() != L'/' && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return last_error();
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        std::string name;
        if (!wide_to_utf8(found.cFileName, name)) { // a lone surrogate: no name kobc could open again
            ::FindClose(search);
            return -EILSEQ;
        }
        entries.push_back({name, kind_of(found.dwFileAttributes, found.dwReserved0)});
    } while (::FindNextFileW(search, &found));
    DWORD error = ::GetLastError();
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : -errno_of(error);
}

// A file "without a name" is one that is deleted as soon as its handle
// closes, kobc's end of any kind included: a named temporary marked for
// deletion, which nobody can open meanwhile. Naming it takes the mark off
// and renames it through the handle, never over a file that is there.
LocalFileHandle open_unnamed_file(const char* directory)
{
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\')
        pattern += '/';
    pattern += ".kobc-XXXXXX";
    LocalFileHandle file = make_temporary(pattern.data(), GENERIC_READ | GENERIC_WRITE | DELETE);
    if (file < 0)
        return file;
    if (!mark_for_deletion(file, true)) {
        close_local_file(file);
        (void)remove_local_file(pattern);
        return -ENOTSUP;
    }
    return file;
}

int name_unnamed_file(LocalFileHandle handle, const char* name)
{
    std::wstring wide;
    if (!wide_of(name, wide))
        return -EILSEQ;
    if (!mark_for_deletion(handle, false))
        return last_error();
    // The name as every call here takes one (Win32's, from the current folder).
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, wide.data(), wide.size() * sizeof(wchar_t));
    if (::SetFileInformationByHandle(handle_of(handle), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return 0;
    int error = last_error();
    mark_for_deletion(handle, true); // still nobody's, and gone at its close
    return error;
}

LocalFileHandle make_private_temporary(char* pattern) { return make_temporary(pattern, GENERIC_READ | GENERIC_WRITE); }
