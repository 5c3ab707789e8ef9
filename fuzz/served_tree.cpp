/*
 * Builds a private directory holding two siblings, a served tree and a canary tree, and later
 * compares the second with what was first written there. The constructor makes both, and an empty
 * base path is the single mark of failure that made() and the destructor go by. lay() throws away
 * and refills the served half only, so damage to the canary stays visible to outside_changes() in
 * later runs. The destructor removes the whole base directory.
 */
#include "served_tree.h"

#include "support/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {
constexpr const char* canary_text = "no request may reach this";

int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Depth first, since a directory can be removed only once it is empty. FTW_PHYS takes a symbolic
// link as an entry of its own, so a link to the canary is unlinked and not followed.
void remove_tree(const std::string& path)
{
    ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure; empty content passes, as 0 equals 0.
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return written;
}

bool read_file(const std::string& path, std::string& content)
{
    content.clear();
    // O_NONBLOCK keeps the open from hanging if a FIFO now stands at this name.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // 0 is the end of the file; -1 is a read error, even if content already holds some bytes.
    return got == 0;
}

// Where the file system keeps no extended attributes the file is just
// ordinary; the run goes on.
bool keep_attribute(const std::string& path, const char* text)
{
    int kept = ::setxattr(path.c_str(), "user.DOSATTRIB", text, std::strlen(text), 0);
    return kept == 0 || errno == ENOTSUP || errno == EOPNOTSUPP;
}

std::string pattern_text(size_t size)
{
    std::string text(size, '\0');
    // The cast keeps the low byte: i = 36 gives 255, i = 37 gives 262, stored as 6. The pattern
    // repeats after 256 bytes.
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(i * 7 + 3);
    return text;
}
} // namespace

ServedTree::ServedTree()
{
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/kob-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return;
    base_ = buffer.data();
    drive_ = base_ + "/drive";
    canary_ = base_ + "/canary";
    bool ok = ::mkdir(drive_.c_str(), 0755) == 0 && ::mkdir(canary_.c_str(), 0755) == 0 &&
              ::mkdir((canary_ + "/SUB").c_str(), 0755) == 0 && write_file(canary_ + "/KEEP.TXT", canary_text) &&
              write_file(canary_ + "/SUB/DEEP.TXT", canary_text);
    if (!ok) {
        remove_tree(base_);
        base_.clear();
    }
}

ServedTree::~ServedTree()
{
    if (!base_.empty())
        remove_tree(base_);
}

bool ServedTree::lay()
{
    // Anything the removal leaves behind makes the mkdir fail, and lay() then returns false.
    remove_tree(drive_);
    if (::mkdir(drive_.c_str(), 0755) != 0)
        return false;
    // Names the seed corpus uses: an ordinary file, an empty one, a
    // read-only, a hidden and a system file, one no 8.3 name, one whose
    // Shift-JIS trail byte is a backslash, and a directory two deep.
    bool ok = write_file(drive_ + "/A.TXT", pattern_text(300)) && write_file(drive_ + "/B.BIN", "") &&
              write_file(drive_ + "/RO.TXT", "read only", 0444) && write_file(drive_ + "/HID.DAT", "hidden") &&
              keep_attribute(drive_ + "/HID.DAT", "0x22") && write_file(drive_ + "/SYS.SYS", "system") &&
              keep_attribute(drive_ + "/SYS.SYS", "0x04") && write_file(drive_ + "/longname.text", "long") &&
              write_file(drive_ + "/\xe8\xa1\xa8.TXT", "sjis") && ::mkdir((drive_ + "/SUB").c_str(), 0755) == 0 &&
              write_file(drive_ + "/SUB/C.TXT", pattern_text(40)) && ::mkdir((drive_ + "/SUB/DEEP").c_str(), 0755) == 0;
    return ok;
}

std::string ServedTree::outside_changes() const
{
    std::string changes;
    if (host_names_in(base_) != std::set<std::string>{"canary", "drive"})
        changes += "entries beside the served tree came or went; ";
    if (host_names_in(canary_) != std::set<std::string>{"KEEP.TXT", "SUB"} ||
        host_names_in(canary_ + "/SUB") != std::set<std::string>{"DEEP.TXT"})
        changes += "the canary tree's entries changed; ";
    std::string content;
    // read_file clears content first, so the second comparison never sees the first file's text.
    if (!read_file(canary_ + "/KEEP.TXT", content) || content != canary_text ||
        !read_file(canary_ + "/SUB/DEEP.TXT", content) || content != canary_text)
        changes += "a canary file changed; ";
    return changes;
}
