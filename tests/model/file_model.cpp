/*
 * Models in memory how a file server answers a pocket computer: for each request it works out the
 * bytes the client sends, the bytes that come back and the text on the console. start() sets the
 * directory of each slot and builds the snapshots, then apply() passes a request to its handler,
 * which records the outcome through Expect. Handlers look a name up in the slot's snapshot first
 * and then resolve() it against the node tree, whose inodes are shared with open handles. A change
 * reaches the tree at once, but searches see it only after rebuild() has run for the slots the
 * exchange marks.
 */
#include "model/file_model.h"

#include "platform/dos/dos_aliases.h"
#include "platform/dos/unicode_nfc.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

namespace model {

namespace {
// The longest path in bytes that resolve takes; change_directory counts the drive, colon and root
// separator against the same limit.
constexpr size_t path_limit = 127;
constexpr uint8_t error_byte = 0xFF;
// Sizes and positions travel as three bytes, so this is the largest figure a reply can carry;
// reply_long24 clamps to it.
constexpr uint32_t long24_max = 0xFFFFFF;
constexpr size_t read_block_size = 128;
// The furthest position seek accepts. It is held as 64 bits so that comparing against a wider sum
// cannot wrap.
constexpr uint64_t position_limit = 0xFFFFFFFF;
constexpr uint64_t plenty_free = uint64_t{1} << 30; // far above the 16 MiB a reply can tell

// "The file cannot be seen from the pocket computer but does exist, so it is
// not created", in code page 932.
const std::string hidden_file_notice_head = "\n \x81\x83\x92\x8d\x88\xd3\x81\x84 '";
// create prints the head, the path and this tail in one go, so the opening quote in the head is
// closed here.
const std::string hidden_file_notice_tail =
    "'\n\x81\x40\x83\x7c\x83\x50\x83\x52\x83\x93\x91\xa4\x82\xa9\x82\xe7\x82\xcd\x8c\xa9\x82\xa6\x82\xdc\x82\xb9"
    "\x82\xf1\x82\xaa\x81\x41\x8e\xc0\x8d\xdb\x82\xc9\x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xdc"
    "\x82\xb7\x81\x42\n\x81\x40\x82\xe6\x82\xc1\x82\xc4 create \x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
const std::string quit_hint = "\n  --- [Q] \x82\xc5\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb7 ---\n";

// Ask this only of a byte that does not end a Shift-JIS pair: the second byte of a pair can have
// the value of a backslash, which is why split_path steps over pairs first.
bool separator(uint8_t byte) { return byte == '\\' || byte == '/'; }
bool dot_name(const std::string& name) { return name == "." || name == ".."; }

// Removes one dot at most: "FOO." becomes "FOO" and "FOO.." becomes "FOO.". The names "." and ".."
// must come through whole, since they mean directories.
std::string drop_trailing_dot(const std::string& name)
{
    if (dot_name(name) || name.empty() || name.back() != '.')
        return name;
    return name.substr(0, name.size() - 1);
}

// The part of a path after its drive, as components, a Shift-JIS pair at a
// time; a trailing separator gives an empty last component.
bool split_path(const std::string& text, bool& rooted, std::vector<std::string>& components)
{
    components.clear();
    size_t i = 0;
    // A leading separator is taken off here, so the loop's test for an empty component does not
    // refuse it.
    rooted = !text.empty() && separator(static_cast<uint8_t>(text[0]));
    if (rooted)
        i = 1;
    std::string current;
    bool any = false;
    for (; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (sjis_lead(byte)) {
            // A lead byte with nothing after it is half a character, and the whole path is
            // refused.
            if (i + 1 >= text.size())
                return false;
            current += text[i];
            current += text[++i];
            any = true;
            continue;
        }
        if (separator(byte)) {
            // Two separators in a row, as in "A\\B", leave nothing between them and make the path
            // invalid.
            if (current.empty())
                return false;
            components.push_back(current);
            current.clear();
            continue;
        }
        current += text[i];
        any = true;
    }
    // "A\B" gives A and B; "A\B\" gives A, B and an empty one, which resolve reads as a trailing
    // separator. A lone "\" never sets any, so it gives no components and means the root.
    if (!current.empty())
        components.push_back(current);
    else if (any)
        components.emplace_back();
    return true;
}

// One part of a find pattern: "*" fills the rest with "?".
bool pack_pattern_part(const std::string& part, uint8_t* out, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(part[i]);
        if (byte == '*') {
            while (written < capacity)
                out[written++] = '?';
            return true;
        }
        if (sjis_lead(byte)) {
            // A pair is never cut in two: it must be whole in the text and both its bytes must
            // fit.
            if (i + 1 >= part.size() || written + 2 > capacity)
                return false;
            out[written++] = byte;
            out[written++] = static_cast<uint8_t>(part[++i]);
            continue;
        }
        // Control bytes and punctuation that no packed name may hold are refused, but "?" passes
        // as it stands. The dot is in the list because pack_pattern has already cut at the first
        // one, so a second dot fails here.
        bool refused = byte < 0x20 || std::string_view("\"*+,/:;<=>[\\]| .").find(static_cast<char>(byte)) !=
                                          std::string_view::npos;
        if (refused || written >= capacity)
            return false;
        out[written++] = byte;
    }
    // Places that were not written keep what the caller put there, so the output must be blanked
    // beforehand.
    return true;
}

std::optional<Name> pack_pattern(const std::string& text)
{
    std::string upper = dos_upper(text);
    if (dot_name(upper))
        return pack_short(upper);
    // The first dot splits the name. Pairs are skipped whole, so that their second byte is never
    // examined as a character of its own.
    size_t dot = std::string::npos;
    for (size_t i = 0; i < upper.size(); ++i) {
        if (sjis_lead(static_cast<uint8_t>(upper[i]))) {
            ++i;
            continue;
        }
        if (upper[i] == '.') {
            dot = i;
            break;
        }
    }
    std::string base = upper.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : upper.substr(dot + 1);
    if (base.empty())
        return std::nullopt;
    Name name = blank_name();
    if (!pack_pattern_part(base, name.data(), 8) || !pack_pattern_part(extension, name.data() + 8, 3))
        return std::nullopt;
    return name;
}

// The sum of the bytes modulo 256: FFh and 02h give 01h. read sends it after each block, and write
// expects it after the data of each block.
uint8_t checksum(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// write and put_byte both store through here, so growing the file and dropping a set stamp happen
// together. The position is not moved: the caller adds the count afterwards.
void write_at(Inode& inode, uint64_t position, const uint8_t* bytes, size_t count)
{
    // Writing 1 byte at position 10 of a 4-byte file makes it 11 bytes long. The resize has to
    // come first, as the copy below needs the room.
    if (inode.data.size() < position + count)
        inode.data.resize(position + count, 0); // a write past the end leaves zeros between, as on the host
    std::copy(bytes, bytes + count, inode.data.begin() + static_cast<std::ptrdiff_t>(position));
    inode.stamp.reset(); // the host's clock now
}

// The century rule matters in the range a stamp can hold: 2000 is a leap year and 2100 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
} // namespace

// Packs host seconds into DOS date and time words in the local time zone. Years outside 1980 to
// 2107 do not fit the 7-bit year field and go to the nearest end of the range.
Stamp stamp_of_host_time(int64_t host_time)
{
    time_t when = static_cast<time_t>(host_time);
    tm local{};
    // A time that cannot be converted is treated like one that is too early: 1 January 1980,
    // midnight.
    if (!localtime_r(&when, &local) || local.tm_year + 1900 < 1980)
        return {0, (1 << 5) | 1};
    // The last moment the format can tell: 31 December 2107, 23:59:58, the seconds being stored as
    // 29 pairs.
    if (local.tm_year + 1900 > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    Stamp stamp;
    // Five bits hold the seconds, so they are halved and an odd one is lost: 13:45:31 is stored as
    // 13, 45, 15, which is 6DAFh, and reads back as 13:45:30.
    stamp.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    // Months count from 0 in tm and from 1 in DOS: 9 March 2024 is 44, 3, 9, which is 5869h.
    stamp.date = static_cast<uint16_t>((local.tm_year + 1900 - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return stamp;
}

// Tells whether the fields name a real date and time. They are wide enough not to: the month can
// be 0 to 15, the hour up to 31, the minute up to 63 and the second up to 62.
bool stamp_is_exact(Stamp stamp)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 1980 + (stamp.date >> 9);
    int month = (stamp.date >> 5) & 0x0F;
    int day = stamp.date & 0x1F;
    int hour = stamp.time >> 11;
    int minute = (stamp.time >> 5) & 0x3F;
    int second = (stamp.time & 0x1F) * 2;
    // The month has to be checked before it is used as an index into days.
    if (month < 1 || month > 12 || day < 1)
        return false;
    int month_days = days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    return day <= month_days && hour < 24 && minute < 60 && second < 60;
}

// What one request makes the client send and the server answer and print.
class FileModel::Expect {
public:
    // Keeps a reference, so the exchange must outlive this object; apply holds both as locals.
    Expect(Exchange& exchange, bool marks_off) : exchange_(exchange), marks_off_(marks_off) {}

    void send(uint8_t byte) { exchange_.send.push_back(byte); }
    void send(const Bytes& bytes) { exchange_.send.insert(exchange_.send.end(), bytes.begin(), bytes.end()); }
    void send(const Name& name) { exchange_.send.insert(exchange_.send.end(), name.begin(), name.end()); }
    // Words travel low byte first: 1234h goes out as 34h, 12h.
    void send_word(uint16_t value)
    {
        send(static_cast<uint8_t>(value & 0xFF));
        send(static_cast<uint8_t>(value >> 8));
    }
    // Low byte first again; bits above the 24th are dropped here, whereas reply_long24 clamps.
    void send_long24(uint32_t value)
    {
        send_word(static_cast<uint16_t>(value & 0xFFFF));
        send(static_cast<uint8_t>(value >> 16));
    }

    // reply and any_byte grow together, one flag for each byte, so answers must be added through
    // these methods to keep the two in step.
    void reply(uint8_t byte)
    {
        exchange_.reply.push_back(byte);
        exchange_.any_byte.push_back(false);
    }
    // The zero is a placeholder: the flag beside it tells the comparison to accept whatever byte
    // the server sends.
    void reply_any()
    {
        exchange_.reply.push_back(0);
        exchange_.any_byte.push_back(true);
    }
    void reply(const Name& name)
    {
        for (uint8_t byte : name)
            reply(byte);
    }
    void reply_word(uint16_t value)
    {
        reply(static_cast<uint8_t>(value & 0xFF));
        reply(static_cast<uint8_t>(value >> 8));
    }
    // A larger figure becomes FF FF FF rather than wrapping: 1000000h would otherwise be answered
    // as 00 00 00, which looks like an empty file.
    void reply_long24(uint64_t value)
    {
        uint32_t saturated = value > long24_max ? long24_max : static_cast<uint32_t>(value);
        reply_word(static_cast<uint16_t>(saturated & 0xFFFF));
        reply(static_cast<uint8_t>(saturated >> 16));
    }

    // Text printed here appears whatever the marks setting is, unlike mark and the failure line.
    void print(const std::string& text) { exchange_.console += text; }
    // Command marks and progress marks, which -M silences.
    void mark(char c)
    {
        if (!marks_off_)
            exchange_.console += c;
    }
    // A request that is none: "@", whatever -M says, and no answer.
    void invalid() { exchange_.console += '@'; }
    // A handler's failure: the failure line unless -M, and the error byte.
    void fail()
    {
        // The flag is set even when marks are off and nothing is printed, so a failure can still
        // be told from the exchange.
        exchange_.failed = true;
        if (!marks_off_)
            exchange_.console += "\n!\n";
        reply(error_byte);
    }
    // Bit 0 stands for slot 0 and so on, the same mask FileModel::rebuild takes. The snapshots are
    // not touched during the request: the mask tells the caller which ones are due.
    void rebuild(uint8_t slots) { exchange_.rebuild |= slots; }
    // The operator quits while the server waits for the next byte: it
    // reads FFh from then on, and what it sends is the error byte.
    void quit_while_waiting() { exchange_.quit_when_waiting = true; }

private:
    Exchange& exchange_;
    bool marks_off_;
};

// Leaves every slot at a valid root before start() is called, so that set_drive_dir, which first
// goes to the slot's present path, has somewhere to begin.
FileModel::FileModel(std::array<std::string, drive_count> host_roots, ModelSettings settings)
    : host_roots_(std::move(host_roots)), settings_(settings)
{
    for (size_t drive = 0; drive < drive_count; ++drive) {
        // A root must be a directory node, since an empty component list makes node_at return it
        // as the directory asked for.
        roots_[drive].kind = NodeKind::directory;
        dos_drives_[drive].mounted = true;
        slot_paths_[drive] = "C:\\"; // the start directory: C: is mounted elsewhere, so its root
    }
}

// The host tree.

Node* FileModel::node_at(uint8_t drive, const std::vector<std::string>& directory)
{
    // A path may name any letter up to Z, but there are trees only for the first drive_count
    // drives.
    if (drive >= drive_count)
        return nullptr;
    Node* node = &roots_[drive];
    for (const std::string& name : directory) {
        // The components are host names and must match byte for byte; turning DOS spellings into
        // host names is the work of enter. A file in the middle of the path counts as not found.
        auto found = node->children.find(name);
        if (found == node->children.end() || found->second->kind != NodeKind::directory)
            return nullptr;
        node = found->second.get();
    }
    return node;
}

// Joins names without checking that they exist. The drive must be below drive_count, as it indexes
// host_roots_ directly.
std::string FileModel::host_path(uint8_t drive, const std::vector<std::string>& directory) const
{
    std::string path = host_roots_[drive];
    for (const std::string& name : directory)
        path += "/" + name;
    return path;
}

// The directories are fixed as they are at the time of the call: a slot that later moves elsewhere
// does not take its protection along. A slot whose path does not resolve adds nothing.
void FileModel::protect(const std::vector<size_t>& slots)
{
    for (size_t slot : slots) {
        if (std::optional<Location> location = resolve(slot_paths_[slot], Target::directory))
            read_only_roots_.push_back({location->drive, location->directory});
    }
}

std::vector<std::string> FileModel::protected_host_paths() const
{
    std::vector<std::string> paths;
    for (const TreeRoot& root : read_only_roots_)
        paths.push_back(host_path(root.drive, root.directory));
    return paths;
}

namespace {
// Compares whole components, so "AB" does not lie under "A". The length test comes first because
// std::equal would otherwise read past the end of names.
bool begins_with(const std::vector<std::string>& names, const std::vector<std::string>& prefix)
{
    return prefix.size() <= names.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}
} // namespace

// True for the root of a protected tree as well as for everything under it.
bool FileModel::in_read_only_tree(uint8_t drive, const std::vector<std::string>& directory) const
{
    for (const TreeRoot& root : read_only_roots_) {
        if (root.drive == drive && begins_with(directory, root.directory))
            return true;
    }
    return false;
}

// The question turned round: does a protected root lie at or under this directory? rename asks it,
// since moving a folder would carry the protected tree along.
bool FileModel::holds_read_only_root(uint8_t drive, const std::vector<std::string>& directory) const
{
    for (const TreeRoot& root : read_only_roots_) {
        if (root.drive == drive && begins_with(root.directory, directory))
            return true;
    }
    return false;
}

// A directory entry can itself be the root of a protected tree while its parent is not protected,
// so its own path is tested as well as the one it lies in.
bool FileModel::entry_in_read_only_tree(const Location& location) const
{
    if (in_read_only_tree(location.drive, location.directory))
        return true;
    if (!location.existing || location.existing->node->kind != NodeKind::directory)
        return false;
    std::vector<std::string> itself = location.directory;
    itself.push_back(location.existing->host_name);
    return in_read_only_tree(location.drive, itself);
}

std::vector<FileModel::Visible> FileModel::visible_entries(const Node& directory) const
{
    // Every file and directory but the host's dot files: the 8.3 names
    // first, the first in host byte order keeping a name that several give;
    // every other one under the first free alias. The aliases come from the
    // server's own function: what is modelled here is which names they take.
    std::vector<Visible> entries;
    // Two passes are needed: were aliases given out in the first, one could take a name that a
    // later file bears as its true 8.3 name.
    std::vector<Visible> needing_alias;
    std::set<Name> taken;
    for (const auto& [host_name, child] : directory.children) { // host byte order
        // Other kinds of node stay out of the listing but still occupy their host name, which
        // create and rename check separately.
        if (child->kind != NodeKind::file && child->kind != NodeKind::directory)
            continue;
        if (host_name[0] == '.')
            continue;
        std::string nfc;
        // A name that fails either conversion has no DOS form and goes on to the alias pass.
        std::optional<std::string> dos = utf8_to_nfc(host_name, nfc) ? utf8_to_cp932(nfc) : std::nullopt;
        // The node pointer belongs to the tree, so an entry must not be used once its node has
        // been erased.
        Visible entry{host_name, "", {}, child.get()};
        if (dos && short_name_valid(*dos)) {
            entry.dos_name = dos_upper(*dos);
            entry.packed = pack_short(entry.dos_name);
            // Upper case comes first in byte order: of "README.TXT" and "readme.txt" the former
            // keeps the name and the latter, now a duplicate, gets an alias.
            if (taken.insert(entry.packed).second) {
                entries.push_back(std::move(entry));
                continue;
            }
        }
        needing_alias.push_back(std::move(entry));
    }
    for (Visible& entry : needing_alias) {
        // There is no upper bound: the loop ends when an alias is free, so dos_alias has to give
        // new names as the attempt rises.
        for (unsigned attempt = 0;; ++attempt) {
            std::string alias = dos_alias(entry.host_name, attempt);
            if (taken.insert(pack_short(alias)).second) {
                entry.dos_name = alias;
                entry.packed = pack_short(alias);
                entry.alias = true;
                break;
            }
        }
        entries.push_back(std::move(entry));
    }
    // The order of packed names is the order of the snapshot, and so decides the indexes that find
    // reports and which entries are cut at max_files.
    std::sort(entries.begin(), entries.end(), [](const Visible& a, const Visible& b) { return a.packed < b.packed; });
    return entries;
}

// Finds a name by its exact host spelling first and by its packed DOS name second, so a file
// listed under an alias can be reached by either. No match and an invalid name both give nothing.
std::optional<FileModel::Visible> FileModel::find_component(const Node& directory, const std::string& raw) const
{
    std::vector<Visible> entries = visible_entries(directory);
    // The exact match must win: with "README.TXT" and "readme.txt" side by side, asking for
    // "readme.txt" means the second, although the packed name belongs to the first.
    if (std::optional<std::string> host_name = cp932_to_utf8(raw)) {
        for (const Visible& entry : entries) {
            if (entry.host_name == *host_name)
                return entry;
        }
    }
    // From here case no longer counts, and "foo." finds FOO.
    std::string name = dos_upper(drop_trailing_dot(raw));
    if (!short_name_valid(name))
        return std::nullopt;
    Name wanted = pack_short(name);
    for (const Visible& entry : entries) {
        if (entry.packed == wanted)
            return entry;
    }
    return std::nullopt;
}

// The DOS paths.

bool FileModel::enter(uint8_t drive, std::vector<std::string>& directory, const std::string& raw)
{
    // Moves one step and changes the directory in place; when a step fails it is left as it was.
    if (raw == ".")
        return true;
    if (raw == "..") {
        if (!directory.empty())
            directory.pop_back(); // ".." at a root stays there: no path leaves its drive
        return true;
    }
    Node* node = node_at(drive, directory);
    if (!node)
        return false;
    std::optional<Visible> entry = find_component(*node, raw);
    if (!entry || entry->node->kind != NodeKind::directory)
        return false;
    // The host name is stored, not the spelling asked for, because node_at looks up these
    // components as keys.
    directory.push_back(entry->host_name);
    return true;
}

// Turns a DOS path into a drive, a directory of host names and, except for Target::directory, a
// last component. Target::pattern packs that component without looking it up; Target::name finds
// the entry or accepts a valid new name and leaves existing empty, which is how create and rename
// recognise a free name.
std::optional<FileModel::Location> FileModel::resolve(const std::string& path, Target target)
{
    if (path.empty() || path.size() > path_limit)
        return std::nullopt;
    std::string text = path;
    uint8_t drive = current_drive_;
    if (text.size() >= 2 && text[1] == ':') {
        // Clearing bit 20h makes a small letter capital: 63h, "c", becomes 43h, "C".
        uint8_t letter = static_cast<uint8_t>(text[0]) & ~0x20;
        if (letter < 'A' || letter > 'Z')
            return std::nullopt;
        drive = static_cast<uint8_t>(letter - 'A');
        // "C:" alone leaves an empty text, which is not rooted and so means the current directory
        // of that drive.
        text = text.substr(2);
    }
    // The range has to be tested before the index is used.
    if (drive >= dos_drives_.size() || !dos_drives_[drive].mounted)
        return std::nullopt;

    bool rooted = false;
    std::vector<std::string> components;
    if (!split_path(text, rooted, components))
        return std::nullopt;
    Location location;
    location.drive = drive;
    // A relative path starts at the named drive's own directory, not at that of the current drive.
    if (!rooted)
        location.directory = dos_drives_[drive].directory;

    // Counts how many components have to be entered. "A\B\F.TXT" as a name enters A and B and
    // keeps F.TXT; "A\B\" as a directory drops the empty last component and also enters two.
    size_t directories = components.size();
    if (target != Target::directory) {
        if (components.empty())
            return std::nullopt;
        --directories;
    } else if (!components.empty() && components.back().empty()) {
        --directories;
    }
    for (size_t i = 0; i < directories; ++i) {
        // Dot components are refused on the way to a name, but are followed for a directory or a
        // pattern.
        if (target == Target::name && dot_name(components[i]))
            return std::nullopt;
        if (!enter(drive, location.directory, components[i]))
            return std::nullopt;
    }
    if (target == Target::directory)
        return location;

    const std::string& raw = components.back();
    // A trailing separator leaves no file name to work with.
    if (raw.empty())
        return std::nullopt;
    if (target == Target::pattern) {
        location.last = dos_upper(raw);
        std::optional<Name> pattern = pack_pattern(location.last);
        if (!pattern)
            return std::nullopt;
        location.packed = *pattern;
        return location;
    }
    // Wildcards cannot name one entry, so a pattern sent where a single file is meant ends here.
    if (dot_name(drop_trailing_dot(raw)) || raw.find_first_of("?*") != std::string::npos)
        return std::nullopt;
    Node* node = node_at(drive, location.directory);
    if (!node)
        return std::nullopt;
    // The name that goes back is the one the directory lists, which can be an alias and need not
    // be the spelling asked for.
    if (std::optional<Visible> entry = find_component(*node, raw)) {
        location.last = entry->dos_name;
        location.packed = entry->packed;
        location.existing = *entry;
        return location;
    }
    // Nothing bears the name yet: the result describes a new entry, provided the name is valid as
    // 8.3.
    location.last = dos_upper(drop_trailing_dot(raw));
    if (!short_name_valid(location.last))
        return std::nullopt;
    location.packed = pack_short(location.last);
    return location;
}

// Walks down from the root, naming each directory as its parent lists it, with separators only
// between the names: "A\B". It gives nothing when a directory on the way no longer exists or
// cannot be named.
std::optional<std::string> FileModel::directory_text(uint8_t drive, const std::vector<std::string>& directory) const
{
    // Each name as the directory above lists it: its own code page 932 form
    // where that is its 8.3 name, else its alias.
    std::string text;
    std::vector<std::string> parent;
    for (size_t i = 0; i < directory.size(); ++i) {
        // node_at is not const because it hands out nodes that may be changed; here the node is
        // only read.
        const Node* node = const_cast<FileModel*>(this)->node_at(drive, parent);
        if (!node)
            return std::nullopt;
        std::optional<std::string> shown;
        for (const Visible& entry : visible_entries(*node)) {
            if (entry.host_name != directory[i])
                continue;
            std::string nfc;
            // An unaliased name keeps the case it has on the host, while dos_name is in capitals.
            shown = entry.alias || !utf8_to_nfc(entry.host_name, nfc) ? std::optional<std::string>(entry.dos_name)
                                                                       : utf8_to_cp932(nfc);
        }
        if (!shown)
            return std::nullopt;
        if (i > 0)
            text += '\\';
        text += *shown;
        parent.push_back(directory[i]);
    }
    return text;
}

// An unknown or unmounted drive changes nothing and is not reported. set_drive_dir relies on this,
// as a first byte that is no letter still gives a number: "1" gives 208.
void FileModel::select_disk(uint8_t drive)
{
    if (drive < dos_drives_.size() && dos_drives_[drive].mounted)
        current_drive_ = drive;
}

// Changes the directory of the drive the path names, without making that drive current. All checks
// come before the assignment, so a failure leaves the old directory.
bool FileModel::change_directory(const std::string& path)
{
    std::optional<Location> location = resolve(path, Target::directory);
    if (!location)
        return false;
    std::optional<std::string> text = directory_text(location->drive, location->directory);
    // The 3 is for the drive, the colon and the root separator, which leaves 124 bytes for the
    // names.
    if (!text || 3 + text->size() > path_limit)
        return false;
    dos_drives_[location->drive].directory = location->directory;
    return true;
}

std::string FileModel::current_path() const
{
    std::string path;
    path += static_cast<char>('A' + current_drive_);
    path += ":\\";
    std::optional<std::string> text = directory_text(current_drive_, dos_drives_[current_drive_].directory);
    // If the directory can no longer be named, the root of the drive is returned. The cut at 124
    // keeps the whole within 127 bytes.
    if (text)
        path += text->substr(0, 124);
    return path;
}

// Sets a slot's directory from an argument that may be relative. The slots share one current
// drive, so the slot's own drive and directory are restored first: with the slot at "C:\A\B", ".."
// then means "C:\A" whatever another slot did last.
void FileModel::set_drive_dir(size_t slot, const std::string& argument, std::string& console)
{
    std::string text = argument;
    select_disk(static_cast<uint8_t>((static_cast<uint8_t>(slot_paths_[slot][0]) & ~0x20) - 'A'));
    change_directory(slot_paths_[slot]);
    // change_directory does not switch drives, so a drive in the argument is selected here;
    // current_path would otherwise report the old one.
    if (text.size() > 1 && text[1] == ':') {
        select_disk(static_cast<uint8_t>((static_cast<uint8_t>(text[0]) & ~0x20) - 'A'));
        // "D:" becomes "D:.", the current directory of that drive; the message for an unknown path
        // shows it with the dot.
        if (text.size() == 2)
            text += '.';
    }
    // On failure the slot keeps its path, though the current drive may have changed; the next call
    // selects the slot's own drive again.
    if (!change_directory(text)) {
        console += " [ Unknown path ] '" + text + "'\n";
        return;
    }
    slot_paths_[slot] = current_path();
}

// The snapshots.

Stamp FileModel::host_stamp(const std::string& path) const
{
    struct stat status {};
    // The time is read from the real file under the host root. A path that cannot be read gives a
    // default stamp and no failure.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return stamp_of_host_time(status.st_mtime);
}

// Takes the listing that find and the name checks of the handlers use until the next rebuild. The
// order is the dot entries, then the visible ones by packed name.
void FileModel::build_snapshot(size_t slot)
{
    std::vector<SnapshotEntry>& entries = snapshots_[slot];
    // Cleared before anything can fail, so a slot whose directory is gone has an empty listing and
    // not an old one.
    entries.clear();
    std::optional<Location> location = resolve(name_path(slot_paths_[slot], packed("???????????")), Target::pattern);
    if (!location || settings_.find_attribute == Attribute::volume_label)
        return;
    Node* directory = node_at(location->drive, location->directory);
    if (!directory)
        return;
    // Hidden, system and directory entries are left out unless find_attribute asks for them: with
    // hidden alone set, system files and directories are still excluded. Other attributes never
    // exclude an entry.
    const uint8_t excluded =
        static_cast<uint8_t>((Attribute::hidden | Attribute::system | Attribute::directory) & ~settings_.find_attribute);

    // A root has no "." and "..", and elsewhere they are listed only when directories are asked
    // for.
    if (!location->directory.empty() && (settings_.find_attribute & Attribute::directory)) {
        std::vector<std::string> parent = location->directory;
        parent.pop_back();
        const std::pair<const char*, std::string> dots[] = {
            {".", host_path(location->drive, location->directory)},
            {"..", host_path(location->drive, parent)},
        };
        for (const auto& [name, path] : dots) {
            if (name_matches(location->packed, pack_short(name)))
                entries.push_back({pack_short(name), Attribute::directory, host_stamp(path), 0});
        }
    }
    for (const Visible& entry : visible_entries(*directory)) {
        if (!name_matches(location->packed, entry.packed))
            continue;
        std::string path = host_path(location->drive, location->directory) + "/" + entry.host_name;
        SnapshotEntry record{entry.packed, 0, {}, 0};
        if (entry.node->kind == NodeKind::directory) {
            // A directory keeps its attributes on the node, a file on its inode, where open
            // handles see them too.
            record.attr = static_cast<uint8_t>(Attribute::directory | entry.node->attributes);
            record.stamp = host_stamp(path);
        } else {
            const Inode& inode = *entry.node->inode;
            record.attr = inode.attributes;
            // A stamp set by request comes before the host's time; any write resets it, and the
            // time is then read from the host again.
            record.stamp = inode.stamp ? *inode.stamp : host_stamp(path);
            record.size = static_cast<uint32_t>(std::min<uint64_t>(inode.data.size(), 0xFFFFFFFF));
        }
        // Tested on the finished record, since the directory bit is added only above.
        if (record.attr & excluded)
            continue;
        entries.push_back(record);
    }
    // The limit applies after the filter and counts the dot entries; whatever falls beyond it
    // cannot be found, opened or removed by the client.
    if (entries.size() > static_cast<size_t>(settings_.max_files))
        entries.resize(static_cast<size_t>(settings_.max_files));
}

// The mask 05h rebuilds slots 0 and 2 and leaves slot 1 as it was.
void FileModel::rebuild(uint8_t slots)
{
    for (size_t slot = 0; slot < drive_count; ++slot) {
        if (slots & (1u << slot))
            build_snapshot(slot);
    }
}

// Gives the index of the first match at or after start, or -1. A negative start counts as 0, and
// one past the end finds nothing.
int FileModel::find_forward(size_t slot, int start, const Name& pattern, bool skip_hidden) const
{
    const std::vector<SnapshotEntry>& entries = snapshots_[slot];
    for (int i = std::max(start, 0); i < static_cast<int>(entries.size()); ++i) {
        if (skip_hidden && (entries[i].attr & Attribute::hidden))
            continue;
        if (name_matches(pattern, entries[i].name))
            return i;
    }
    return -1;
}

int FileModel::find_backward(size_t slot, int start, const Name& pattern, bool skip_hidden) const
{
    const std::vector<SnapshotEntry>& entries = snapshots_[slot];
    // A start past the end is not moved back to the last entry: it finds nothing, and the test
    // also keeps the index below in range. A negative start never enters the loop.
    if (static_cast<int>(entries.size()) <= start)
        return -1;
    for (int i = start; i >= 0; --i) {
        if (skip_hidden && (entries[i].attr & Attribute::hidden))
            continue;
        if (name_matches(pattern, entries[i].name))
            return i;
    }
    return -1;
}

// "." and "..", by their own name or as the first entry a pattern finds,
// name the directory itself or its parent: nothing may change them.
bool FileModel::names_dot_entry(size_t slot, const Name& name) const
{
    if (name[0] == '.')
        return true;
    // A pattern of question marks alone finds "." first in a subdirectory, so it is taken to mean
    // the directory itself and refused.
    int found = find_forward(slot, 0, name, false);
    return found >= 0 && snapshots_[slot][static_cast<size_t>(found)].name[0] == '.';
}

std::string FileModel::start(const std::vector<std::string>& directories)
{
    std::string console;
    // Surplus directories are ignored, and slots without one stay at the root of C:.
    for (size_t slot = 0; slot < directories.size() && slot < drive_count; ++slot)
        set_drive_dir(slot, directories[slot], console);
    // Comes after the paths are set, because each snapshot is taken from the slot's path.
    rebuild(0x07);
    console += quit_hint;
    for (size_t slot = 0; slot < drive_count; ++slot)
        console += std::string(" ") + static_cast<char>('A' + slot) + "|" + slot_paths_[slot] + "\n";
    return console;
}

// The requests.

Exchange FileModel::apply(const Request& request)
{
    Exchange exchange;
    Expect expect(exchange, settings_.marks_off);
    switch (request.kind) {
    case RequestKind::create:
        create(request, expect);
        break;
    case RequestKind::open:
        open(request, expect);
        break;
    case RequestKind::close:
        close(request, expect);
        break;
    case RequestKind::read:
        read(request, expect);
        break;
    case RequestKind::write:
        write(request, expect);
        break;
    case RequestKind::get_byte:
    case RequestKind::peek_byte:
        get_byte(request, expect);
        break;
    case RequestKind::put_byte:
        put_byte(request, expect);
        break;
    case RequestKind::seek:
        seek(request, expect);
        break;
    case RequestKind::handle_info:
        handle_info(request, expect);
        break;
    case RequestKind::entry_get:
    case RequestKind::entry_set:
        entry_info(request, expect);
        break;
    case RequestKind::find:
        find(request, expect);
        break;
    case RequestKind::rename:
        rename(request, expect);
        break;
    case RequestKind::remove:
        remove(request, expect);
        break;
    case RequestKind::free_space:
        free_space(request, expect);
        break;
    case RequestKind::change_dir:
        change_dir(request, expect);
        break;
    case RequestKind::invalid_head:
        expect.send(request.text);
        // A request head is two bytes, each pair drawing one "@": five bytes give two marks, and
        // the odd one is left unanswered.
        for (size_t i = 0; i + 1 < request.text.size(); i += 2)
            expect.invalid();
        break;
    case RequestKind::key:
        exchange.key = request.spare;
        if (request.spare == 0x1B)
            expect.reply(error_byte); // ESC: one error byte, and the server waits on
        break;
    case RequestKind::unannounced_key:
    case RequestKind::host_change:
        break; // the model is not told of these
    }
    return exchange;
}

void FileModel::create(const Request& request, Expect& expect)
{
    expect.send(0x20);
    expect.send(request.target);
    // With a bad handle number the exchange ends after the two head bytes: the rest of the request
    // is not sent, nor is an error byte returned. The other handlers do the same.
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    expect.reply(0x20);
    expect.send(request.drive);
    expect.send(request.mode);
    expect.send(request.name);
    HandleModel& record = handles_[request.target];
    record.file_name = request.name; // kept whatever follows
    if (request.drive >= drive_count) {
        expect.invalid();
        return;
    }
    expect.mark(' ');
    size_t slot = request.drive;
    // Checked before the path is built, so an invalid name is never printed.
    if (!client_name_valid(request.name)) {
        expect.fail();
        return;
    }
    std::string path = name_path(slot_paths_[slot], request.name);
    expect.print("\n [ Create ] '" + path + "'\n");

    if (find_forward(slot, 0, request.name, false) < 0) {
        // Not in the snapshot: anything of that name on disk, of any kind, is left alone.
        std::optional<Location> pattern = resolve(path, Target::pattern);
        Node* directory = pattern ? node_at(pattern->drive, pattern->directory) : nullptr;
        bool on_disk = false;
        if (directory) {
            for (const Visible& entry : visible_entries(*directory))
                on_disk = on_disk || name_matches(pattern->packed, entry.packed);
        }
        if (on_disk) {
            expect.print(hidden_file_notice_head + path + hidden_file_notice_tail);
            expect.fail();
            return;
        }
    }

    if (request.mode & (Attribute::volume_label | Attribute::directory)) {
        expect.fail();
        return;
    }
    std::optional<Location> location = resolve(path, Target::name);
    // This comes before the branches below, so it covers both truncating a file and adding one.
    if (!location || in_read_only_tree(location->drive, location->directory)) {
        expect.fail(); // nothing is made or truncated in a read-only tree
        return;
    }
    uint8_t wanted = request.mode & Attribute::settable;
    std::shared_ptr<Inode> inode;
    if (location->existing) {
        Node& node = *location->existing->node;
        if (node.kind == NodeKind::directory || (node.inode->attributes & Attribute::read_only)) {
            expect.fail();
            return;
        }
        // The file is emptied in the inode it already has, so another handle open on it sees the
        // empty file too; its old position then lies past the end and reads as the end of the
        // file.
        inode = node.inode;
        inode->data.clear();
        inode->stamp.reset();
        inode->attributes = wanted;
    } else {
        std::optional<std::string> host_name = cp932_to_utf8(location->last);
        Node* directory = node_at(location->drive, location->directory);
        // children is keyed by host name, so this finds entries that visible_entries leaves out.
        if (!host_name || !directory || directory->children.count(*host_name)) {
            expect.fail(); // an entry DOS cannot see (a pipe, a dangling link) has the name
            return;
        }
        // The tree owns the node, while the inode is shared with the handle below: removing the
        // file later does not take the data from under an open handle.
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::file;
        node->inode = std::make_shared<Inode>();
        node->inode->attributes = wanted;
        inode = node->inode;
        directory->children.emplace(*host_name, std::move(node));
    }
    record.open = true;
    record.drive_index = static_cast<uint16_t>(slot);
    // Mode 3 allows both directions: read refuses only 2, and write refuses only 1.
    record.access_mode = 3;
    record.inode = inode;
    record.position = 0;
    // No rebuild is asked for, so the new file is missing from the snapshot, and cannot be opened
    // by name, until a close or another request brings one about.
    expect.reply(0x20);
}

void FileModel::open(const Request& request, Expect& expect)
{
    expect.send(0x21);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    expect.reply(0x21);
    expect.send(request.drive);
    expect.send(request.mode);
    expect.send(request.name);
    HandleModel& record = handles_[request.target];
    record.file_name = request.name;
    if (request.drive >= drive_count) {
        expect.invalid();
        return;
    }
    expect.mark(' ');
    size_t slot = request.drive;
    // The snapshot decides, not the tree: a file made since the last rebuild is not found here
    // even though it exists.
    if (find_forward(slot, 0, request.name, false) < 0) {
        expect.fail();
        return;
    }
    std::string path = name_path(slot_paths_[slot], request.name);
    expect.print("\n [ Open ] '" + path + "'\n");
    // The low two bits are the access: 1 reads, 2 writes, 3 does both and 0 is refused.
    uint16_t access = request.mode & 0x03;
    if (access == 0) {
        expect.fail();
        return;
    }
    std::optional<Location> location = resolve(path, Target::name);
    if (!location || !location->existing || location->existing->node->kind != NodeKind::file) {
        expect.fail();
        return;
    }
    const std::shared_ptr<Inode>& inode = location->existing->node->inode;
    if (access != 1 && ((inode->attributes & Attribute::read_only) || entry_in_read_only_tree(*location))) {
        expect.fail(); // a read-only file, or one in a read-only tree, is not opened for writing
        return;
    }
    // The handle is changed only after every check, so a failed open leaves an earlier file open
    // on it; just file_name has been replaced by then.
    record.open = true;
    record.drive_index = static_cast<uint16_t>(slot);
    record.access_mode = access;
    record.inode = inode;
    record.position = 0;
    expect.reply(0x21);
}

void FileModel::close(const Request& request, Expect& expect)
{
    expect.send(0x22);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark('C');
    // The first reply acknowledges the head, the second tells the result, so closing a handle that
    // is not open gives 22h and then the error byte.
    expect.reply(0x22);
    if (!record.open) {
        expect.fail();
        return;
    }
    // file_name and drive_index are kept, so handle_info can still look up the entry after the
    // close.
    record.open = false;
    record.inode.reset();
    // New files, sizes and times show up in the listings from here on; all slots are marked, as
    // more than one may show the directory.
    expect.rebuild(0x07);
    expect.reply(0x22);
}

void FileModel::read(const Request& request, Expect& expect)
{
    expect.send(request.code);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark(request.code == 0x23 ? 'R' : 'V');
    expect.reply(request.code);
    expect.send(request.spare);
    expect.send_long24(request.value);

    uint32_t remaining = request.value;
    // Tested inside the loop only, so a read of zero bytes ends with 00h even on a handle that is
    // not open.
    bool readable = record.open && record.access_mode != 2;
    int block = 0;
    while (remaining > 0) {
        if (!readable) {
            expect.fail();
            return;
        }
        const Bytes& data = record.inode->data;
        size_t wanted = std::min<size_t>(remaining, read_block_size);
        // The comparison guards the subtraction, which is unsigned and would wrap for a position
        // past the end. Asking 300 bytes of a 200-byte file gives blocks of 128 and 72, and the
        // third round gets 0 and stops.
        size_t got = record.position < data.size() ? std::min<size_t>(wanted, data.size() - record.position) : 0;
        if (got == 0)
            break; // the end of the file
        const uint8_t* bytes = data.data() + record.position;
        expect.reply(static_cast<uint8_t>(got));
        for (size_t i = 0; i < got; ++i)
            expect.reply(bytes[i]);
        expect.reply(checksum(bytes, got));
        // The position moves before the client has answered, so a block that it then refuses still
        // counts as read.
        record.position += got;
        if (block == request.stop_block && request.quit_at_cut) {
            expect.quit_while_waiting(); // the answer reads as FFh: a stop, with no mark
            expect.fail();
            return;
        }

        // Each block is answered with 20h, go on, apart from the one where the request asks for a
        // stop.
        uint8_t answer = block == request.stop_block ? request.stop_answer : 0x20;
        expect.send(answer);
        if (answer == 0x21) {
            expect.mark('x');
            expect.fail();
            return;
        }
        if (answer != 0x20) {
            expect.fail();
            return;
        }
        expect.mark('.');
        remaining -= static_cast<uint32_t>(got);
        ++block;
    }
    // A block length of zero ends the data, whether the count was reached or the file ran out.
    expect.reply(0x00);
}

void FileModel::write(const Request& request, Expect& expect)
{
    expect.send(0x24);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark('W');
    expect.reply(0x24);
    // Looked at only when a good block arrives: with no blocks a write ends normally even on a
    // handle that is not open.
    bool writable = record.open && record.access_mode != 1;
    for (size_t index = 0; index < request.blocks.size(); ++index) {
        const WriteBlock& block = request.blocks[index];
        if (request.quit_at_cut && static_cast<int>(index) == request.cut_block) {
            // Cut short by the quit: the rest reads as FFh, and the block is never written.
            expect.send(static_cast<uint8_t>(block.data.size()));
            // The length byte sent before announces the full block, but at most cut_bytes of it
            // follow; the minimum keeps the range inside the block.
            expect.send(Bytes(block.data.begin(), block.data.begin() + static_cast<std::ptrdiff_t>(std::min(request.cut_bytes, block.data.size()))));
            expect.quit_while_waiting();
            expect.fail();
            return;
        }
        uint8_t sum = checksum(block.data.data(), block.data.size());
        expect.send(static_cast<uint8_t>(block.data.size()));
        expect.send(block.data);
        // An exclusive or with a value other than zero cannot give the sum back, so this checksum
        // is certain to be wrong.
        expect.send(block.wrong_checksum ? static_cast<uint8_t>(sum ^ 0x5A) : sum);
        // Tested before writable, so a damaged block is answered with 21h even on a handle that
        // cannot be written. Neither file nor position changes.
        if (block.wrong_checksum) {
            expect.mark('x');
            expect.reply(0x21); // refused; the client may send it again
            continue;
        }
        if (!writable) {
            expect.fail(); // the client sends no more blocks after the error byte
            return;
        }
        write_at(*record.inode, record.position, block.data.data(), block.data.size());
        record.position += block.data.size();
        expect.mark('.');
        expect.reply(0x20);
    }
    // A length of zero ends the write.
    if (request.end_length == 0) {
        expect.send(0x00);
        expect.send(request.spare); // the end's checksum byte; no answer
        return;
    }
    // Any other end length fails the request, but the blocks accepted before it stay in the file.
    expect.send(request.end_length);
    expect.fail();
}

void FileModel::get_byte(const Request& request, Expect& expect)
{
    // get and peek differ in their code, their mark and whether the position moves; the answer has
    // the same form.
    bool peek = request.kind == RequestKind::peek_byte;
    uint8_t code = peek ? 0x28 : 0x25;
    expect.send(code);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark(peek ? 'B' : 'G');
    expect.reply(code);
    if (!record.open || record.access_mode == 2) {
        // The answer is a status and a data byte, so a failure still sends the status 00h, with
        // the error byte in the place of the data.
        expect.reply(0x00);
        expect.fail();
        return;
    }
    const Bytes& data = record.inode->data;
    if (record.position >= data.size()) {
        expect.reply(0x00);
        expect.reply_any(); // at the end of the file the data byte carries no information
        return;
    }
    expect.reply(0x01);
    expect.reply(data[record.position]);
    // Peeking leaves the position alone, so the next request gets the same byte.
    if (!peek)
        ++record.position;
}

void FileModel::put_byte(const Request& request, Expect& expect)
{
    expect.send(0x26);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark('P');
    expect.reply(0x26);
    if (request.quit_at_cut) {
        // The byte never comes: the server quits instead, and writes nothing.
        expect.quit_while_waiting();
        expect.fail();
        return;
    }
    // The client sends the byte before it can know that the handle does not allow writing, so it
    // is part of the exchange in either case.
    expect.send(request.spare);
    if (!record.open || record.access_mode == 1) {
        expect.fail();
        return;
    }
    write_at(*record.inode, record.position, &request.spare, 1);
    ++record.position;
    expect.reply(0x01);
}

void FileModel::seek(const Request& request, Expect& expect)
{
    expect.send(0x29);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark('S');
    expect.reply(0x29);
    expect.send(request.mode);
    expect.send_long24(request.value);
    // Signed and 64 bits wide, so that negative offsets and sums past 32 bits can be tested below
    // without wrapping.
    int64_t value = request.value;
    int64_t offset = 0;
    switch (request.mode) {
    case 0:
        offset = value;
        break;
    case 1:
        // From the current position the 24 bits are signed: FFFFFFh is -1 and 800000h is -8388608.
        offset = (value & 0x800000) ? value - 0x1000000 : value;
        break;
    case 2:
        // From the end the value counts backwards: 10 in a file of 100 bytes gives position 90,
        // and a position past the end cannot be reached this way.
        offset = -value;
        break;
    default:
        expect.fail();
        return;
    }
    if (!record.open) {
        expect.fail();
        return;
    }
    int64_t base = request.mode == 0 ? 0
                   : request.mode == 1 ? static_cast<int64_t>(record.position)
                                       : static_cast<int64_t>(record.inode->data.size());
    int64_t target = base + offset;
    // A target past the end of the file is allowed: reading there gives nothing, and writing fills
    // the gap with zeros. On failure the position stays.
    if (target < 0 || target > static_cast<int64_t>(position_limit)) {
        expect.fail();
        return;
    }
    record.position = static_cast<uint64_t>(target);
    expect.reply(0x29);
    // The position is kept in full but the reply is clamped: 1800000h is answered as FF FF FF.
    expect.reply_long24(record.position);
}

void FileModel::handle_info(const Request& request, Expect& expect)
{
    expect.send(0x2A);
    expect.send(request.target);
    if (request.target >= handle_count) {
        expect.invalid();
        return;
    }
    HandleModel& record = handles_[request.target];
    expect.mark('I');
    expect.reply(0x2A);
    expect.send(request.mode);
    // Mode 0 reports the live handle, including bytes written since the last rebuild; mode 1
    // reports the entry as the snapshot holds it.
    if (request.mode == 0) {
        if (!record.open) {
            expect.fail();
            return;
        }
        expect.reply(0x2A);
        expect.reply(static_cast<uint8_t>(record.access_mode & 0xFF));
        expect.reply_long24(record.position);
        expect.reply_long24(record.inode->data.size());
        return;
    }
    if (request.mode == 1) {
        // The handle need not be open. The name is the one last given to create or open, even if
        // that failed later on, while drive_index dates from the last success.
        int found = find_forward(record.drive_index, 0, record.file_name, false);
        if (found < 0) {
            expect.fail();
            return;
        }
        const SnapshotEntry& entry = snapshots_[record.drive_index][static_cast<size_t>(found)];
        expect.reply(0x2A);
        expect.reply(entry.name);
        expect.reply(entry.attr);
        return;
    }
    expect.fail();
}

void FileModel::entry_info(const Request& request, Expect& expect)
{
    expect.send(0x2B);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark('D');
    expect.reply(0x2B);
    expect.send(request.mode);
    expect.send(request.name);
    // Reading answers from the snapshot, so a file still being written shows its size and time as
    // of the last rebuild.
    if (request.mode == 0) {
        int found = find_forward(slot, 0, request.name, false);
        if (found < 0) {
            expect.fail();
            return;
        }
        const SnapshotEntry& entry = snapshots_[slot][static_cast<size_t>(found)];
        expect.reply(0x2B);
        expect.reply(entry.attr);
        expect.reply_word(entry.stamp.time);
        expect.reply_word(entry.stamp.date);
        expect.reply_long24(entry.size);
        return;
    }
    if (request.mode == 1) {
        set_entry_info(slot, request, expect);
        return;
    }
    expect.fail();
}

void FileModel::set_entry_info(size_t slot, const Request& request, Expect& expect)
{
    // These fields belong to the request and are sent before any check, so the failures below come
    // after all of them.
    expect.send(request.attribute);
    expect.send_word(request.time);
    expect.send_word(request.date);
    if (names_dot_entry(slot, request.name) || find_forward(slot, 0, request.name, false) < 0) {
        expect.fail();
        return;
    }
    std::string path = name_path(slot_paths_[slot], request.name);
    if (std::optional<Location> location = resolve(path, Target::name);
        location && location->existing && entry_in_read_only_tree(*location)) {
        expect.fail(); // neither the date nor the attribute changes
        return;
    }
    // A time and date that are both zero leave the stamp alone, which lets a client change just
    // the attribute.
    if (request.time != 0 || request.date != 0) {
        std::optional<Location> location = resolve(path, Target::name);
        if (!location || !location->existing || location->existing->node->kind != NodeKind::file) {
            expect.fail(); // it is opened for reading, which a directory is not
            return;
        }
        Stamp stamp{request.time, request.date};
        std::shared_ptr<Inode>& inode = location->existing->node->inode;
        // A stamp with impossible fields, such as 30 February, is not stored: the inode then falls
        // back to the host's time.
        if (stamp_is_exact(stamp))
            inode->stamp = stamp;
        else
            inode->stamp.reset(); // the host puts it right its own way: read it back from there
    }
    if (request.attribute & ~Attribute::settable) {
        expect.fail(); // the date and time set above stay
        return;
    }
    // Resolved once more because the stamp step may have been skipped, and because directories,
    // refused there, are accepted here.
    std::optional<Location> location = resolve(path, Target::name);
    if (!location || !location->existing) {
        expect.fail();
        return;
    }
    Node& node = *location->existing->node;
    if (node.kind == NodeKind::directory)
        node.attributes = request.attribute;
    else
        node.inode->attributes = request.attribute;
    // Reached only on full success: after a refused attribute the new stamp is in the inode, but
    // the snapshot goes on showing the old one.
    expect.rebuild(0x07);
    expect.reply(0x2B);
}

void FileModel::find(const Request& request, Expect& expect)
{
    expect.send(0x2C);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark('F');
    expect.reply(0x2C);
    expect.send(request.mode);
    expect.send_word(static_cast<uint16_t>(request.value));
    expect.send(request.name);
    // The start is read as signed: FFFFh is -1, which searches forward from the first entry but
    // finds nothing backward.
    int start = static_cast<int16_t>(request.value);
    int found;
    // Bit 0 gives the direction, and 80h lets hidden entries be found as well.
    switch (request.mode) {
    case 0x00:
        found = find_forward(slot, start, request.name, true);
        break;
    case 0x01:
        found = find_backward(slot, start, request.name, true);
        break;
    case 0x80:
        found = find_forward(slot, start, request.name, false);
        break;
    case 0x81:
        found = find_backward(slot, start, request.name, false);
        break;
    default:
        expect.fail();
        return;
    }
    if (found < 0) {
        // Finding nothing is an ordinary answer, 02h, and not a failure: no error byte is sent and
        // failed stays off.
        expect.mark('*');
        expect.reply(0x02);
        return;
    }
    expect.reply(0x2C);
    // The index belongs to the current snapshot; after a rebuild the same number may stand for
    // another entry.
    expect.reply_word(static_cast<uint16_t>(found));
    expect.reply(snapshots_[slot][static_cast<size_t>(found)].name);
}

void FileModel::rename(const Request& request, Expect& expect)
{
    expect.send(0x2D);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark('N');
    expect.reply(0x2D);
    expect.send(request.name);
    expect.send(request.new_name);
    if (names_dot_entry(slot, request.name) || find_forward(slot, 0, request.name, false) < 0 ||
        !client_name_valid(request.new_name)) {
        expect.fail();
        return;
    }
    std::optional<Location> from = resolve(name_path(slot_paths_[slot], request.name), Target::name);
    if (!from || !from->existing) {
        expect.fail();
        return;
    }
    // A free name resolves with existing empty, which is the result wanted here.
    std::optional<Location> to = resolve(name_path(slot_paths_[slot], request.new_name), Target::name);
    if (!to || to->drive != from->drive) {
        expect.fail();
        return;
    }
    if (to->existing) {
        expect.fail(); // a rename never replaces, not even the file itself
        return;
    }
    // The path of the entry itself, needed to see whether a folder being renamed is or contains a
    // protected root.
    std::vector<std::string> moved_path = from->directory;
    moved_path.push_back(from->existing->host_name);
    if (in_read_only_tree(from->drive, from->directory) || in_read_only_tree(to->drive, to->directory) ||
        (from->existing->node->kind == NodeKind::directory && holds_read_only_root(from->drive, moved_path))) {
        expect.fail(); // nothing leaves or enters a read-only tree, and a folder holding one stays
        return;
    }
    // The new host name is made from the DOS name in capitals, so "new.txt" becomes NEW.TXT on the
    // host.
    std::optional<std::string> host_name = cp932_to_utf8(to->last);
    if (!host_name) {
        expect.fail();
        return;
    }
    // resolve has walked both directories already, which is why the pointers are used without a
    // test.
    Node* source = node_at(from->drive, from->directory);
    Node* destination = node_at(to->drive, to->directory);
    if (destination->children.count(*host_name)) {
        expect.fail(); // an entry DOS cannot see has the name
        return;
    }
    // Taking the map node out and giving it a new key keeps the same Node and inode, so open
    // handles and the contents of a folder are unaffected. The name was tested as free above;
    // otherwise insert would refuse it and the entry would be lost.
    auto moved = source->children.extract(from->existing->host_name);
    moved.key() = *host_name;
    destination->children.insert(std::move(moved));
    expect.rebuild(0x07);
    expect.reply(0x2D);
}

void FileModel::remove(const Request& request, Expect& expect)
{
    expect.send(0x2E);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark('K');
    expect.reply(0x2E);
    expect.send(request.name);
    if (names_dot_entry(slot, request.name) || find_forward(slot, 0, request.name, false) < 0) {
        expect.fail();
        return;
    }
    std::optional<Location> location = resolve(name_path(slot_paths_[slot], request.name), Target::name);
    if (!location || !location->existing) {
        expect.fail();
        return;
    }
    Node& node = *location->existing->node;
    if (node.kind == NodeKind::directory || (node.inode->attributes & Attribute::read_only) ||
        in_read_only_tree(location->drive, location->directory)) {
        expect.fail(); // delete removes files only, never a read-only one, never in a read-only tree
        return;
    }
    // The node is destroyed here and must not be used afterwards. A handle open on the file shares
    // the inode and can go on reading and writing it.
    node_at(location->drive, location->directory)->children.erase(location->existing->host_name);
    expect.rebuild(0x07);
    expect.reply(0x2E);
}

void FileModel::free_space(const Request& request, Expect& expect)
{
    expect.send(0x2F);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark('U');
    expect.reply(0x2F);
    // The second byte is the result, and it comes whatever the host reports: this request has no
    // failure answer once the slot is valid.
    expect.reply(0x2F);
    uint8_t drive = static_cast<uint8_t>((static_cast<uint8_t>(slot_paths_[slot][0]) & ~0x20) - 'A');
    struct statvfs host {};
    bool plenty = drive < drive_count && ::statvfs(host_roots_[drive].c_str(), &host) == 0 &&
                  uint64_t{host.f_bavail} * (host.f_frsize ? host.f_frsize : host.f_bsize) >= plenty_free;
    if (plenty) {
        expect.reply_long24(long24_max + uint64_t{1}); // 16 MiB or more: FF FF FF
        return;
    }
    // Little room on the host: the figure moves with every write, by
    // anyone; the model takes any.
    expect.reply_any();
    expect.reply_any();
    expect.reply_any();
}

void FileModel::change_dir(const Request& request, Expect& expect)
{
    expect.send(0x3F);
    expect.send(request.target);
    if (request.target >= drive_count) {
        expect.invalid();
        return;
    }
    size_t slot = request.target;
    expect.mark(' ');
    expect.print("\n");
    expect.reply(0x3F);
    expect.send(request.text);
    if (request.terminated)
        expect.send(request.terminator);
    std::string text(request.text.begin(), request.text.end());
    std::string console;
    // An empty text changes nothing and just has the slots listed.
    if (!text.empty())
        set_drive_dir(slot, text, console);
    expect.print(console);
    // Only this slot's path can have changed, so only its bit is set: slot 2 gives 04h.
    expect.rebuild(static_cast<uint8_t>(1u << slot));
    for (size_t i = 0; i < drive_count; ++i)
        expect.print(std::string(" ") + static_cast<char>('A' + i) + "|" + slot_paths_[i] + "\n");
    // An unknown path gets the same answer as a good one; the message on the console and the
    // unchanged listing are the only signs.
    expect.reply(0x3F);
    // Bytes after an unterminated text are heads of requests that are none.
    expect.send(request.tail);
    for (size_t i = 0; i + 1 < request.tail.size(); i += 2)
        expect.invalid();
}

} // namespace model
