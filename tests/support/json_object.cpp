// A strict reader of one flat JSON object.

#include "support/json_object.h"

#include "platform/dos/unicode_nfc.h"

#include <cstdlib>

namespace test_support {

namespace {
// A recursive-descent reader over one cursor, `at_`: each method starts there and leaves it after
// what it took. fail() notes a reason and answers false, so callers pass the false straight up.
// take(), word() and digits() set no reason, because a miss there may just mean trying something
// else.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool object(JsonObject& out)
    {
        out.clear();
        space();
        if (!take('{'))
            return fail("an object starts with {");
        space();
        if (take('}'))
            return end();
        for (;;) {
            std::string key;
            space();
            if (!string(key))
                return false;
            space();
            if (!take(':'))
                return fail("a : after the key");
            JsonValue value;
            space();
            if (!scalar(value))
                return false;
            if (!out.emplace(key, value).second)
                return fail("the key " + key + " twice");
            space();
            if (take('}'))
                return end();
            // After a comma the loop goes back to wanting a key, so {"a":1,} fails at the closing
            // brace.
            if (!take(','))
                return fail("a , or } after a value");
        }
    }

    // The offset is the cursor's byte position when this is called, so it must be asked for right
    // after the failure. It can lie just past the culprit, as escape() steps over a character
    // before judging it.
    std::string reason() const { return reason_ + " at offset " + std::to_string(at_); }

private:
    bool end()
    {
        space();
        return at_ == text_.size() || fail("something after the object");
    }

    bool fail(const std::string& why)
    {
        reason_ = "wanted " + why;
        return false;
    }

    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r'))
            ++at_;
    }

    bool word(std::string_view wanted)
    {
        // substr() cuts at the end of the text, so a short tail simply compares unequal. What
        // follows the word is not looked at: "truex" passes here and fails in object(), which
        // wants a comma or a brace next.
        if (text_.substr(at_, wanted.size()) != wanted)
            return false;
        at_ += wanted.size();
        return true;
    }

    bool scalar(JsonValue& value)
    {
        if (at_ < text_.size() && text_[at_] == '"') {
            value.kind = JsonValue::Kind::string;
            return string(value.text);
        }
        if (word("true") || word("false")) {
            value.kind = JsonValue::Kind::boolean;
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u'; // "true", not "false"
            return true;
        }
        // `value` keeps the kind null it was made with; object() makes a new one for each key.
        if (word("null"))
            return true;
        // Whatever is left must be a number, so a nested { or [ is refused there as no value.
        return number(value);
    }

    bool digits()
    {
        size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > from;
    }

    bool number(JsonValue& value)
    {
        size_t from = at_;
        take('-');
        // A leading zero stands alone: 0 and -0.5 pass, 05 is refused.
        if (take('0')) {
            if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                return fail("no leading zero in a number");
        } else if (!digits()) {
            return fail("a value");
        }
        if (take('.') && !digits())
            return fail("digits after the decimal point");
        // The exponent's sign is optional, and at most one is taken: 1e5, 1E+5 and 1e-5 pass,
        // 1e+-5 fails for want of digits.
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return fail("digits in the exponent");
        }
        value.kind = JsonValue::Kind::number;
        value.text = std::string(text_.substr(from, at_ - from));
        // strtod() needs a terminated string, which a view into the text is not, so it reads the
        // copy in `text`.
        value.number = std::strtod(value.text.c_str(), nullptr);
        return true;
    }

    bool hex4(unsigned& code)
    {
        code = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            // The end of the text reads as a NUL, which is no hex digit, so a cut-off escape fails
            // like a wrong one.
            char c = at_ < text_.size() ? text_[at_] : '\0';
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return fail("four hex digits after \\u");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    bool escape(std::string& out)
    {
        static const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        char c = at_ < text_.size() ? text_[at_++] : '\0';
        // The two strings run in parallel: n is at index 5 of `plain`, and index 5 of `meant` is
        // the newline.
        if (size_t index = plain.find(c); c != '\0' && index != std::string_view::npos) {
            out += meant[index];
            return true;
        }
        if (c != 'u')
            return fail("a known escape");
        unsigned code = 0, low = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail("no lone low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return fail("a low surrogate after a high one");
            // Each half carries ten bits: D83D DE00 gives 10000h + (3Dh << 10) + 200h = 1F600h.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(code));
        return true;
    }

    // One UTF-8 character at `at_`, shortest form, no surrogate.
    bool utf8_character(std::string& out)
    {
        uint8_t lead = static_cast<uint8_t>(text_[at_]);
        // Continuation bytes and the leads C0h and C1h get length 0. F5h and above fall into the
        // 3-byte case, which is why the next line tests for them again.
        size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
        if (length == 0 || lead > 0xF4 || at_ + length > text_.size())
            return fail("UTF-8 in a string");
        // The mask keeps the lead's payload bits, 1Fh, 0Fh or 07h for 2, 3 or 4 bytes. C3h A9h
        // becomes 3 << 6 | 29h = E9h.
        unsigned code = lead & (0xFF >> (length + 1));
        for (size_t i = 1; i < length; ++i) {
            uint8_t next = static_cast<uint8_t>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80)
                return fail("UTF-8 in a string");
            code = code << 6 | (next & 0x3F);
        }
        static const unsigned shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        // A longer form than needed decodes below its length's minimum: E0h 80h 80h gives 0, less
        // than 800h.
        if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail("UTF-8 in a string");
        out.append(text_.substr(at_, length));
        at_ += length;
        return true;
    }

    // `out` receives the decoded text, without quotes, and holds a partial string after a failure.
    bool string(std::string& out)
    {
        out.clear();
        if (!take('"'))
            return fail("a string");
        while (at_ < text_.size()) {
            uint8_t byte = static_cast<uint8_t>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte < 0x20)
                return fail("no raw control character in a string");
            if (byte == '\\') {
                ++at_;
                if (!escape(out))
                    return false;
            } else if (byte < 0x80) {
                out += static_cast<char>(byte);
                ++at_;
            } else if (!utf8_character(out)) {
                return false;
            }
        }
        return fail("the string's closing quote");
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string reason_;
};
} // namespace

// `reason` is written only on failure; `object` then still holds the pairs read before it.
bool parse_json_object(std::string_view text, JsonObject& object, std::string& reason)
{
    Reader reader(text);
    if (reader.object(object))
        return true;
    reason = reader.reason();
    return false;
}

} // namespace test_support
