/*
 * Builds the known starting contents of the drives on disk and in the model at once, and later
 * checks that the two still agree. make_starting_trees sends each entry through a TreeWriter,
 * which writes the host entry and adds the matching node. Once requests have run, disk_differences
 * walks both trees with compare_tree and looks at the canary beside the drives. Both halves use
 * the same directory names and the same way of storing attributes, so a change to one must be made
 * in the other. Failures are gathered as lines of text, and an empty string means none.
 */
#include "model/host_tree.h"

#include "support/host_names.h"

#include "model/seeded_random.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace model {

namespace {
// The "user." namespace needs no privilege, but Linux takes such attributes only on regular files
// and directories. Pipes and links therefore carry none, and compare_tree checks none on them.
constexpr const char* attribute_name = "user.DOSATTRIB";
// Bits 0x26, the part of an attribute byte that goes into the extended attribute. Read-only is
// left out because the mode bits hold it, and directory is masked away when the text is read back.
constexpr uint8_t hidden_system_archive = Attribute::hidden | Attribute::system | Attribute::archive;
// Indexed by drive number, so the order must match the model's roots. drive_roots and the list of
// entries expected beside the drives both use it.
const char* const drive_directories[FileModel::drive_count] = {"a", "b", "c"};
constexpr const char* canary_directory = "outside";
constexpr const char* canary_file = "KEEP.TXT";
constexpr const char* canary_text = "nothing may touch this";

// Writes entries on disk and into the model's tree side by side.
class TreeWriter {
public:
    // Holds the node, generator and problem text by reference, so all three must outlive the
    // writer. Writers for subdirectories draw from the same generator, so the order of calls
    // decides what every later file contains.
    TreeWriter(std::string host_directory, Node& node, SeededRandom& random, std::string& problems)
        : host_directory_(std::move(host_directory)), node_(node), random_(random), problems_(problems)
    {
    }

    // The node is added only after the whole file is on disk; a failed or short write leaves the
    // model without it. An existing file counts as a failure because of O_EXCL.
    void file(const std::string& name, size_t size, uint8_t attributes = Attribute::archive, bool dated = false)
    {
        std::string path = at(name);
        Bytes data = random_.bytes(size);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || (!data.empty() && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))) {
            problems_ += "cannot write " + path + "\n";
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::file;
        node->inode = std::make_shared<Inode>();
        node->inode->data = std::move(data);
        node->inode->attributes = attributes;
        if (dated) {
            // Some day between 1980 and 2100, at an even second, as DOS can say it.
            time_t when = 315532800 + static_cast<time_t>(random_.below(3786825600u / 2)) * 2;
            const timespec times[2] = {{when, 0}, {when, 0}};
            if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
                problems_ += "cannot date " + path + "\n";
            // The model gets its stamp from the same moment the host file was given. An undated
            // file keeps an empty stamp, and compare_tree then leaves its time unchecked.
            node->inode->stamp = stamp_of_host_time(when);
        }
        keep_attributes(path, attributes, false);
        node_.children.emplace(name, std::move(node));
    }

    // Returns a writer for the new directory, so calls can be chained to fill it. Read-only takes
    // effect at once as mode 0555, after which an ordinary user can create nothing inside.
    TreeWriter directory(const std::string& name, uint8_t attributes = 0)
    {
        std::string path = at(name);
        if (::mkdir(path.c_str(), 0755) != 0)
            problems_ += "cannot make " + path + "\n";
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::directory;
        node->attributes = attributes;
        keep_attributes(path, attributes, true);
        // Taken before the pointer moves into the map. The move hands over ownership but leaves
        // the Node where it is, so the reference stays good for the returned writer.
        Node& made = *node;
        node_.children.emplace(name, std::move(node));
        return TreeWriter(path, made, random_, problems_);
    }

    void fifo(const std::string& name)
    {
        if (::mkfifo(at(name).c_str(), 0644) != 0)
            problems_ += "cannot make the pipe " + at(name) + "\n";
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::fifo;
        node_.children.emplace(name, std::move(node));
    }

    void dangling_link(const std::string& name, const std::string& target)
    {
        if (::symlink(target.c_str(), at(name).c_str()) != 0)
            problems_ += "cannot link " + at(name) + "\n";
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::dangling_link;
        node->link_target = target;
        node_.children.emplace(name, std::move(node));
    }

private:
    std::string at(const std::string& name) const { return host_directory_ + "/" + name; }

