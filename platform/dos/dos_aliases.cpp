#include "platform/dos/dos_aliases.h"

#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr size_t base_capacity = 8;
constexpr size_t extension_capacity = 3;
constexpr unsigned shortest_hash = 4;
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

constexpr uint64_t power_of_radix(unsigned exponent)
{
    uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i)
        value *= hash_radix;
    return value;
}

// `length` digits and upper-case letters for the hash of `attempt`, from
// the FNV-1a hash of the host name, into `digits`.
// One length at a time, so that every division is by a constant.
template <unsigned length>
void write_alias_hash_of_length(uint64_t name_hash, unsigned attempt, char* digits)
{
    constexpr uint64_t modulus = power_of_radix(length);
    uint64_t index = attempt - (length - shortest_hash) * attempts_per_length; // attempt within its length
    uint64_t first = mix(name_hash + length) % modulus;
    uint64_t value = (first + index * attempt_step % modulus) % modulus; // index * step < 2^64
    for (unsigned i = length; i-- > 0;) {
        digits[i] = hash_digits[value % hash_radix];
        value /= hash_radix;
    }
}

void write_alias_hash(uint64_t name_hash, unsigned attempt, unsigned length, char* digits)
{
    switch (length) {
    case 4:
        return write_alias_hash_of_length<4>(name_hash, attempt, digits);
    case 5:
        return write_alias_hash_of_length<5>(name_hash, attempt, digits);
    case 6:
        return write_alias_hash_of_length<6>(name_hash, attempt, digits);
    default:
        return write_alias_hash_of_length<longest_hash>(name_hash, attempt, digits);
    }
}

// Up to `capacity` bytes of a part of the host name as DOS can show them.
std::string readable_part(std::string_view part, size_t capacity)
{
    if (std::all_of(part.begin(), part.end(), [](char byte) { return static_cast<uint8_t>(byte) < 0x80; })) {
        // ASCII alone is valid UTF-8, its own NFC and its own code page 932
        // form: only the bytes DOS refuses and the dots go.
        std::string readable;
        for (size_t i = 0; i < part.size() && readable.size() < capacity; ++i) {
            uint8_t byte = static_cast<uint8_t>(part[i]);
            if (byte != '.' && !dos_byte_refused(byte))
                readable.push_back(static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte));
        }
        return readable;
    }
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

// The start of `readable` that fits `capacity` bytes without cutting a
// Shift-JIS pair: what readable_part gives for that capacity.
std::string_view fitting_start(std::string_view readable, size_t capacity)
{
    size_t length = 0;
    while (length < readable.size()) {
        size_t width = sjis_lead_byte(static_cast<uint8_t>(readable[length])) ? 2 : 1;
        if (length + width > capacity)
            break;
        length += width;
    }
    return readable.substr(0, length);
}

} // namespace

AliasSequence::AliasSequence(std::string_view host_name) : name_hash_(fnv1a(host_name))
{
    std::string_view stem = host_name.substr(std::min(host_name.find_first_not_of('.'), host_name.size()));
    size_t dot = stem.rfind('.');
    std::string_view base = stem.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : stem.substr(dot + 1);
    // The longest prefix any attempt takes: the shortest hash leaves the most room.
    readable_base_ = readable_part(base, base_capacity - 1 - shortest_hash);
    readable_extension_ = readable_part(extension, extension_capacity);
}

std::string AliasSequence::alias(unsigned attempt) const
{
    unsigned length = std::min(shortest_hash + attempt / attempts_per_length, longest_hash);
    std::string alias(fitting_start(readable_base_, base_capacity - 1 - length));
    alias += '~';
    char digits[longest_hash];
    write_alias_hash(name_hash_, attempt, length, digits);
    alias.append(digits, length);
    if (!readable_extension_.empty())
        alias += '.' + readable_extension_;
    return alias;
}

PackedDosName AliasSequence::packed(unsigned attempt) const
{
    // The base (prefix, tilde, hash) has no dot: the packed form of alias().
    unsigned length = std::min(shortest_hash + attempt / attempts_per_length, longest_hash);
    std::string_view prefix = fitting_start(readable_base_, base_capacity - 1 - length);
    PackedDosName packed;
    packed.fill(' ');
    std::copy(prefix.begin(), prefix.end(), packed.begin());
    packed[prefix.size()] = '~';
    write_alias_hash(name_hash_, attempt, length, reinterpret_cast<char*>(packed.data() + prefix.size() + 1));
    std::copy(readable_extension_.begin(), readable_extension_.end(), packed.begin() + base_capacity);
    return packed;
}

std::string dos_alias(std::string_view host_name, unsigned attempt) { return AliasSequence(host_name).alias(attempt); }
