#pragma once
// The file kob --send or --send-binary sends to the pocket computer's
// BASIC, read a piece at a time so that a file of any size costs the same
// memory.
//
// --send sends a text as kobc's put --text writes one: UTF-8 on the host
// becomes code page 932 (Shift-JIS), each LF not after a CR becomes CR LF,
// and a 1Ah (the end of file that ends LOAD "COM:") is added where the
// text does not end with one. A character code page 932 cannot write, or
// bytes that are no UTF-8, refuse the file with its line and column.
// --send-binary sends the file's bytes as they are, and nothing else.
//
// open() reads the file through once, before any line opens: a file that
// cannot be sent ends kob at once, and the count of the bytes to send is
// known for the messages.

#include "platform/base/unique_fd.h"
#include "platform/dos/dos_text.h"
#include "platform/host/loader_sender.h"

#include <string>
#include <vector>

enum class LoaderForm { text, binary };

class LoaderFile final : public LoaderSource {
public:
    LoaderFile() = default;
    ~LoaderFile() override = default;
    LoaderFile(const LoaderFile&) = delete;
    LoaderFile& operator=(const LoaderFile&) = delete;

    // Opens the file at `path` and reads it through once; false with a
    // reason when it is no regular file, cannot be read, or cannot be sent
    // in `form`.
    [[nodiscard]] bool open(const std::string& path, LoaderForm form, std::string& reason);
    // The bytes to send, as the reading through found them.
    size_t size() const { return size_; }
    // The characters of a text that come back from the drive as others.
    const std::vector<TextPlace>& changed() const { return changed_; }

    long next(uint8_t* buffer, size_t capacity, Failure& failure) override;

private:
    // Reads the file's next piece into pending_, in the form to send:
    // 1 a piece, 0 the end, or -errno with the reason (-EILSEQ for text
    // that has no form in code page 932).
    int fill(std::string& reason);
    bool rewind(std::string& reason);

    UniqueFd fd_;
    LoaderForm form_ = LoaderForm::text;
    size_t size_ = 0;
    DosTextEncoder encoder_;
    std::vector<TextPlace> changed_; // found by the reading through
    bool reading_through_ = false;
    std::string pending_;
    size_t pending_at_ = 0;
    bool file_ended_ = false;
    bool ended_ = false;
    char last_ = 0; // the last byte given out, for the end of file
};
