/*
 * zip_writer.cpp --
 *
 *	The test fixtures' ZIP writer (see zip_writer.h).
 */

#include "tests/zvfs/zip_writer.h"

#include "archiver/crypt/archive_password.h"
#include "archiver/crypt/crypt.h"
#include "archiver/base/zip_records.h"
#include "zvfs/zvfs.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ziptest {

namespace {

/* Version needed to extract: 2.0 (deflate, encryption, directories). */
constexpr uint16_t VERSION_NEEDED = 20;
/* Version made by: Unix (3) in the high byte, 2.0 in the low byte. */
constexpr uint16_t VERSION_MADE_BY = (3 << 8) | 20;

// Appends v as two bytes, low byte first, the order of every ZIP field; only the low 16 bits are
// kept, so 0x0403 becomes 03 04.
void Put16(std::string &out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Splits v into halves and writes the low half first, giving four little-endian bytes: 0x04034B50
// becomes 50 4B 03 04.
void Put32(std::string &out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// When damaged, XOR flips bits of the fourth byte only, so the record keeps its length and place
// but a reader's signature check fails.
void PutSignature(std::string &out, const unsigned char (&sig)[4], bool damaged)
{
    out.append(reinterpret_cast<const char *>(sig), 4);
    if (damaged) {
        out[out.size() - 1] ^= 0x55;
    }
}

// zlib's CRC-32 started from 0, the checksum a ZIP header stores for the uncompressed bytes.
uint32_t Crc32(const std::string &data)
{
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(data.data()),
                                       static_cast<uInt>(data.size())));
}

/* What one entry contributes, kept for its central header. */
struct Written {
    // Where this entry's local header begins in the output, leading bytes included; the central
    // header points back here.
    uint32_t offset;
    uint32_t crc;
    // Size of the body as stored, after compression, encryption or replacement by a payload.
    uint32_t compressed;
    uint32_t uncompressed;
    uint16_t flags;
    uint16_t method;
};

} // namespace

