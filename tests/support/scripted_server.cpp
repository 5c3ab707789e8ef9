// The fake kob of the client's tests: a script of folders behind the
// request protocol.

#include "support/scripted_server.h"

#include "protocol/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <chrono>

namespace test_support {


// Splits at the first dot, upper-cases both parts and cuts them to 8 and 3 bytes over a field of
// blanks: "readme.text" becomes "README  TEX". A name without a dot leaves the extension blank.
ScriptedName packed(const std::string& dos_name)
{
    ScriptedName name;
    name.fill(' ');
    // Without this case the split at the first dot would leave "." with an empty base and an empty
    // extension, so all blanks.
    if (dos_name == "." || dos_name == "..") {
        std::fill_n(name.begin(), dos_name.size(), '.');
        return name;
    }
    size_t dot = dos_name.find('.');
    std::string base = dos_name.substr(0, dot), extension = dot == std::string::npos ? "" : dos_name.substr(dot + 1);
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), name.begin());
    std::copy_n(extension.begin(), std::min<size_t>(extension.size(), 3), name.begin() + 8);
    return name;
}

// Nothing is upper-cased or split, so a test can list bytes that packed() would change. Shorter
// text is padded with blanks, longer text is cut at 11 bytes.
ScriptedName raw_packed(const std::string& eleven)
{
    ScriptedName name;
    name.fill(' ');
    std::copy_n(eleven.begin(), std::min(eleven.size(), name.size()), name.begin());
    return name;
}

ScriptedEntry file_entry(const ScriptedName& name, const std::string& content)
{
    ScriptedEntry entry;
    entry.name = name;
    entry.content = content;
    return entry;
}

// `folder` is a key into Script::folders, independent of the listed name. The key should be
// spelled as the path from the root, since change_dir finds the parent by cutting the key at its
// last backslash.
ScriptedEntry folder_entry(const ScriptedName& name, const std::string& folder)
{
    ScriptedEntry entry;
    entry.name = name;
    entry.attribute = 0x10;
    entry.folder = folder;
    return entry;
}

