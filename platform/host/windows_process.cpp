// The process calls on Windows (os_process.h): a write there fails without
// a signal, and no signal asks for the drives to be read again.
#include "platform/host/os_process.h"

#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <shellapi.h>

void ignore_write_signals() {}

bool reread_signal_install(void (*)(int)) { return false; }

std::vector<std::string> host_arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) {
        std::string utf8;
        if (!wide_to_utf8(wide[i], utf8))
            break;
        arguments.push_back(std::move(utf8));
    }
    LocalFree(wide);
    if (arguments.size() != static_cast<size_t>(count) || count != argc)
        return {argv, argv + argc};
    return arguments;
}
