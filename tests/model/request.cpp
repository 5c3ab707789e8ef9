/*
 * Puts a request into one line of English for failure reports and for comparing requests. describe
 * picks a phrase by kind and adds only the fields that kind uses, with small helpers turning
 * numbers, names and raw bytes into text. The replay test compares two runs through these lines,
 * so a field left out here, such as the data inside a write's blocks, can differ without that
 * comparison showing it.
 */
#include "model/request.h"

#include <cstdio>

namespace model {

namespace {
// The format must hold exactly one unsigned conversion, since nothing checks it against the value.
// Text beyond 31 characters is cut by snprintf rather than overrunning the buffer, so longer
// wording belongs outside the format.
std::string number(const char* format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string signed_number(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string text_of(const Bytes& bytes) { return printable(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); }

// Handle and drive both live in target, the second byte of a request; the kind decides which of
// these two readings is right.
std::string handle_of(const Request& request) { return " handle " + number("%u", request.target); }
std::string drive_of(const Request& request) { return " drive " + number("%u", request.target); }
} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a text.
std::string describe(const Request& request)
{
    switch (request.kind) {
    case RequestKind::create:
    case RequestKind::open:
        return std::string(request.kind == RequestKind::create ? "create" : "open") + handle_of(request) + " on drive " +
               number("%u", request.drive) + number(" mode %02Xh ", request.mode) + printable(request.name);
    case RequestKind::close:
        return "close" + handle_of(request);
    case RequestKind::read: {
        std::string text = number("read (%02Xh)", request.code) + handle_of(request) + number(" length %u", request.value);
        // A quitting read sends no answer for its block, so quit_at_cut is tested first and
        // stop_answer is left out of the text.
        if (request.stop_block >= 0 && request.quit_at_cut)
            text += " quitting at block " + number("%u", static_cast<unsigned>(request.stop_block));
        else if (request.stop_block >= 0)
            text += " answering block " + number("%u", static_cast<unsigned>(request.stop_block)) +
                    number(" with %02Xh", request.stop_answer);
        return text;
    }
    case RequestKind::write: {
        std::string text = "write" + handle_of(request) + " blocks";
        // Only sizes are shown: blocks of 239 and 5 bytes to handle 3, the second with a wrong
        // sum, give "write handle 3 blocks 239 5(bad sum) then end".
        for (const WriteBlock& block : request.blocks)
            text += number(" %u", static_cast<unsigned>(block.data.size())) + (block.wrong_checksum ? "(bad sum)" : "");
        // A write cut in the middle never reaches its end byte, so this returns before end_length
        // is described.
        if (request.quit_at_cut)
            return text + " quitting in block " + number("%u", static_cast<unsigned>(request.cut_block)) + " after " +
                   number("%u data bytes", static_cast<unsigned>(request.cut_bytes));
        return text + (request.end_length == 0 ? " then end" : number(" then abort %02Xh", request.end_length));
    }
    case RequestKind::get_byte:
        return "get byte" + handle_of(request);
    case RequestKind::peek_byte:
        return "peek byte" + handle_of(request);
    case RequestKind::put_byte:
        if (request.quit_at_cut)
            return "put byte" + handle_of(request) + " quitting before the byte";
        return "put byte" + handle_of(request) + number(" %02Xh", request.spare);
    case RequestKind::seek:
        return "seek" + handle_of(request) + number(" origin %u", request.mode) + number(" offset %06Xh", request.value);
    case RequestKind::handle_info:
        return "handle information" + handle_of(request) + number(" sub-function %u", request.mode);
    case RequestKind::entry_get:
        return "entry information" + drive_of(request) + number(" sub-function %u ", request.mode) + printable(request.name);
    case RequestKind::entry_set:
        return "entry information set" + drive_of(request) + " " + printable(request.name) +
               number(" attribute %02Xh", request.attribute) + number(" time %04Xh", request.time) +
               number(" date %04Xh", request.date);
    // The start index is kept as a 16-bit pattern in an unsigned field; the cast brings its sign
    // back, so FFFFh prints as -1.
    case RequestKind::find:
        return "find" + drive_of(request) + number(" mode %02Xh", request.mode) +
               signed_number(" start %d ", static_cast<int16_t>(request.value)) + printable(request.name);
    case RequestKind::rename:
        return "rename" + drive_of(request) + " " + printable(request.name) + " to " + printable(request.new_name);
    case RequestKind::remove:
        return "delete" + drive_of(request) + " " + printable(request.name);
    case RequestKind::free_space:
        return "free space" + drive_of(request);
    case RequestKind::change_dir: {
        std::string text = "change directory" + drive_of(request) + " " + text_of(request.text);
        text += request.terminated ? number(" ended by %02Xh", request.terminator) : " (127 bytes, no end)";
        if (!request.tail.empty())
            text += " then " + hex(request.tail);
        return text;
    }
    case RequestKind::invalid_head:
        return "no request: " + hex(request.text);
    case RequestKind::key:
        return number("key %02Xh at the console", request.spare);
    case RequestKind::unannounced_key:
        return "ESC at the console, the model not told";
    case RequestKind::host_change:
        return "a file of drive A changed on the host, the model not told";
    }
    // Reached only when kind holds a value outside the enumeration.
    return "?";
}

} // namespace model
