/*
 * found_entry.cpp --
 *
 *	The names of a found file in one block:
 *
 *	  four 32-bit lengths (path, stored name, display form, UTF-8 form),
 *	  then the stored name and each other name that differs from it, in
 *	  that order, each followed by a NUL.
 *
 *	A length of SAME_AS_STORED means the name is the stored name; the
 *	UTF-8 length NO_NAME means there is no UTF-8 form.
 */

#include "archiver/base/entry_records.h"

#include <cstring>

namespace archiver {

namespace {

// A length equal to either marker means no text of that name follows in the block, and kept()
// tells the two markers apart from a real length.
constexpr uint32_t SAME_AS_STORED = UINT32_MAX;
constexpr uint32_t NO_NAME = UINT32_MAX - 1;

// FS to UTF8 index the four header lengths in this order, but the texts follow as STORED, FS,
// DISPLAY, UTF8, so the stored name always starts right after the header.
enum { FS, STORED, DISPLAY, UTF8, NAME_COUNT };
constexpr std::size_t HEADER = NAME_COUNT * sizeof(uint32_t);

uint32_t length_at(const char *block, int which)
{
    uint32_t length;
    // Copied out with memcpy, so the read does not depend on the alignment of block.
    std::memcpy(&length, block + which * sizeof(uint32_t), sizeof length);
    return length;
}

bool kept(uint32_t length)
{
    return length != SAME_AS_STORED && length != NO_NAME;
}

/* The size of a whole block. */
std::size_t block_size(const char *block)
{
    std::size_t size = HEADER;
    for (int which = 0; which < NAME_COUNT; which++) {
        uint32_t length = length_at(block, which);
        // The stored text is always present, even when empty, so it counts whatever its length;
        // lengths {SAME_AS_STORED, 5, SAME_AS_STORED, NO_NAME} give 16 + 6 = 22 bytes.
        if (which == STORED || kept(length)) {
            size += length + 1;
        }
    }
    return size;
}

} // namespace

found_entry::found_entry(std::string_view fs_name, std::string_view stored_name,
                         std::string_view display_name, std::optional<std::string_view> utf8_name,
                         int dos)
    : dos_flag(dos)
{
    // A missing UTF-8 form reads as an empty view here; the NO_NAME marker below keeps it apart
    // from an empty UTF-8 name.
    const std::string_view names[NAME_COUNT] = {fs_name, stored_name, display_name,
                                                utf8_name.value_or(std::string_view())};
    uint32_t lengths[NAME_COUNT];
    std::size_t size = HEADER;
    for (int which = 0; which < NAME_COUNT; which++) {
        if (which == UTF8 && !utf8_name) {
            lengths[which] = NO_NAME;
        } else if (which != STORED && names[which] == stored_name) {
            lengths[which] = SAME_AS_STORED;
        } else {
            lengths[which] = static_cast<uint32_t>(names[which].size());
            size += names[which].size() + 1;
        }
    }
    // The bytes start uninitialised; the header and each kept text with its NUL below fill exactly
    // the size summed above.
    names_ = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(names_.get(), lengths, HEADER);
    char *at = names_.get() + HEADER;
    // The texts are written in the order name_in walks them, stored first.
    for (int which : {STORED, FS, DISPLAY, UTF8}) {
        if (which == STORED || kept(lengths[which])) {
            std::memcpy(at, names[which].data(), names[which].size());
            at[names[which].size()] = '\0';
            at += names[which].size() + 1;
        }
    }
}

found_entry::found_entry(const found_entry &other)
    : dos_flag(other.dos_flag), file_size(other.file_size)
{
    if (other.names_) {
        // The block does not hold its own size, so block_size recomputes it from the header; an
        // entry without a block copies as one without a block.
        std::size_t size = block_size(other.names_.get());
        names_ = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(names_.get(), other.names_.get(), size);
    }
}

found_entry &found_entry::operator=(const found_entry &other)
{
    if (this != &other) {
        // The copy is built before *this changes, so a failed allocation leaves the target as it
        // was.
        found_entry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

/* The name which of a block: its own text, or the stored name's. */
std::string_view name_in(const char *block, int which)
{
    // An entry without a block reads every name as empty; the literal keeps data() followed by a
    // NUL.
    if (block == nullptr) {
        return std::string_view("", 0);
    }
    uint32_t length = length_at(block, which);
    if (length == NO_NAME) {
        return std::string_view("", 0);
    }
    const char *at = block + HEADER;
    uint32_t stored_length = length_at(block, STORED);
    if (which == STORED || length == SAME_AS_STORED) {
        return std::string_view(at, stored_length);
    }
    // This skips the stored text and its NUL, then each kept text that comes before which: stored
    // "ab" and a kept fs "x/ab" put DISPLAY at HEADER + 3 + 5.
    at += stored_length + 1;
    for (int before : {FS, DISPLAY}) {
        if (before == which) {
            break;
        }
        uint32_t other = length_at(block, before);
        if (kept(other)) {
            at += other + 1;
        }
    }
    return std::string_view(at, length);
}

} // namespace

std::string_view found_entry::fs_name() const
{
    return name_in(names_.get(), FS);
}

std::string_view found_entry::stored_name() const
{
    return name_in(names_.get(), STORED);
}

std::string_view found_entry::display_name() const
{
    return name_in(names_.get(), DISPLAY);
}

std::string_view found_entry::utf8_name() const
{
    return name_in(names_.get(), UTF8);
}

bool found_entry::has_utf8_name() const
{
    // utf8_name() returns an empty view both for no form and for an empty form, so this flag is
    // what separates them, and operator== compares it too.
    return names_ && length_at(names_.get(), UTF8) != NO_NAME;
}

bool found_entry::operator==(const found_entry &other) const
{
    return fs_name() == other.fs_name() && stored_name() == other.stored_name() &&
           display_name() == other.display_name() && utf8_name() == other.utf8_name() &&
           has_utf8_name() == other.has_utf8_name() && dos_flag == other.dos_flag &&
           file_size == other.file_size;
}

} // namespace archiver
