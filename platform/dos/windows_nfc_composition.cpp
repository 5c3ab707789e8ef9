// NFC by NormalizeString(NormalizationC) on the UTF-16 form
// (nfc_composition.h).

#include "platform/dos/nfc_composition.h"

#include "platform/host/windows_wide_text.h"

#include <windows.h>

namespace {

enum class Normalised : unsigned char { done, refused, failed };

Normalised normalise(std::wstring_view wide, std::wstring& composed)
{
    composed.clear();
    if (wide.empty())
        return Normalised::done;
    int size = static_cast<int>(wide.size());
    // The first call answers an estimate; a buffer too small is answered
    // with ERROR_INSUFFICIENT_BUFFER and the size it needs, so ask again.
    int estimate = NormalizeString(NormalizationC, wide.data(), size, nullptr, 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (estimate <= 0)
            break;
        composed.assign(static_cast<size_t>(estimate), L'\0');
        int length = NormalizeString(NormalizationC, wide.data(), size, composed.data(), estimate);
        if (length > 0) {
            composed.resize(static_cast<size_t>(length));
            return Normalised::done;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        estimate = -length;
    }
    return GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? Normalised::refused : Normalised::failed;
}

// Windows refuses code points that utf8proc takes as they are (the
// noncharacters U+FDD0-FDEF and U+xFFFE-xFFFF, and on older tables code
// points not yet assigned). Each is a starter that nothing composes with,
// so the NFC of the text is the NFC of the pieces between them, with them
// as they stand: names then compose as on every other host.
bool normalise_around_refused(std::wstring_view wide, std::wstring& composed)
{
    composed.clear();
    std::wstring piece, normalised, alone;
    auto flush_piece = [&] {
        if (normalise(piece, normalised) != Normalised::done)
            return false;
        composed += normalised;
        piece.clear();
        return true;
    };
    for (size_t i = 0; i < wide.size();) {
        bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
        std::wstring_view character = wide.substr(i, pair ? 2 : 1);
        i += character.size();
        Normalised one = normalise(character, alone);
        if (one == Normalised::failed)
            return false;
        if (one == Normalised::done) {
            piece += character;
            continue;
        }
        if (!flush_piece())
            return false;
        composed += character; // refused alone: it stands as it is
    }
    return flush_piece();
}

} // namespace

bool compose_nfc(std::string_view valid_utf8, std::string& nfc)
{
    std::wstring wide, composed;
    if (!utf8_to_wide(valid_utf8, wide))
        return false;
    Normalised result = normalise(wide, composed);
    if (result == Normalised::refused && !normalise_around_refused(wide, composed))
        return false;
    return result != Normalised::failed && wide_to_utf8(composed, nfc);
}