namespace {
constexpr uint8_t error_byte = 0xFF;

// Only a '?' in the pattern is a wildcard, and it matches any byte, a padding blank included. A
// '*' is compared as an ordinary byte.
bool matches(const ScriptedName& pattern, const ScriptedName& name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

// One open handle: the folder and the entry's name, and where it stands.
struct OpenFile {
    // The entry is kept by folder and name, not by pointer: creating or removing files moves the
    // entries in their vector. The price is that a handle loses its file once that file is renamed
    // or deleted.
    std::string folder;
    ScriptedName name{};
    uint32_t position = 0;
    uint8_t mode = 0;
};

// One connection: bytes in and out, and the requests it makes.
class Connection {
public:
    Connection(int fd, int stop, Script& script, std::mutex& mutex, std::vector<uint8_t>& log)
        : fd_(fd), stop_(stop), script_(script), mutex_(mutex), log_(log)
    {
    }

    // The pair that starts a request is read before the mutex is taken, so a test can look at the
    // folders and the log while the connection idles. From there on the lock is held until the
    // request is done, its waits for further bytes included.
    void serve()
    {
        for (;;) {
            int code = get(), second = get();
            if (code < 0 || second < 0)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            lock_ = &lock;
            // Logged before the code is checked, so pairs that request() drops are counted too.
            log_.push_back(static_cast<uint8_t>(code));
            if (!request(static_cast<uint8_t>(code), static_cast<uint8_t>(second)))
                return;
        }
    }

private:
    // The next byte, -1 when the line closed or the server stops.
    int get()
    {
        // The descriptors are polled only once the buffer is used up. A stop wins over waiting
        // bytes, and the byte in the stop pipe is left there, so later polls see it as well.
        if (start_ == end_) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(waits, 2, -1) <= 0 || waits[1].revents)
                return -1;
            ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
            if (got <= 0)
                return -1;
            start_ = 0;
            end_ = static_cast<size_t>(got);
        }
        return buffer_[start_++];
    }
    bool put(std::initializer_list<uint8_t> bytes) { return put(std::vector<uint8_t>(bytes)); }
    // True only when all bytes went out. MSG_NOSIGNAL keeps a client that has left from killing
    // the test program with SIGPIPE.
    bool put(const std::vector<uint8_t>& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // Low byte first, and `low` is read in a statement of its own because the operands of | have
    // no fixed order. A closed line is not reported here: its -1 turns into 0xFF bytes, and the
    // loop in serve() ends at its next get().
    uint16_t word() { int low = get(); return static_cast<uint16_t>(low | get() << 8); }
    uint32_t long24() { uint32_t low = word(); return low | static_cast<uint32_t>(get()) << 16; }
    ScriptedName name()
    {
        ScriptedName name;
        for (uint8_t& byte : name)
            byte = static_cast<uint8_t>(get());
        return name;
    }
    static void add_long24(std::vector<uint8_t>& out, uint32_t value)
    {
        // Larger values are held at the greatest that three bytes carry instead of wrapping to a
        // small one.
        value = std::min<uint32_t>(value, 0xFFFFFF);
        out.insert(out.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16)});
    }

    // The entries the current folder lists: its first max_files.
    size_t listed() { return std::min<size_t>(here().entries.size(), script_.max_files); }
    // Indexing creates an empty folder when the key is missing, so a script without a root still
    // works, and such a key then shows up in folders().
    ScriptedFolder& here() { return script_.folders[folder_]; }
    ScriptedEntry* entry_named(const std::string& folder, const ScriptedName& name)
    {
        ScriptedFolder& in = script_.folders[folder];
        // Entries beyond max_files cannot be found by name either, just as they are not listed. Of
        // several matches the first wins. The pointer returned holds only until the folder's
        // entries are next added to or erased from.
        size_t count = std::min<size_t>(in.entries.size(), script_.max_files);
        for (size_t i = 0; i < count; ++i) {
            if (matches(name, in.entries[i].name))
                return &in.entries[i];
        }
        return nullptr;
    }

    // The result tells serve() whether to keep the connection: a second byte out of range drops
    // the pair without an answer and goes on, while false closes the line.
    bool request(uint8_t code, uint8_t second)
    {
        if (code >= CommandCode::create && code <= CommandCode::info)
            return second > 15 || handle_request(code, second);
        if ((code >= CommandCode::entry_info && code <= CommandCode::free_space) || code == CommandCode::change_dir)
            return second > 2 || drive_request(code);
        return true; // no request: the pair is dropped
    }

    bool drive_request(uint8_t code)
    {
        // The code is echoed before the parameters are read, so a request that succeeds brings the
        // code twice: once here and once at the head of its answer.
        put({code});
        switch (code) {
        case CommandCode::free_space:
            // A constant answer: what is written to the folders does not lower it.
            return put({code, 0x00, 0x00, 0x10});
        case CommandCode::change_dir:
            change_dir();
            return put({code});
        case CommandCode::find:
            return find();
        case CommandCode::entry_info:
            return entry_info();
        case CommandCode::remove: {
            ScriptedName gone = name();
            auto& entries = here().entries;
            // The name is compared exactly, so a '?' deletes nothing by pattern, and a directory
            // is answered with the error byte.
            auto at = std::find_if(entries.begin(), entries.end(), [&](const ScriptedEntry& e) {
                return e.name == gone && !(e.attribute & 0x10);
            });
            if (at == entries.end())
                return put({error_byte});
            entries.erase(at);
            return put({code});
        }
        case CommandCode::rename: {
            ScriptedName old_name = name(), new_name = name();
            ScriptedEntry* entry = entry_named(folder_, old_name);
            // The new name must be free, so renaming an entry to its own name is refused as well.
            // A renamed directory keeps its folder key, and its contents stay reachable.
            if (!entry || entry_named(folder_, new_name))
                return put({error_byte});
            entry->name = new_name;
            return put({code});
        }
        }
        return false;
    }

    void change_dir()
    {
        std::string path;
        for (;;) {
            int byte = get();
            // The byte that ends the path is consumed with it, and the test also catches the -1 of
            // a closed line. Once 127 bytes are held, the next byte ends the path whatever it is.
            if (byte <= 0x21 || byte == 0xFF || path.size() == 127)
                break;
            path.push_back(static_cast<char>(byte));
        }
        // The walk goes on a copy, so a step that fails halfway leaves folder_ untouched. From
        // "GAMES", the path "..\DOCS" first cuts the key to "", then looks up DOCS there and takes
        // that entry's folder key.
        std::string at = folder_;
        size_t begin = 0;
        while (begin <= path.size() && !path.empty()) {
            size_t end = path.find('\\', begin);
            std::string step = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            if (step == "..") {
                size_t slash = at.rfind('\\');
                at = slash == std::string::npos ? "" : at.substr(0, slash);
            } else if (!step.empty() && step != ".") {
                ScriptedEntry* entry = entry_named(at, packed(step));
                if (!entry || !(entry->attribute & 0x10))
                    return; // an unknown path: the drive stays
                at = entry->folder;
            }
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
        folder_ = at;
    }

    bool find()
    {
        // Not used, but it must be read to keep the following bytes in step.
        int mode = get();
        int16_t start = static_cast<int16_t>(word());
        ScriptedName pattern = name();
        (void)mode;
        if (script_.answer_delay_ms > 0) { // a wait that the server's end cuts short; the test may look meanwhile
            pollfd stop = {stop_, POLLIN, 0};
            // The wait must not hold the mutex, or folders() and requests() would block for the
            // whole delay. It is taken again because the search below reads the script.
            lock_->unlock();
            ::poll(&stop, 1, script_.answer_delay_ms);
            lock_->lock();
        }
        // The start is echoed as the index, so any start gets an entry, even in an empty folder.
        // entry_info answers the error byte for every name under this lie.
        if (script_.find_lie == FindLie::never_ends)
            return put({CommandCode::find, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 'E', 'N', 'D',
                        'L', 'E', 'S', 'S', ' ', 'T', 'X', 'T'});
        // The entry at `start` itself is a candidate, so a search goes on from the last index plus
        // one. With three matching entries, start 1 answers index 1 and start 3 finds none.
        size_t from = script_.find_lie == FindLie::never_advances || start < 0 ? 0 : static_cast<size_t>(start);
        for (size_t i = from; i < listed(); ++i) {
            if (!matches(pattern, here().entries[i].name))
                continue;
            std::vector<uint8_t> answer = {CommandCode::find, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
            answer.insert(answer.end(), here().entries[i].name.begin(), here().entries[i].name.end());
            return put(answer);
        }
        // No match from the start on has its own answer, distinct from the error byte.
        return put({0x02});
    }

    bool entry_info()
    {
        int sub = get();
        ScriptedName asked = name();
        if (sub == 1) {
            // The new values are read before the name is looked up, so that an unknown name leaves
            // no parameter bytes behind to be taken for the next request.
            int attribute = get();
            uint16_t time = word(), date = word();
            ScriptedEntry* entry = entry_named(folder_, asked);
            if (!entry)
                return put({error_byte});
            entry->attribute = static_cast<uint8_t>(attribute);
            // Time and date both zero change the attribute alone; if either is set, both are
            // stored.
            if (time || date) {
                entry->time = time;
                entry->date = date;
            }
            return put({CommandCode::entry_info});
        }
        ScriptedEntry* entry = sub == 0 ? entry_named(folder_, asked) : nullptr;
        if (script_.find_lie == FindLie::never_ends && sub == 0)
            entry = nullptr;
        if (!entry)
            return put({error_byte});
        std::vector<uint8_t> answer = {CommandCode::entry_info, entry->attribute, static_cast<uint8_t>(entry->time),
                                       static_cast<uint8_t>(entry->time >> 8), static_cast<uint8_t>(entry->date),
                                       static_cast<uint8_t>(entry->date >> 8)};
        add_long24(answer, static_cast<uint32_t>(entry->content.size()));
        return put(answer);
    }

    // Looks the file up anew for each request. Null means the handle is not open or its file is no
    // longer found under the name it was opened by.
    ScriptedEntry* open_entry(uint8_t handle)
    {
        auto open = files_.find(handle);
        return open == files_.end() ? nullptr : entry_named(open->second.folder, open->second.name);
    }

    bool handle_request(uint8_t code, uint8_t handle)
    {
        put({code});
        if (code == CommandCode::create || code == CommandCode::open) {
            get(); // the drive
            uint8_t mode = static_cast<uint8_t>(get());
            ScriptedName wanted = name();
            ScriptedEntry* entry = entry_named(folder_, wanted);
            if (code == CommandCode::open && !entry)
                return put({error_byte});
            if (entry && (entry->attribute & 0x10))
                return put({error_byte});
            if (code == CommandCode::create) {
                if (!entry) {
                    // push_back may move the entries, so the pointer is taken afresh from the
                    // vector.
                    here().entries.push_back(file_entry(wanted, ""));
                    entry = &here().entries.back();
                }
                entry->content.clear();
                // The same byte is the attribute for a create and the access mode for an open.
                // Creating over an existing file empties it in place and leaves its time and date.
                entry->attribute = mode;
            }
            files_[handle] = OpenFile{folder_, wanted, 0, code == CommandCode::create ? uint8_t{3} : mode};
            return put({code});
        }
        ScriptedEntry* entry = open_entry(handle);
        // Entry and file are null together, so the cases below need to test only `file`. Indexing
        // just when the entry was found avoids making an empty record for an unknown handle.
        OpenFile* file = entry ? &files_[handle] : nullptr;
        switch (code) {
        case CommandCode::close:
            if (!file)
                return put({error_byte});
            files_.erase(handle);
            return put({code});
        case CommandCode::read:
        case CommandCode::read_second_form:
            return read(entry, file);
        case CommandCode::write:
            return write(entry, file);
        case CommandCode::seek: {
            int origin = get();
            uint32_t offset = long24();
            if (!file)
                return put({error_byte});
            // Origin 1 counts from the position, 2 from the end, anything else from the start:
            // position 100, origin 1 and offset 28 give 128. The position may pass the end; a read
            // there sends no data, and a write fills the gap.
            uint32_t base = origin == 1 ? file->position : origin == 2 ? static_cast<uint32_t>(entry->content.size()) : 0;
            file->position = base + offset;
            std::vector<uint8_t> answer = {code};
            add_long24(answer, file->position);
            return put(answer);
        }
        case CommandCode::info: {
            int sub = get();
            if (!file)
                return put({error_byte});
            std::vector<uint8_t> answer = {code};
            if (sub == 1) {
                answer.insert(answer.end(), entry->name.begin(), entry->name.end());
                answer.push_back(entry->attribute);
                return put(answer);
            }
            answer.push_back(file->mode);
            add_long24(answer, file->position);
            add_long24(answer, static_cast<uint32_t>(entry->content.size()));
            return put(answer);
        }
        }
        return put({error_byte}); // byte access is not scripted
    }

    bool read(ScriptedEntry* entry, OpenFile* file)
    {
        get(); // ignored
        uint32_t left = long24();
        if (!file)
            return put({error_byte});
        // Sends blocks of up to 128 bytes, each as length, data and checksum: 300 bytes go as 128,
        // 128 and 44. The position moves only after a block is accepted, so an error leaves it at
        // the start of the refused one. The closing 0x00 cannot be mistaken for a block, since
        // none is empty.
        while (left > 0 && file->position < entry->content.size()) {
            size_t count = std::min<size_t>({left, 128, entry->content.size() - file->position});
            std::vector<uint8_t> block = {static_cast<uint8_t>(count)};
            block.insert(block.end(), entry->content.begin() + file->position,
                         entry->content.begin() + file->position + count);
            // The checksum covers the data without the length byte.
            block.push_back(block_checksum(block.data() + 1, count));
            put(block);
            if (get() != BlockFormat::block_accepted)
                return put({error_byte});
            file->position += static_cast<uint32_t>(count);
            left -= static_cast<uint32_t>(count);
        }
        return put({0x00});
    }

    bool write(ScriptedEntry* entry, OpenFile* file)
    {
        for (;;) {
            int length = get();
            if (length < 0)
                return false;
            // An abort ends the request, but blocks accepted earlier stay in the file.
            if (length >= BlockFormat::first_abort_length)
                return put({error_byte});
            std::vector<uint8_t> data;
            for (int i = 0; i < length; ++i)
                data.push_back(static_cast<uint8_t>(get()));
            uint8_t checksum = static_cast<uint8_t>(get());
            // An empty block ends the transfer without an answer. Its checksum byte is read first,
            // though not compared, so it is not taken for the next request.
            if (length == 0)
                return true;
            // A refused block changes neither content nor position; the loop then reads the next
            // block for the same place.
            if (checksum != block_checksum(data.data(), data.size())) {
                put({BlockFormat::block_refused});
                continue;
            }
            if (!file)
                return put({error_byte});
            // Grows the file only as far as needed, with zero bytes in any gap: 10 bytes, position
            // 8 and a block of 4 give 12. A write inside the file keeps what follows it.
            if (entry->content.size() < file->position + data.size())
                entry->content.resize(file->position + data.size());
            std::copy(data.begin(), data.end(), entry->content.begin() + file->position);
            file->position += static_cast<uint32_t>(data.size());
            put({BlockFormat::block_accepted});
        }
    }

    int fd_;
    int stop_;
    Script& script_;
    std::mutex& mutex_;
    std::vector<uint8_t>& log_;
    std::unique_lock<std::mutex>* lock_ = nullptr; // held while a request is served
    std::string folder_; // the drive's present folder
    // Handles and the present folder belong to one connection and start afresh with the next,
    // while changes to the script's folders last.
    std::map<uint8_t, OpenFile> files_;
    uint8_t buffer_[512];
    size_t start_ = 0, end_ = 0;
};
} // namespace

// A failure at any step returns with listener_ at -1 and no thread, which listening() shows. The
// port is left at 0 for the system to choose a free one, and getsockname reads it back.
ScriptedServer::ScriptedServer(Script script) : script_(std::move(script))
{
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the stop pipe it polls are set.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    if (stop_pipe_[1] >= 0 && ::write(stop_pipe_[1], "x", 1) != 1) {
        // The thread then ends at its next connection's close.
    }
    // The join comes before the closes, because the thread still uses these descriptors until it
    // ends.
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string ScriptedServer::line_option() const { return "--line=tcp:127.0.0.1:" + std::to_string(port_); }

// Clients are served one after another; others wait in the listen queue. The stop pipe is checked
// before each accept.
void ScriptedServer::run()
{
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents)
            return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void ScriptedServer::serve(int fd)
{
    Connection connection(fd, stop_pipe_[0], script_, mutex_, requests_);
    connection.serve();
}

// Returns a copy made under the mutex, so it waits while a request is being served, except during
// a find's delay.
std::map<std::string, ScriptedFolder> ScriptedServer::folders() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.folders;
}

std::vector<uint8_t> ScriptedServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t ScriptedServer::count(uint8_t code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), code));
}

} // namespace test_support
