#include "platform/dos/dos_aliases.h"

#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr size_t base_capacity = 8;
constexpr size_t extension_capacity = 3;
constexpr unsigned shortest_hash = 2;
constexpr unsigned longest_hash = 7;
constexpr unsigned attempts_per_length = 8;
constexpr char hash_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint64_t hash_radix = 36;
// The distance between the hashes of two attempts of one length: a prime,
// so coprime to every power of 36, so no hash repeats before all were used.
constexpr uint64_t attempt_step = 2654435761;

// FNV-1a, 64 bits. Aliases are stored by the user's programs: this must
// never change, and must not depend on the machine or the run.
uint64_t fnv1a(std::string_view bytes)
{
    uint64_t hash = 0xCBF29CE484222325;
    for (char byte : bytes) {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 0x100000001B3;
    }
    return hash;
}

// MurmurHash3's finalizer. FNV's low bits depend only on the low bits of
// the bytes; the remainder by a power of 36 needs every bit mixed in.
uint64_t mix(uint64_t hash)
{
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCD;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53;
    hash ^= hash >> 33;
    return hash;
}

uint64_t power_of_radix(unsigned exponent)
{
    uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i)
        value *= hash_radix;
    return value;
}

// `length` digits and upper-case letters for the hash of `attempt`.
std::string alias_hash(std::string_view host_name, unsigned attempt, unsigned length)
{
    uint64_t modulus = power_of_radix(length);
    uint64_t index = attempt - (length - shortest_hash) * attempts_per_length; // attempt within its length
    uint64_t first = mix(fnv1a(host_name) + length) % modulus;
    uint64_t value = (first + index * attempt_step % modulus) % modulus; // index * step < 2^64
    std::string digits(length, '0');
    for (unsigned i = length; i-- > 0;) {
        digits[i] = hash_digits[value % hash_radix];
        value /= hash_radix;
    }
    return digits;
}

// Up to `capacity` bytes of a part of the host name as DOS can show them.
std::string readable_part(std::string_view part, size_t capacity)
{
    std::string valid; // bytes that are no UTF-8 are no characters: dropped
    for (size_t position = 0; position < part.size();) {
        size_t start = position;
        char32_t code;
        if (next_code_point(part, position, code))
            valid.append(part.substr(start, position - start));
    }
    std::string nfc;
    utf8_to_nfc(valid, nfc);

    std::string readable;
    std::string character;
    for (size_t position = 0; position < nfc.size() && readable.size() < capacity;) {
        size_t start = position;
        char32_t code;
        next_code_point(nfc, position, code);
        if (code < 0x80)
            character.assign(1, static_cast<char>(code)); // code page 932 keeps ASCII as it is
        else if (!host_name_to_dos(std::string_view(nfc).substr(start, position - start), character))
            continue; // no form in code page 932
        uint8_t lead = static_cast<uint8_t>(character[0]);
        if (character.size() == 2 && sjis_lead_byte(lead)) {
            if (readable.size() + 2 > capacity)
                break; // a Shift-JIS pair is never cut
            readable += character;
        } else if (character.size() == 1 && lead != '.' && !dos_byte_refused(lead)) {
            readable += dos_upper(character);
        }
    }
    return readable;
}

} // namespace

std::string dos_alias(std::string_view host_name, unsigned attempt)
{
    std::string_view stem = host_name.substr(std::min(host_name.find_first_not_of('.'), host_name.size()));
    size_t dot = stem.rfind('.');
    std::string_view base = stem.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : stem.substr(dot + 1);

    unsigned length = std::min(shortest_hash + attempt / attempts_per_length, longest_hash);
    std::string alias = readable_part(base, base_capacity - 1 - length);
    alias += '~';
    alias += alias_hash(host_name, attempt, length);
    std::string readable_extension = readable_part(extension, extension_capacity);
    if (!readable_extension.empty())
        alias += '.' + readable_extension;
    return alias;
}
