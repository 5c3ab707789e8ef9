// Code page 932 through Windows' own conversions, strict, with the codes
// where Windows' tables part from glibc's answered as glibc answers them
// (code_page_932.h); tests/host/code_page_932_test.cpp holds the two to
// every code.

#include "platform/host/code_page_932.h"

#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr UINT code_page_932 = 932;

// Single bytes Windows reads (80h as U+0080, A0h and FDh-FFh as private
// use) and glibc does not: no character here.
bool read_as_nothing(uint8_t byte) { return byte == 0x80 || byte == 0xA0 || byte >= 0xFD; }

struct Written {
    wchar_t code;
    uint16_t bytes; // 0: no form
};

// Characters Windows writes otherwise than glibc, sorted by code.
constexpr Written glibc_writes[] = {
    {0x0080, 0},      // Windows: 80h, which glibc does not read
    {0x00A2, 0x8191}, // CENT SIGN as FULLWIDTH CENT SIGN
    {0x00A3, 0x8192}, // POUND SIGN as FULLWIDTH POUND SIGN
    {0x00A5, 0x5C},   // YEN SIGN as the JIS-Roman backslash
    {0x00AC, 0x81CA}, // NOT SIGN as FULLWIDTH NOT SIGN
    {0x2014, 0x815C}, // EM DASH as HORIZONTAL BAR
    {0x2016, 0x8161}, // DOUBLE VERTICAL LINE as PARALLEL TO
    {0x203E, 0x7E},   // OVERLINE as the JIS-Roman tilde
    {0x2212, 0x817C}, // MINUS SIGN as FULLWIDTH HYPHEN-MINUS
    {0x301C, 0x8160}, // WAVE DASH as FULLWIDTH TILDE
    {0xF8F0, 0},      // Windows: A0h
    {0xF8F1, 0},      // Windows: FDh
    {0xF8F2, 0},      // Windows: FEh
    {0xF8F3, 0},      // Windows: FFh
};
static_assert(std::is_sorted(std::begin(glibc_writes), std::end(glibc_writes),
                             [](const Written& a, const Written& b) { return a.code < b.code; }));

const Written* glibc_written(wchar_t code)
{
    auto found = std::lower_bound(std::begin(glibc_writes), std::end(glibc_writes), code,
                                  [](const Written& entry, wchar_t wanted) { return entry.code < wanted; });
    return found != std::end(glibc_writes) && found->code == code ? found : nullptr;
}

void append_code(std::string& cp932, uint16_t code)
{
    if (code > 0xFF)
        cp932.push_back(static_cast<char>(code >> 8));
    cp932.push_back(static_cast<char>(code & 0xFF));
}

} // namespace

bool utf8_to_code_page_932(std::string_view utf8, std::string& cp932)
{
    cp932.clear();
    std::wstring wide;
    if (!utf8_to_wide(utf8, wide))
        return false;
    std::string character;
    for (size_t i = 0; i < wide.size();) {
        bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
        size_t units = pair ? 2 : 1;
        const Written* written = pair ? nullptr : glibc_written(wide[i]);
        if (written) {
            if (written->bytes == 0)
                return false;
            append_code(cp932, written->bytes);
        } else if (!wide_to_code_page(code_page_932, std::wstring_view(wide).substr(i, units), character)) {
            return false; // no form in code page 932
        } else {
            cp932 += character;
        }
        i += units;
    }
    return true;
}

bool code_page_932_to_utf8(std::string_view cp932, std::string& utf8)
{
    utf8.clear();
    for (size_t i = 0; i < cp932.size(); ++i) {
        auto byte = static_cast<uint8_t>(cp932[i]);
        if (code_page_932_lead_byte(byte))
            ++i; // the trail byte: Windows judges the pair
        else if (read_as_nothing(byte))
            return false;
    }
    std::wstring wide; // a pair cut short, or a code that reads as nothing, fails here
    return code_page_to_wide(code_page_932, cp932, wide) && wide_to_utf8(wide, utf8);
}
