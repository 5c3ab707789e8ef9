#pragma once
// A strict reader of one flat JSON object ({"name":"X","size":5,...}), for
// the tests of what kobc writes for scripts: what it takes is what any
// JSON parser takes (RFC 8259), and it refuses what one must refuse: a raw
// control character or bytes that are no UTF-8 in a string, an unknown
// escape, a lone surrogate, a key given twice, anything after the object.
// Values are strings, numbers, true, false and null; nested objects and
// arrays are refused, as kobc writes none.

#include <map>
#include <string>
#include <string_view>

namespace test_support {

struct JsonValue {
    enum class Kind { string, number, boolean, null } kind = Kind::null;
    std::string text; // a string's UTF-8, a number as written
    double number = 0;
    bool boolean = false;
};

using JsonObject = std::map<std::string, JsonValue>;

// False with the reason and the offset where `text` is no such object.
bool parse_json_object(std::string_view text, JsonObject& object, std::string& reason);

} // namespace test_support
