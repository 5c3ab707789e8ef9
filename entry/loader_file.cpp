/*
 * Turns a file into the byte stream a loader sender pulls, in two passes over one descriptor.
 * open() runs fill() to the end to count the bytes and meet any refusal early, then rewind()
 * resets the state so that next() hands out the same conversion from the start. Both passes share
 * pending_, the encoder and the end flags, so open() must succeed before next() is called.
 */
#include "entry/loader_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t piece_size = 65536;
} // namespace

bool LoaderFile::open(const std::string& path, LoaderForm form, std::string& reason)
{
    form_ = form;
    int opened;
    // O_NONBLOCK keeps a FIFO with no writer from blocking here; the fstat below then refuses it.
    do
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        reason = std::strerror(errno);
        return false;
    }
    fd_.reset(opened);
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = S_ISDIR(status.st_mode) ? "it is a directory" : "it is no regular file";
        return false;
    }
    size_ = 0;
    reading_through_ = true;
    for (int got; (got = fill(reason)) != 0;) {
        if (got < 0)
            return false;
        size_ += pending_.size();
    }
    reading_through_ = false;
    return rewind(reason);
}

bool LoaderFile::rewind(std::string& reason)
{
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    encoder_ = DosTextEncoder{};
    pending_.clear();
    pending_at_ = 0;
    file_ended_ = ended_ = false;
    last_ = 0;
    return true;
}

int LoaderFile::fill(std::string& reason)
{
    pending_.clear();
    pending_at_ = 0;
    if (ended_)
        return 0;
    // The end is told one call late, so that bytes added at the last read, such as the 1Ah, still
    // go out.
    if (file_ended_) {
        ended_ = true;
        return 0;
    }
    char piece[piece_size];
    ssize_t count;
    do
        count = ::read(fd_.get(), piece, sizeof piece);
    while (count < 0 && errno == EINTR);
    if (count < 0) {
        // Saved first, since strerror may itself change errno.
        int error = errno;
        reason = std::strerror(error);
        return -error;
    }
    std::string_view read(piece, static_cast<size_t>(count));
    TextPlace refused;
    std::vector<TextPlace> said_before; // the reading through has them
    std::vector<TextPlace>& changed = reading_through_ ? changed_ : said_before;
    if (form_ == LoaderForm::binary) {
        pending_.assign(read);
    } else if (!encoder_.add(read, pending_, refused, changed) || (count == 0 && !encoder_.finish(refused))) {
        reason = place_text(refused) + " has no form in code page 932 (--send-binary sends the bytes as they are)";
        return -EILSEQ;
    }
    if (count == 0) {
        file_ended_ = true;
        // The last read may yield no bytes, so last_ carries the final byte of the earlier pieces.
        // An empty text has last_ 0 and becomes a single 1Ah, size 1.
        char last = pending_.empty() ? last_ : pending_.back();
        if (form_ == LoaderForm::text && last != static_cast<char>(loader_end_of_file))
            pending_.push_back(static_cast<char>(loader_end_of_file)); // what ends LOAD "COM:"
    }
    if (!pending_.empty())
        last_ = pending_.back();
    return 1;
}

long LoaderFile::next(uint8_t* buffer, size_t capacity, Failure& failure)
{
    // A loop, since fill() can answer 1 with nothing pending, as at a binary file's last read.
    while (pending_at_ == pending_.size()) {
        std::string reason;
        int got = fill(reason);
        if (got < 0)
            failure = got == -EILSEQ ? Failure{0, reason} : Failure{got, {}}; // the read's errno alone
        if (got <= 0)
            return got;
    }
    size_t count = std::min(capacity, pending_.size() - pending_at_);
    std::memcpy(buffer, pending_.data() + pending_at_, count);
    pending_at_ += count;
    return static_cast<long>(count);
}
