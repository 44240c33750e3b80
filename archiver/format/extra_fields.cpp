/*
 * extra_fields.cpp --
 *
 *	The walks over an extra block that the readers, the entry copy, the
 *	compressor and the header writers share.  Every walk stays inside the
 *	block, whatever a field's length claims.
 */

#include "archiver/format/extra_fields.h"

#include "archiver/base/messages.h"
#include "archiver/base/ziperrors.h"
#include "archiver/base/zip_records.h"

#include <cstring>
#include <new>

namespace archiver {

namespace {

/* Where the walk over a block found the first field with an id. */
struct field_place {
    bool found = false;
    std::size_t start = 0;        /* offset of the field's header */
    std::size_t data_length = 0;
};

/*
 * Walks block from its start while a whole field header is left and the
 * field lies wholly inside the block; returns the first field with id.
 */
field_place locate_field(const unsigned char *block, std::size_t length, uint16_t id)
{
    field_place place;
    std::size_t position = 0;
    while (block != nullptr && length - position >= zip::extra::HEADER_SIZE) {
        uint16_t field_id = zip::get16(block + position);
        std::size_t data_length = zip::get16(block + position + 2);
        if (data_length > length - position - zip::extra::HEADER_SIZE) {
            break;
        }
        if (field_id == id) {
            place.found = true;
            place.start = position;
            place.data_length = data_length;
            break;
        }
        position += zip::extra::HEADER_SIZE + data_length;
    }
    return place;
}

/*
 * The fields of block without those with id, in their order.  The walk
 * ends where a field would run past the block; that field and whatever
 * follows it (bytes no reader can take as fields) are left out too.
 */
byte_block fields_without(const byte_block &block, uint16_t id)
{
    byte_block kept;
    kept.reserve(block.size());
    std::size_t position = 0;
    while (block.size() - position >= static_cast<std::size_t>(zip::extra::HEADER_SIZE)) {
        uint16_t field_id = zip::get16(block.data() + position);
        std::size_t size = zip::extra::HEADER_SIZE + zip::get16(block.data() + position + 2);
        if (size > block.size() - position) {
            break;
        }
        if (field_id != id) {
            kept.insert(kept.end(), block.begin() + static_cast<long>(position),
                        block.begin() + static_cast<long>(position + size));
        }
        position += size;
    }
    return kept;
}

/* A field's header and data, ready to be put into a block. */
byte_block make_field(uint16_t id, const unsigned char *data, std::size_t data_length)
{
    byte_block field(zip::extra::HEADER_SIZE + data_length);
    zip::put16(field.data(), id);
    zip::put16(field.data() + 2, static_cast<uint16_t>(data_length));
    if (data_length != 0) {
        std::memcpy(field.data() + zip::extra::HEADER_SIZE, data, data_length);
    }
    return field;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * find_extra_field --
 *
 *	Walks the fields of block.
 *
 * Results:
 *	The header of the first field of id, or NULL.
 *
 *----------------------------------------------------------------------
 */
const unsigned char *find_extra_field(uint16_t id, const unsigned char *block,
                                      std::size_t length)
{
    if (block == nullptr) {
        return nullptr;
    }
    std::size_t position = 0;
    while (length - position > zip::extra::HEADER_SIZE) {
        if (zip::get16(block + position) == id) {
            return block + position;
        }
        std::size_t data = zip::get16(block + position + 2);
        if (data > length - position - zip::extra::HEADER_SIZE) {
            break;
        }
        position += zip::extra::HEADER_SIZE + data;
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * put_extra_field --
 *
 *	Puts one field into an extra block by the placement rule: overwrite
 *	the first field with the id in place when its data length is the
 *	same, else remove the fields with the id (and any bytes that cannot
 *	be a field) and append the new field.
 *
 * Results:
 *	true; false (block unchanged) when the block would exceed 65,535
 *	bytes.
 *
 *----------------------------------------------------------------------
 */
bool put_extra_field(byte_block &block, uint16_t id, const unsigned char *data,
                     std::size_t data_length)
{
    field_place place = locate_field(block.data(), block.size(), id);
    if (place.found && place.data_length == data_length) {
        if (data_length != 0) {
            std::memcpy(block.data() + place.start + zip::extra::HEADER_SIZE, data, data_length);
        }
        return true;
    }
    byte_block result = fields_without(block, id);
    if (result.size() + zip::extra::HEADER_SIZE + data_length > zip::extra::BLOCK_MAX) {
        return false;
    }
    byte_block field = make_field(id, data, data_length);
    result.insert(result.end(), field.begin(), field.end());
    block = std::move(result);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * append_extra_field --
 *
 *	Puts one field at the end of an extra block: a block that is that
 *	field alone becomes the new field; otherwise the fields with the id
 *	(and any bytes that cannot be a field) are removed and the new field
 *	is appended.
 *
 * Results:
 *	true; false (block unchanged) when the block would exceed 65,535
 *	bytes.
 *
 *----------------------------------------------------------------------
 */
bool append_extra_field(byte_block &block, uint16_t id, const unsigned char *data,
                        std::size_t data_length)
{
    field_place place = locate_field(block.data(), block.size(), id);
    byte_block field = make_field(id, data, data_length);
    if (place.found && place.start == 0 &&
        zip::extra::HEADER_SIZE + place.data_length == block.size()) {
        block = std::move(field);
        return true;
    }
    byte_block result = fields_without(block, id);
    if (result.size() + field.size() > zip::extra::BLOCK_MAX) {
        return false;
    }
    result.insert(result.end(), field.begin(), field.end());
    block = std::move(result);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * find_extra_field --
 *
 *	The data of the first field with id in block, found by the bounded
 *	walk.
 *
 * Results:
 *	A pointer into block and the data length, or NULL.
 *
 *----------------------------------------------------------------------
 */
const unsigned char *find_extra_field(const byte_block &block, uint16_t id,
                                      std::size_t *data_length)
{
    field_place place = locate_field(block.data(), block.size(), id);
    if (!place.found) {
        return nullptr;
    }
    if (data_length != nullptr) {
        *data_length = place.data_length;
    }
    return block.data() + place.start + zip::extra::HEADER_SIZE;
}

/*
 *----------------------------------------------------------------------
 *
 * merge_extra_fields --
 *
 *	Keeps the old block's fields that the new block does not replace,
 *	then appends the whole new block.
 *
 * Results:
 *	The merged block (empty when both are).  A kept field that runs past
 *	the old block's end ends the walk; kept fields that would take the
 *	result over 65,535 bytes are dropped.
 *
 * Side effects:
 *	Fatal error 4 (MEM), "extra field copy", when memory runs out.
 *
 *----------------------------------------------------------------------
 */
byte_block merge_extra_fields(const unsigned char *old_block, std::size_t old_length,
                              const unsigned char *new_block, std::size_t new_length)
{
    if (new_block == nullptr) {
        new_length = 0;
    }
    byte_block result;
    try {
        if (old_block != nullptr && old_length != 0) {
            std::size_t room =
                new_length < zip::extra::BLOCK_MAX ? zip::extra::BLOCK_MAX - new_length : 0;
            std::size_t position = 0;
            while (old_length - position >= static_cast<std::size_t>(zip::extra::HEADER_SIZE)) {
                uint16_t id = zip::get16(old_block + position);
                std::size_t field = zip::extra::HEADER_SIZE + zip::get16(old_block + position + 2);
                if (field > old_length - position) {
                    break;
                }
                /* A new block of 4 bytes or less replaces nothing. */
                bool replaced = new_length > zip::extra::HEADER_SIZE &&
                                locate_field(new_block, new_length, id).found;
                if (!replaced && result.size() + field <= room) {
                    result.insert(result.end(), old_block + position, old_block + position + field);
                }
                position += field;
            }
        }
        if (new_length != 0) {
            result.insert(result.end(), new_block, new_block + new_length);
        }
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "extra field copy");
    }
    return result;
}

byte_block merge_extra_fields(const byte_block &old_block, const byte_block &new_block)
{
    return merge_extra_fields(old_block.data(), old_block.size(), new_block.data(),
                              new_block.size());
}

} // namespace archiver
