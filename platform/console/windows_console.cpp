// The Win32 console (os_console.h): the system's bytes where the console's
// output code page is 932, UTF-16 through WriteConsoleW on any other
// console, UTF-8 on a pipe or a file.

#include "platform/console/os_console.h"

#include "platform/console/console_text.h"
#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <string>

namespace {

enum class Shown : unsigned char {
    bytes, // the system's own bytes
    wide,  // a console that does not show code page 932: UTF-16
    utf8,  // a pipe or a file
};

Shown shown = Shown::bytes;
std::string pending; // a lead byte whose trail byte has not come yet

HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool real_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Writes `count` units a piece at a time through `write_piece`, which
// answers how many it took; none: a console that is gone takes nothing, and
// the server goes on.
template <typename Unit, typename Write>
void write_in_pieces(const Unit* units, size_t count, Write write_piece)
{
    while (count > 0) {
        DWORD written = write_piece(units, count > 8192 ? DWORD{8192} : static_cast<DWORD>(count));
        if (written == 0)
            return;
        units += written;
        count -= written;
    }
}

} // namespace

void os_console_choose(ConsoleText text)
{
    pending.clear();
    shown = Shown::bytes;
    if (text != ConsoleText::locale)
        return;
    if (!real_console(output()))
        shown = Shown::utf8;
    else if (GetConsoleOutputCP() != 932)
        shown = Shown::wide;
}

bool os_console_converts() { return shown != Shown::bytes; }

void os_console_write_bytes(const char* bytes, size_t count)
{
    write_in_pieces(bytes, count, [](const char* piece, DWORD size) {
        DWORD written = 0;
        return WriteFile(output(), piece, size, &written, nullptr) ? written : 0;
    });
}

void os_console_write_text(const char* bytes, size_t count)
{
    std::string utf8;
    code_page_932_text_to_utf8(std::string_view(bytes, count), pending, utf8);
    std::wstring wide;
    if (shown == Shown::wide && utf8_to_wide(utf8, wide)) {
        write_in_pieces(wide.data(), wide.size(), [](const wchar_t* piece, DWORD size) {
            DWORD written = 0;
            return WriteConsoleW(output(), piece, size, &written, nullptr) ? written : 0;
        });
    } else {
        os_console_write_bytes(utf8.data(), utf8.size());
    }
}

bool os_console_shares_stderr()
{
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (real_console(output()) && real_console(errors))
        return true; // a process has one console
    BY_HANDLE_FILE_INFORMATION out_file{}, err_file{};
    if (!GetFileInformationByHandle(output(), &out_file) || !GetFileInformationByHandle(errors, &err_file))
        return false; // a pipe: told apart by nothing
    return out_file.dwVolumeSerialNumber == err_file.dwVolumeSerialNumber &&
           out_file.nFileIndexHigh == err_file.nFileIndexHigh && out_file.nFileIndexLow == err_file.nFileIndexLow;
}
