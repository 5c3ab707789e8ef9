// Code page 932 through glibc's iconv "CP932", the conversion every other
// build reproduces (code_page_932.h).

#include "platform/host/code_page_932.h"

#include <iconv.h>

#include <cerrno>

namespace {

// One iconv conversion, opened on first use and kept for the process.
class Converter {
public:
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (usable())
            iconv_close(descriptor_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool convert(std::string_view input, std::string& output)
    {
        output.clear();
        if (!usable())
            return false;
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        size_t in_left = input.size();
        char buffer[256];
        while (in_left > 0) {
            char* out = buffer;
            size_t out_left = sizeof buffer;
            size_t result = iconv(descriptor_, &in, &in_left, &out, &out_left);
            output.append(buffer, static_cast<size_t>(out - buffer));
            if (result == static_cast<size_t>(-1) && errno != E2BIG)
                return false; // no form in the other set, or a cut sequence
            // A conversion that went through non-reversibly (a character
            // replaced by a look-alike) would give another name.
            if (result != static_cast<size_t>(-1) && result != 0)
                return false;
        }
        return true;
    }

private:
    bool usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t descriptor_;
};

// glibc drops the tag characters U+E0000-E007F without a word: F3 A0 80 80
// to F3 A0 81 BF in UTF-8. A text with one has no form in code page 932.
bool holds_tag_character(std::string_view utf8)
{
    for (size_t i = 0; i + 2 < utf8.size(); ++i) {
        if (static_cast<uint8_t>(utf8[i]) == 0xF3 && static_cast<uint8_t>(utf8[i + 1]) == 0xA0 &&
            (static_cast<uint8_t>(utf8[i + 2]) == 0x80 || static_cast<uint8_t>(utf8[i + 2]) == 0x81))
            return true;
    }
    return false;
}

} // namespace

bool utf8_to_code_page_932(std::string_view utf8, std::string& cp932)
{
    static Converter converter("CP932", "UTF-8");
    if (holds_tag_character(utf8)) {
        cp932.clear();
        return false;
    }
    return converter.convert(utf8, cp932);
}

bool code_page_932_to_utf8(std::string_view cp932, std::string& utf8)
{
    static Converter converter("UTF-8", "CP932");
    return converter.convert(cp932, utf8);
}