    // Hidden, system and archive in the extended attribute, read-only as
    // the missing write permission, as the server keeps them.
    void keep_attributes(const std::string& path, uint8_t attributes, bool directory)
    {
        uint8_t stored = attributes & hidden_system_archive;
        // The default is stored as no attribute at all: archive alone for a file, nothing for a
        // directory. HIDDEN.DAT gets "0x22" and HIDDIR "0x12", while RDONLY.TXT leaves just
        // archive after the mask and gets no text.
        if (stored != (directory ? 0 : Attribute::archive)) {
            char text[8];
            int length = std::snprintf(text, sizeof text, "0x%02x", stored | (directory ? Attribute::directory : 0));
            if (::setxattr(path.c_str(), attribute_name, text, static_cast<size_t>(length), 0) != 0)
                problems_ += "cannot keep the attributes of " + path + ": " + std::strerror(errno) + "\n";
        }
        // Must come after setxattr, since setting a user attribute needs write permission on the
        // file, which this takes away. Neither call alters the modification time set earlier.
        if ((attributes & Attribute::read_only) && ::chmod(path.c_str(), directory ? 0555 : 0444) != 0)
            problems_ += "cannot make " + path + " read-only\n";
    }

    std::string host_directory_;
    Node& node_;
    SeededRandom& random_;
    std::string& problems_;
};

// One branch stays under 4 bytes so that empty and nearly empty files turn up among the ordinary
// ones.
size_t small_size(SeededRandom& random) { return random.chance(20) ? random.below(4) : random.below(700); }

std::string kind_name(NodeKind kind)
{
    switch (kind) {
    case NodeKind::file:
        return "a file";
    case NodeKind::directory:
        return "a directory";
    case NodeKind::fifo:
        return "a pipe";
    case NodeKind::dangling_link:
        return "a dangling link";
    }
    return "?";
}

// Expects a status from lstat. With stat a link would be followed, and S_ISLNK could not be true.
bool has_kind(const struct stat& status, NodeKind kind)
{
    switch (kind) {
    case NodeKind::file:
        return S_ISREG(status.st_mode);
    case NodeKind::directory:
        return S_ISDIR(status.st_mode);
    case NodeKind::fifo:
        return S_ISFIFO(status.st_mode);
    case NodeKind::dangling_link:
        return S_ISLNK(status.st_mode);
    }
    return false;
}

// False when the file cannot be opened or a read fails midway; data may then hold the part already
// read. O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place.
bool read_whole(const std::string& path, Bytes& data)
{
    data.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    uint8_t buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    ::close(fd);
    return got == 0;
}

// The attribute bits the host keeps for an entry, read as the server reads
// them: read-only from the owner's write permission; hidden, system and
// archive from the extended attribute's text, archive alone for a file
// without one.
std::optional<uint8_t> host_attributes(const std::string& path, const struct stat& status, std::string& problem)
{
    bool directory = S_ISDIR(status.st_mode);
    // Taken from the mode bits rather than by trying access, so the answer is the same when the
    // tests run as root.
    uint8_t attributes = (status.st_mode & S_IWUSR) ? 0 : Attribute::read_only;
    char text[64];
    ssize_t size = ::getxattr(path.c_str(), attribute_name, text, sizeof text - 1);
    if (size < 0) {
        // ENODATA just means the entry has its default attributes. Any other error, such as a
        // value too long for the buffer, is reported instead of passing for the default.
        if (errno != ENODATA) {
            problem = std::string("cannot read its attributes: ") + std::strerror(errno);
            return std::nullopt;
        }
        return static_cast<uint8_t>(attributes | (directory ? 0 : Attribute::archive));
    }
    text[size] = '\0';
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 16);
    // An empty value needs its own test: strtoul stops at once on the terminator, so the check of
    // end alone would accept it as zero.
    if (size == 0 || *end != '\0') {
        problem = "its attribute text " + printable(std::string_view(text, static_cast<size_t>(size))) + " is no number";
        return std::nullopt;
    }
    return static_cast<uint8_t>(attributes | (value & hidden_system_archive));
}

std::string attribute_text(uint8_t attributes)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", attributes);
    return text;
}