// DOS date packing: years since 1980 in bits 9 to 15, month in 5 to 8, day in 0 to 4; 2020-03-15
// gives (40 << 9) | (3 << 5) | 15 = 20591. The fields are not checked.
uint16_t DosDate(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved, so odd seconds drop: 10:30:45 gives (10 << 11) | (30 << 5) | 22 =
// 21462.
uint16_t DosTime(int hour, int minute, int second)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Compresses in a single Z_FINISH call into a buffer of deflateBound's size, which holds the whole
// output, so no loop is needed; the raw stream has no zlib header or trailer, as ZIP's deflate
// method expects.
std::string Deflate(const std::string &data)
{
    z_stream zs{};
    /* Window bits -15: raw deflate with a 32 KiB window; memory level 8. */
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Trims to the bytes produced and frees the stream before any error is thrown.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

std::string ArchivePassword()
{
    char buffer[ARCHIVE_PASSWORD_BUFFER];
    return BuildArchivePassword(buffer);
}

std::string Encrypt(const std::string &data, const std::string &password, uint32_t check)
{
    // Points the global table the cipher reads at zlib's CRC table before the keys are set up.
    crc_32_tab = reinterpret_cast<const uint32_t *>(get_crc_table());
    std::string out(archiver::ENCRYPTION_HEADER_SIZE, '\0');
    /* Ten filler bytes (their values do not matter), then the check bytes. */
    for (int i = 0; i < archiver::ENCRYPTION_HEADER_SIZE - 2; ++i) {
        out[i] = static_cast<char>(0x5A ^ (i * 37));
    }
    // Header bytes 10 and 11 carry bits 16 to 31 of check, which a reader compares after
    // decrypting to tell a wrong password; Build passes the CRC, or the DOS time shifted up 16
    // when a data descriptor is used.
    out[10] = static_cast<char>((check >> 16) & 0xFF);
    out[11] = static_cast<char>((check >> 24) & 0xFF);
    out += data;
    // Header and data are encrypted in one pass, so the header bytes advance the key state before
    // the data.
    archiver::init_cipher_keys(password.c_str());
    archiver::encrypt_in_place(reinterpret_cast<unsigned char *>(out.data()), out.size());
    return out;
}

// Lays out leading bytes, then each entry's local header, name, extra, body and optional data
// descriptor, then the central directory and end record; each set optional field of Entry or
// Archive replaces the computed value so tests can build inconsistent archives.
std::string Build(const Archive &archive)
{
    std::string out = archive.leading;
    std::vector<Written> written;

    for (const Entry &e : archive.entries) {
        Written w{};
        w.offset = static_cast<uint32_t>(out.size());
        w.crc = Crc32(e.data);
        w.uncompressed = static_cast<uint32_t>(e.data.size());
        w.method = e.deflate ? zip::METHOD_DEFLATED : zip::METHOD_STORED;
        w.flags = (e.encrypt ? zip::FLAG_ENCRYPTED : 0) | (e.descriptor ? zip::FLAG_DATA_DESCRIPTOR : 0);
        // One byte of 0x80 or above is enough to set the UTF-8 name flag.
        for (unsigned char c : e.name) {
            if (c >= 0x80) {
                w.flags |= zip::FLAG_UTF8;  /* the name is UTF-8 */
                break;
            }
        }
        // Compression comes before encryption, so the encrypted bytes are the compressed ones.
        std::string body = e.deflate ? Deflate(e.data) : e.data;
        if (e.encrypt) {
            body = Encrypt(body, e.password.empty() ? ArchivePassword() : e.password,
                           e.descriptor ? static_cast<uint32_t>(e.dosTime) << 16 : w.crc);
        }
        // A payload replaces the body after compression and encryption, while the CRC and
        // uncompressed size stay those of data.
        if (e.payload) {
            body = *e.payload;
        }
        w.compressed = static_cast<uint32_t>(body.size());

        PutSignature(out, zip::LOCAL_HEADER_SIG, e.badLocalSignature);
        Put16(out, VERSION_NEEDED);
        Put16(out, e.localFlags.value_or(w.flags));
        Put16(out, e.localMethod.value_or(w.method));
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        // With a data descriptor the local CRC and sizes are written as zero and the real values
        // follow the body.
        Put32(out, e.descriptor ? 0 : w.crc);
        Put32(out, e.localCompressedSize.value_or(e.descriptor ? 0 : w.compressed));
        Put32(out, e.localUncompressedSize.value_or(e.descriptor ? 0 : w.uncompressed));
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name;
        out += e.localExtra;
        out += body;
        if (e.descriptor) {
            PutSignature(out, zip::DATA_DESCRIPTOR_SIG, false);
            Put32(out, w.crc);
            Put32(out, w.compressed);
            Put32(out, w.uncompressed);
        }
        written.push_back(w);
    }

    const size_t centralStart = out.size();
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const Entry &e = archive.entries[i];
        const Written &w = written[i];
        PutSignature(out, zip::CENTRAL_HEADER_SIG, e.badCentralSignature);
        Put16(out, VERSION_MADE_BY);
        Put16(out, VERSION_NEEDED);
        Put16(out, w.flags);
        Put16(out, w.method);
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        Put32(out, e.centralCrc.value_or(w.crc));
        Put32(out, e.centralCompressedSize.value_or(w.compressed));
        Put32(out, e.centralUncompressedSize.value_or(w.uncompressed));
        Put16(out, e.centralNameLength.value_or(static_cast<uint16_t>(e.name.size())));
        Put16(out, static_cast<uint32_t>(e.centralExtra.size()));
        Put16(out, static_cast<uint32_t>(e.centralComment.size()));
        Put16(out, 0);  /* disk number start */
        Put16(out, 0);  /* internal attributes */
        /* External attributes: Unix mode in the high half. */
        Put32(out, (e.name.ends_with('/') ? 040755u : 0100644u) << 16);
        Put32(out, e.centralLocalOffset.value_or(w.offset));
        out += e.name;
        out += e.centralExtra;
        out += e.centralComment;
    }
    const size_t centralSize = out.size() - centralStart;

    // Truncated to 16 bits, so more than 65535 entries wrap around.
    const uint16_t count = static_cast<uint16_t>(archive.entries.size());
    PutSignature(out, zip::END_RECORD_SIG, false);
    Put16(out, 0);  /* number of this disk */
    Put16(out, 0);  /* disk where the central directory starts */
    // Only the count on this disk can be overridden; the total always stays the real count.
    Put16(out, archive.entryCount.value_or(count));
    Put16(out, count);
    Put32(out, archive.centralSize.value_or(static_cast<uint32_t>(centralSize)));
    Put32(out, archive.centralOffset.value_or(static_cast<uint32_t>(centralStart)));
    Put16(out, static_cast<uint32_t>(archive.comment.size()));
    out += archive.comment;
    return out;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    // Truncates an existing file; a failed open or write shows in the stream state and throws.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        throw std::runtime_error("cannot read " + path);
    }
    // Reads every byte up to end of file; an empty file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace ziptest
