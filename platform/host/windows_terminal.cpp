// The console's keyboard on Windows, over the Win32 console (terminal.h).
#include "platform/host/terminal.h"

#include "platform/host/code_page_932.h"
#include "platform/host/fatal_signals.h"
#include "platform/host/idle_wait.h"
#include "platform/host/windows_console_control.h"
#include "platform/host/windows_wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr DWORD cooked_input = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

// The raw mode of a console input found in `mode`: no cooked input, and no
// quick edit either, whose selection (a click in the window) would stop
// every console write, and the server with it, until it ends.
DWORD raw_mode_of(DWORD mode)
{
    return (mode & ~(cooked_input | ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS;
}

// A mode found, as it is put back: the quick edit bit counts only with
// ENABLE_EXTENDED_FLAGS.
DWORD restorable(DWORD mode) { return mode | ENABLE_EXTENDED_FLAGS; }

struct SavedConsole {
    bool saved = false;
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
};

SavedConsole saved_console;

// The same for a fault's cleanup, which must not see it half written: the
// handle is set after the mode and cleared before it changes.
DWORD mode_for_fault = 0;
std::atomic<HANDLE> console_for_fault{nullptr};

void restore_after_fault()
{
    HANDLE input = console_for_fault.load();
    if (input)
        SetConsoleMode(input, mode_for_fault);
}

std::atomic<bool> ctrl_c_signalled{false};
HANDLE wake_event = nullptr; // set by the control handler: a sleeping wait wakes

HANDLE handle_of(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool console_mode(HANDLE input, DWORD& mode)
{
    return input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode);
}

// Sets the console input's mode: 0, -EIO when the console refuses it, or
// -EINVAL when it did not keep it.
int set_console_mode(HANDLE input, DWORD mode)
{
    DWORD kept = 0;
    if (!SetConsoleMode(input, mode))
        return -EIO;
    return GetConsoleMode(input, &kept) && (kept & cooked_input) == (mode & cooked_input) ? 0 : -EINVAL;
}

BOOL WINAPI on_console_control(DWORD event)
{
    if (!console_control_as_ctrl_c(event))
        return FALSE;
    // These end the process as soon as the handler returns: held here, the
    // server ends in order first (its exit ends this thread too), or the
    // system ends it once its time for that is up.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// What the keyboard waits on beside the lines' own (the console's input or
// a redirected input's event), and the control handler's event, in every
// idle wait, so that a key or a Ctrl-C ends a sleep at once.
class KeyboardWaker final : public IdleWaker {
public:
    HANDLE input = nullptr;

    int before_wait(std::vector<WaitItem>& items) override
    {
        if (input)
            items.push_back({input, wait_input, 0});
        if (wake_event)
            items.push_back({wake_event, wait_input, 0});
        return ctrl_c_signalled ? 0 : -1;
    }

    void after_wait(const WaitItem*, size_t) override {}
};

KeyboardWaker keyboard_waker;

// The one wait of the keyboard: the idle wait, until `input` (a handle, or
// null) is signalled, the control handler wakes it, a line has work, or
// `idle_ms` has passed (-1: no bound).
void keyboard_wait(HANDLE input, int idle_ms)
{
    static bool added = false;
    if (!added) {
        added = true;
        idle_add_waker(&keyboard_waker);
    }
    keyboard_waker.input = input;
    idle_wait(-1, idle_ms);
    keyboard_waker.input = nullptr; // a wait of the lines' own waits for no key
}

// One typed character as the keyboard gives it: ASCII as it is, any other
// in code page 932; empty when it has no form there (a lone surrogate too).
std::string key_bytes(wchar_t character)
{
    if (character < 0x80)
        return std::string(1, static_cast<char>(character));
    std::string utf8, cp932;
    if (!wide_to_utf8(std::wstring_view(&character, 1), utf8) || !utf8_to_code_page_932(utf8, cp932))
        return {};
    return cp932;
}

} // namespace

bool console_control_as_ctrl_c(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ctrl_c_signalled = true;
        if (wake_event)
            SetEvent(wake_event);
        return true;
    default:
        return false;
    }
}

int terminal_set_ctrl_break(int fd, CtrlBreak state)
{
    HANDLE input = handle_of(fd);
    DWORD mode = 0;
    if (!console_mode(input, mode))
        return 0; // no console: Ctrl-C cannot reach it as an event anyway
    if (state == CtrlBreak::on) {
        if (!saved_console.saved || saved_console.input != input)
            return 0; // never changed: nothing to put back
        return set_console_mode(input, saved_console.mode);
    }
    if (saved_console.saved && saved_console.input != input)
        terminal_restore(); // another console: the first one gets its own mode back
    if (!saved_console.saved) {
        saved_console = {true, input, restorable(mode)};
        console_for_fault = nullptr;
        mode_for_fault = restorable(mode);
        console_for_fault = input;
    }
    return set_console_mode(input, raw_mode_of(saved_console.mode));
}

void terminal_restore()
{
    if (!saved_console.saved)
        return;
    console_for_fault = nullptr;
    SetConsoleMode(saved_console.input, saved_console.mode);
    saved_console.saved = false;
}

void signals_as_ctrl_c_install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr); // without it a sleeping wait just wakes later
    // A process started in a group of its own ignores Ctrl-C until it asks.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_control, TRUE);
    fatal_signals_install();
    static_cast<void>(fatal_cleanup_add(restore_after_fault)); // the first one in: always room
}