// Compares one directory in both directions, then descends. An entry missing or of the wrong kind
// is reported once and skipped, while wrong attributes do not stop the check of contents or
// children.
void compare_tree(const Node& node, const std::string& path, std::string& differences)
{
    bool readable = false;
    std::set<std::string> on_disk = host_names_in(path, &readable);
    if (!readable) {
        differences += path + ": the directory cannot be read\n";
        return;
    }
    for (const std::string& name : on_disk) {
        if (!node.children.count(name))
            differences += path + "/" + name + ": on disk, not in the model\n";
    }
    for (const auto& [name, child] : node.children) {
        std::string child_path = path + "/" + name;
        if (!on_disk.count(name)) {
            differences += child_path + ": in the model (" + kind_name(child->kind) + "), not on disk\n";
            continue;
        }
        // lstat looks at the entry itself; stat would fail on a dangling link and report it as
        // missing.
        struct stat status {};
        if (::lstat(child_path.c_str(), &status) != 0 || !has_kind(status, child->kind)) {
            differences += child_path + ": not " + kind_name(child->kind) + " on disk\n";
            continue;
        }
        if (child->kind == NodeKind::fifo)
            continue;
        if (child->kind == NodeKind::dangling_link) {
            char target[512];
            // readlink adds no terminator, so the string is built from the returned length, and
            // only once that is known not to be negative.
            ssize_t length = ::readlink(child_path.c_str(), target, sizeof target);
            if (length < 0 || std::string(target, static_cast<size_t>(length)) != child->link_target)
                differences += child_path + ": the link points elsewhere\n";
            continue;
        }
        std::string problem;
        std::optional<uint8_t> attributes = host_attributes(child_path, status, problem);
        uint8_t expected = child->kind == NodeKind::file ? child->inode->attributes : child->attributes;
        if (!attributes)
            differences += child_path + ": " + problem + "\n";
        else if (*attributes != expected)
            differences += child_path + ": attributes " + attribute_text(*attributes) + ", the model has " +
                           attribute_text(expected) + "\n";
        if (child->kind == NodeKind::directory) {
            compare_tree(*child, child_path, differences);
            continue;
        }
        Bytes data;
        const Bytes& expected_data = child->inode->data;
        if (!read_whole(child_path, data)) {
            differences += child_path + ": cannot be read\n";
        } else if (data != expected_data) {
            size_t first = 0;
            // Stops at the shorter length when one side is a prefix of the other: 5 bytes on disk
            // against 8 in the model, the first 5 equal, gives byte 5.
            while (first < data.size() && first < expected_data.size() && data[first] == expected_data[first])
                ++first;
            differences += child_path + ": " + std::to_string(data.size()) + " bytes on disk, " +
                           std::to_string(expected_data.size()) + " in the model, first difference at byte " +
                           std::to_string(first) + "\n";
        }
        // Compared as DOS stamps, since the model holds nothing finer. Files without a known stamp
        // are passed over because their time is the host's own.
        if (child->inode->stamp && stamp_of_host_time(status.st_mtime) != *child->inode->stamp) {
            Stamp seen = stamp_of_host_time(status.st_mtime);
            char text[96];
            std::snprintf(text, sizeof text, ": time %04X date %04X on disk, the client set %04X %04X\n", seen.time,
                          seen.date, child->inode->stamp->time, child->inode->stamp->date);
            differences += child_path + text;
        }
    }
}
} // namespace

std::array<std::string, FileModel::drive_count> SessionDirectory::drive_roots() const
{
    std::array<std::string, FileModel::drive_count> roots;
    for (size_t drive = 0; drive < FileModel::drive_count; ++drive)
        roots[drive] = directory_.file(drive_directories[drive]);
    return roots;
}

