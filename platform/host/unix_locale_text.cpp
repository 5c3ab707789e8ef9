// The locale's character set by nl_langinfo, converted by iconv
// (os_locale_text.h).

#include "platform/host/os_locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace {

// The whole of `text` from one character set into another; false when any
// of it does not convert.
bool convert_whole(const char* to, const char* from, std::string_view text, std::string& converted)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input(text);
    std::string output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t in_left = input.size();
    char* out = output.data();
    size_t out_left = output.size();
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || in_left != 0)
        return false;
    converted.assign(output.data(), static_cast<size_t>(out - output.data()));
    return true;
}

} // namespace

const char* os_locale_charset()
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset || !*codeset || strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0)
        return "UTF-8";
    return codeset;
}

bool os_locale_text_to_utf8(std::string_view text, std::string& utf8)
{
    return convert_whole("UTF-8", os_locale_charset(), text, utf8);
}

bool os_utf8_to_locale_text(std::string_view utf8, std::string& text)
{
    return convert_whole(os_locale_charset(), "UTF-8", utf8, text);
}