// A redirected input's bytes, which a thread of its own reads, blocking,
// as they come: Windows cannot wait on a pipe. Shared with that thread,
// which may outlive the keyboard.
struct RedirectedInput {
    std::mutex mutex;
    std::string bytes;
    bool ended = false;
    HANDLE arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr); // set while bytes or the end wait

    static void read(std::shared_ptr<RedirectedInput> input, HANDLE handle)
    {
        for (;;) {
            char buffer[256];
            DWORD got = 0;
            bool read = ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0;
            std::lock_guard<std::mutex> lock(input->mutex);
            if (read)
                input->bytes.append(buffer, got);
            else
                input->ended = true; // end of file (or a pipe's writer gone) or an error: no key, ever
            SetEvent(input->arrived);
            if (!read)
                return;
        }
    }
};

// The one reader of `handle` in the process, started on first use: two
// would take turns at its bytes, and a keyboard made again for the same
// input (a server started again in one process) gets what the first left.
std::shared_ptr<RedirectedInput> redirected_input_of(HANDLE handle)
{
    static std::mutex mutex;
    static std::vector<std::pair<HANDLE, std::shared_ptr<RedirectedInput>>> readers;
    std::lock_guard<std::mutex> lock(mutex);
    // An ended one's handle may since name another input.
    std::erase_if(readers, [](const auto& reader) {
        std::lock_guard<std::mutex> input_lock(reader.second->mutex);
        return reader.second->ended;
    });
    for (const auto& [read, input] : readers) {
        if (read == handle)
            return input;
    }
    auto input = std::make_shared<RedirectedInput>();
    readers.emplace_back(handle, input);
    std::thread(RedirectedInput::read, input, handle).detach();
    return input;
}

struct ConsoleKeyboard::HostKeys {
    HANDLE console = nullptr; // the console's input, or null when redirected
    std::shared_ptr<RedirectedInput> redirected;
    std::string typed; // bytes of keys read, not yet taken

    // What the wait waits on.
    HANDLE waited() const { return console ? console : redirected->arrived; }

    // Takes what came without waiting; false when no key ever comes again.
    bool read_what_came()
    {
        return console ? read_console_records() : take_redirected();
    }

    bool take_redirected()
    {
        std::lock_guard<std::mutex> lock(redirected->mutex);
        typed += redirected->bytes;
        redirected->bytes.clear();
        if (!redirected->ended)
            ResetEvent(redirected->arrived);
        return !redirected->ended;
    }

    // Reads every record the console input holds: the characters of the
    // key-down events kept, every other record dropped, so that the input
    // is signalled again only by what comes next.
    bool read_console_records()
    {
        for (;;) {
            DWORD waiting = 0;
            if (!GetNumberOfConsoleInputEvents(console, &waiting))
                return false;
            if (waiting == 0)
                return true;
            INPUT_RECORD records[32];
            DWORD read = 0;
            if (!ReadConsoleInputW(console, records, 32, &read))
                return false;
            for (DWORD i = 0; i < read; ++i) {
                const INPUT_RECORD& record = records[i];
                if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown ||
                    record.Event.KeyEvent.uChar.UnicodeChar == 0)
                    continue;
                std::string bytes = key_bytes(record.Event.KeyEvent.uChar.UnicodeChar);
                for (WORD repeat = 0; repeat < std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1); ++repeat)
                    typed += bytes;
            }
        }
    }
};

ConsoleKeyboard::ConsoleKeyboard(int fd) : fd_(fd), ended_(fd < 0)
{
    HANDLE input = handle_of(fd);
    if (ended_ || input == INVALID_HANDLE_VALUE) {
        ended_ = true;
        return;
    }
    host_keys_ = std::make_shared<HostKeys>();
    DWORD mode = 0;
    if (console_mode(input, mode)) {
        host_keys_->console = input;
        return;
    }
    host_keys_->redirected = redirected_input_of(input);
}

bool ConsoleKeyboard::key_waiting(int idle_ms)
{
    auto take_typed = [this] {
        if (!has_key_ && host_keys_ && !host_keys_->typed.empty()) {
            has_key_ = true;
            key_ = static_cast<uint8_t>(host_keys_->typed.front());
            host_keys_->typed.erase(0, 1);
        }
        return has_key_;
    };
    if (take_typed() || ctrl_c_signalled)
        return true;
    keyboard_wait(ended_ ? nullptr : host_keys_->waited(), idle_ms);
    if (ctrl_c_signalled)
        return true;
    if (!ended_ && !host_keys_->read_what_came())
        ended_ = true;
    return take_typed();
}

uint8_t ConsoleKeyboard::take_key()
{
    for (;;) {
        if (ctrl_c_signalled.exchange(false))
            return key_ctrl_c;
        if (has_key_) {
            has_key_ = false;
            return key_;
        }
        key_waiting();
    }
}