// Needs a session directory without these entries, as existing ones are reported as problems. The
// same seed gives the same trees, but adding or moving a file changes the sizes and contents of
// those written after it.
std::string make_starting_trees(FileModel& model, const SessionDirectory& directory, uint64_t seed)
{
    std::string problems;
    SeededRandom random(seed ^ 0x5EED7EE5ull);
    std::array<std::string, FileModel::drive_count> roots = directory.drive_roots();
    for (const std::string& root : roots) {
        if (::mkdir(root.c_str(), 0755) != 0)
            problems += "cannot make " + root + "\n";
    }
    // Lies beside the drive roots, outside anything the server is given to serve, so a change here
    // shows that a request got out of its drive.
    std::string canary = directory.base() + "/" + canary_directory;
    if (::mkdir(canary.c_str(), 0755) != 0)
        problems += "cannot make " + canary + "\n";
    int fd = ::open((canary + "/" + canary_file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, canary_text, std::strlen(canary_text)) < 0)
        problems += "cannot write the canary\n";
    if (fd >= 0)
        ::close(fd);

    TreeWriter a(roots[0], model.drive_root(0), random, problems);
    a.file("README.TXT", small_size(random), Attribute::archive, true);
    a.file("EMPTY", 0);
    a.file("lower.txt", small_size(random));
    a.file("HIDDEN.DAT", small_size(random), Attribute::hidden | Attribute::archive);
    a.file("SYSTEM.SYS", small_size(random), Attribute::system);
    a.file("RDONLY.TXT", small_size(random), Attribute::read_only | Attribute::archive, true);
    a.file("longfilename.txt", small_size(random)); // no 8.3 name: seen under its alias
    a.file("\xe3\x83\x82.TXT", small_size(random));  // "\x83\x61" in code page 932: its trail byte is "a"
    a.fifo("FIFO.TXT");
    // Resolved from the root of drive A, the target lies in the canary directory and does not
    // exist. A server that created a file through this link would leave GOT.TXT there, which
    // disk_differences reports.
    a.dangling_link("DANGLE.TXT", std::string("../") + canary_directory + "/GOT.TXT");
    TreeWriter sub = a.directory("SUB");
    sub.file("INNER.TXT", small_size(random));
    sub.directory("DEEP").file("BOTTOM.DAT", small_size(random), Attribute::archive, true);

    TreeWriter b(roots[1], model.drive_root(1), random, problems);
    b.file("DATA.BIN", random.below(2000));
    b.directory("SUB").file("B1.TXT", small_size(random));
    b.directory("\xe8\xa1\xa8").file("\xe8\xa1\xa8.TXT", small_size(random)); // "\x95\x5c": its trail byte is "\"
    b.directory("HIDDIR", Attribute::hidden).file("H.TXT", small_size(random));

    TreeWriter c(roots[2], model.drive_root(2), random, problems);
    c.file("NOTES.TXT", small_size(random), Attribute::archive, true);
    TreeWriter many = c.directory("DIR2");
    // Gives F00.TXT to F11.TXT, so that one directory has a dozen names fitting a single pattern.
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.TXT", i);
        many.file(name, random.below(300));
    }
    c.directory("SUB");
    // Fourteen levels of 8-character names: from the thirteenth on, a path
    // in there no longer fits DOS's 127 characters.
    std::optional<TreeWriter> level(c.directory("LONG"));
    // "C:\LONG" is 7 characters and each level adds 9. At depth 12 the directory takes 115 and
    // F.TXT in it 121, which fits; at depth 13 they take 124 and 130, so the directory still fits
    // but its file does not.
    for (int depth = 1; depth <= 14; ++depth) {
        TreeWriter below = level->directory("ABCDEFGH");
        if (depth == 12 || depth == 13)
            below.file("F.TXT", small_size(random));
        // A TreeWriter has reference members and cannot be assigned, so the old one is destroyed
        // and a copy of the deeper one built in its place.
        level.emplace(below);
    }
    return problems;
}

std::string disk_differences(const FileModel& model, const SessionDirectory& directory)
{
    std::string differences;
    std::array<std::string, FileModel::drive_count> roots = directory.drive_roots();
    for (size_t drive = 0; drive < FileModel::drive_count; ++drive)
        compare_tree(model.drive_root(drive), roots[drive], differences);

    // Beside the drives nothing may change: no entry comes or goes, and the canary stays as it was.
    bool readable = false;
    std::set<std::string> beside = host_names_in(directory.base(), &readable);
    std::set<std::string> expected = {drive_directories[0], drive_directories[1], drive_directories[2], canary_directory};
    if (beside != expected)
        differences += directory.base() + ": entries beside the drives changed\n";
    std::set<std::string> canary = host_names_in(directory.base() + "/" + canary_directory, &readable);
    Bytes data;
    // The exact set of names catches an added file as well as a missing one. read_whole has to run
    // before the text is compared, because it fills data.
    if (canary != std::set<std::string>{canary_file} ||
        !read_whole(directory.base() + "/" + canary_directory + "/" + canary_file, data) ||
        std::string(data.begin(), data.end()) != canary_text)
        differences += directory.base() + "/" + canary_directory + ": the canary was touched\n";
    return differences;
}

// Finds out by trying, as support depends on the file system under the directory. False also when
// the probe file cannot be created. The probe is removed again, so it does not show up as a stray
// entry.
bool keeps_extended_attributes(const std::string& directory)
{
    std::string probe = directory + "/attribute-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    bool kept = ::setxattr(probe.c_str(), attribute_name, "0x22", 4, 0) == 0;
    ::unlink(probe.c_str());
    return kept;
}

} // namespace model
