/*
 * index.cpp --
 *
 *	The archive index of zvfs: mounting finds the end record (behind an
 *	archive comment too), reads the central directory it describes and
 *	enters each entry, under the canonical path of the mount point joined
 *	with its name, into the process-wide entry table.  A later mount
 *	hides an entry of the same path until it is unmounted.  Entry data is
 *	not touched until an entry is opened.
 */

#include "zvfs/zvfs.h"

#include "zvfs/alloc.h"
#include "zvfs/arena.h"
#include "zvfs/table.h"

#include "archiver/base/zip_records.h"
#include "zvfs/dostime.h"
#include "zvfs/end_record.h"

#include <cstring>
#include <string>
#include <vector>

/* Every record of an archive, in blocks: the unmount walks these. */
struct ZvfsRecordChunk {
    ZvfsRecordChunk *next;
    uint32_t used;
    uint32_t capacity;
    ZvfsEntryRecord *records;
};

namespace {

/* Stored names of this many bytes or more are skipped. */
constexpr uint32_t NAME_LIMIT = 1024;

/* The central directory is read in blocks of this size rather than one
 * read per header. */
constexpr int64_t CD_BLOCK = 256 * 1024;

/* Records of implied folders come in blocks of this many. */
constexpr uint32_t IMPLIED_CHUNK = 256;

const char NOT_ZIP[] = "not a ZIP archive";
const char ILL_FORMED[] = "ill-formed central directory entry";
const char ALREADY_MOUNTED[] = "already mounted at ";
const char NO_CWD[] = "cannot determine the current directory";
const char NEEDS_ZIP64[] = "archive needs Zip64 records, which are not supported";
const char SPLIT_INTO[] = "archive is split into ";
const char SPLIT_PARTS[] = " files, which is not supported";
const char COUNT_MISMATCH[] = "entry count mismatch: the end record says ";
const char COUNT_HELD[] = ", the central directory holds ";
const char NO_MEMORY[] = "not enough memory for the central directory";

/* Closes the archive channel when the mount ends, however it ends. */
struct ChannelCloser {
    Tcl_Channel channel;
    ~ChannelCloser() { Tcl_Close(nullptr, channel); }
};

/*
 * Reads the byte range [start, end) of the archive file through a block
 * buffer.  Positions are 64-bit; a request for bytes past end fails, so
 * bytes that were not read never reach the caller.
 */
class BlockReader {
public:
    BlockReader(Tcl_Channel channel, int64_t start, int64_t end)
        : channel_(channel), pos_(start), end_(end) {}

    /* Makes n bytes at the current position available; returns them or
     * NULL when the range or the file ends first. */
    const unsigned char *Need(int64_t n)
    {
        if (pos_ < 0 || n > end_ - pos_) {
            return nullptr;
        }
        if (pos_ < bufStart_ || pos_ + n > bufStart_ + static_cast<int64_t>(buf_.size())) {
            int64_t want = end_ - pos_ < CD_BLOCK ? end_ - pos_ : CD_BLOCK;
            if (want < n) {
                want = n;
            }
            buf_.resize(static_cast<size_t>(want));
            if (Tcl_Seek(channel_, pos_, SEEK_SET) < 0) {
                buf_.clear();
                return nullptr;
            }
            reads_++;
            int got = Tcl_Read(channel_, reinterpret_cast<char *>(buf_.data()), static_cast<int>(want));
            buf_.resize(got < 0 ? 0 : static_cast<size_t>(got));
            bufStart_ = pos_;
            if (static_cast<int64_t>(buf_.size()) < n) {
                return nullptr;
            }
        }
        return buf_.data() + (pos_ - bufStart_);
    }

    void Skip(int64_t n) { pos_ += n; }

    /* The bytes of the range not yet passed. */
    int64_t Left() const { return end_ - pos_; }

    /* How often the reader has called out to the channel: a read of a
     * scripted channel may run any script, mounts and unmounts included. */
    unsigned Reads() const { return reads_; }

private:
    Tcl_Channel channel_;
    int64_t pos_;
    int64_t end_;
    std::vector<unsigned char> buf_;
    int64_t bufStart_ = 0;
    unsigned reads_ = 0;
};

/* True when a stored name joins its mount point without canonicalising:
 * no leading slash, and no empty, "." or ".." component. */
bool IsPlainName(const char *name, size_t length)
{
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i == length || name[i] == '/') {
            size_t n = i - start;
            if (n == 0 || (n == 1 && name[start] == '.') ||
                (n == 2 && name[start] == '.' && name[start + 1] == '.')) {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

/*
 * Enters the entries of one archive being mounted: builds their canonical
 * paths, keeps them under the mount point, makes the folders their names
 * imply, and links every record into the entry table and the directory
 * index.  The records and paths come from the archive's arena.
 */
class MountBuilder {
public:
    /* mountRoot: the mount point made absolute (MountRootOf). */
    MountBuilder(ZvfsArchiveRecord *archive, ZvfsArena &arena, const std::string &mountRoot)
        : archive_(archive), arena_(arena), mountRoot_(mountRoot)
    {
        char *prefix = NormalizeJoinedPath(mountRoot_.c_str(), "");
        prefix_ = prefix;
        ZvfsFree(prefix);
    }

    /* Room for this many entries with names of this many bytes in all. */
    void Reserve(uint32_t entries, uint64_t nameBytes)
    {
        uint64_t bytes = sizeof(ZvfsRecordChunk) + static_cast<uint64_t>(entries) * sizeof(ZvfsEntryRecord) +
                         nameBytes + static_cast<uint64_t>(entries) * (prefix_.size() + 1) + 4096;
        arena_.Reserve(static_cast<size_t>(bytes));
        /* Without memory for it the records take smaller chunks later. */
        (void)NewChunk(entries > 0 ? entries : 1);
        ZvfsTableReserve(entries + entries / 8 + 16);
    }

    /* Forgets the last folder looked up: the tables may have changed. */
    void Invalidate() { cacheValid_ = false; }

    /* Enters one entry read from the central directory; its stored name
     * has had a trailing "/" removed (isDirectory).  False when memory for
     * its records ran out: the entry, and maybe some of the folders above
     * it, were not entered. */
    bool AddEntry(const char *name, size_t nameLength, int isDirectory, uint32_t offset, uint32_t compressed,
                  uint32_t uncompressed, uint32_t crc, time_t modTime)
    {
        if (!BuildPath(name, nameLength)) {
            return true;
        }
        const char *path = path_.data();
        size_t length = path_.size();
        uint32_t hash = ZvfsHashPath(path, length);
        if (cacheValid_ && length == cachedParent_.size() && std::memcmp(path, cachedParent_.data(), length) == 0) {
            cacheValid_ = false;
        }
        if (isDirectory) {
            /* A folder first implied by names below it and then named by
             * an entry of its own becomes that entry. */
            ZvfsEntryRecord *r = ZvfsTableFind(path, length, hash);
            if (r != nullptr && r->ownerArchive == archive_ && r->isImplied) {
                Fill(r, offset, compressed, uncompressed, crc, modTime);
                r->isImplied = 0;
                r->nextInArchive = archive_->firstEntry;
                archive_->firstEntry = r;
                return true;
            }
        }
        ZvfsDirRecord *parent = EnsureParent(path, length, modTime);
        ZvfsEntryRecord *entry = outOfMemory_ ? nullptr : NewRecord(path, length, hash, isDirectory, 0);
        if (entry == nullptr) {
            return false;
        }
        Fill(entry, offset, compressed, uncompressed, crc, modTime);
        entry->nextInArchive = archive_->firstEntry;
        archive_->firstEntry = entry;
        ZvfsTableEnter(entry);
        if (parent != nullptr) {
            ZvfsDirLink(parent, entry);
        }
        return true;
    }

private:
    /* Builds the canonical path of a stored name into path_; false when it
     * does not lie below the mount point. */
    bool BuildPath(const char *name, size_t nameLength)
    {
        if (IsPlainName(name, nameLength)) {
            path_.assign(prefix_);
            path_.append(name, nameLength);
        } else {
            std::string tail(name, nameLength);
            char *joined = NormalizeJoinedPath(mountRoot_.c_str(), tail.c_str());
            path_.assign(joined);
            ZvfsFree(joined);
            while (path_.size() > 1 && path_.back() == '/') {
                path_.pop_back();
            }
        }
        /* An absolute name, or one that climbs above the mount point, would
         * place the entry outside it, over another archive's files. */
        return path_.size() > prefix_.size() && path_.compare(0, prefix_.size(), prefix_) == 0;
    }

    /* False when there is no memory for the chunk. */
    bool NewChunk(uint32_t capacity)
    {
        ZvfsRecordChunk *chunk = static_cast<ZvfsRecordChunk *>(arena_.Alloc(sizeof(ZvfsRecordChunk)));
        ZvfsEntryRecord *records =
            chunk == nullptr ? nullptr : static_cast<ZvfsEntryRecord *>(arena_.Alloc(sizeof(ZvfsEntryRecord) * capacity));
        if (records == nullptr) {
            return false;
        }
        chunk->records = records;
        chunk->used = 0;
        chunk->capacity = capacity;
        chunk->next = archive_->chunks;
        archive_->chunks = chunk;
        return true;
    }

    /* A new record of the archive; NULL, with outOfMemory_ set, when there
     * is no memory for it.  A record is counted in its chunk only once it
     * is whole: the unmount walks every counted record. */
    ZvfsEntryRecord *NewRecord(const char *path, size_t length, uint32_t hash, int isDirectory, int isImplied)
    {
        ZvfsRecordChunk *chunk = archive_->chunks;
        if ((chunk == nullptr || chunk->used == chunk->capacity) && !NewChunk(IMPLIED_CHUNK)) {
            outOfMemory_ = true;
            return nullptr;
        }
        chunk = archive_->chunks;
        char *copy = static_cast<char *>(arena_.Alloc(length + 1, 1));
        if (copy == nullptr) {
            outOfMemory_ = true;
            return nullptr;
        }
        ZvfsEntryRecord *r = &chunk->records[chunk->used++];
        std::memcpy(copy, path, length);
        copy[length] = '\0';
        int slashes = 0;
        size_t last = 0;
        for (size_t i = 0; i < length; i++) {
            if (path[i] == '/') {
                slashes++;
                last = i + 1;
            }
        }
        r->fullPath = copy;
        r->ownerArchive = archive_;
        r->localHeaderOffset = 0;
        r->uncompressedSize = 0;
        r->compressedSize = 0;
        r->crcValue = 0;
        r->isDirectory = isDirectory;
        r->slashCount = slashes;
        r->pathHash = hash;
        r->modTime = 0;
        r->nextInArchive = nullptr;
        r->olderSamePath = nullptr;
        r->newerSamePath = nullptr;
        r->nextSibling = nullptr;
        r->prevSibling = nullptr;
        r->parentDir = nullptr;
        r->nameOffset = static_cast<uint32_t>(last);
        r->isImplied = static_cast<uint8_t>(isImplied);
        return r;
    }

    static void Fill(ZvfsEntryRecord *r, uint32_t offset, uint32_t compressed, uint32_t uncompressed,
                     uint32_t crc, time_t modTime)
    {
        r->localHeaderOffset = offset;
        r->compressedSize = compressed;
        r->uncompressedSize = uncompressed;
        r->crcValue = crc;
        r->modTime = modTime;
    }

    /*
     * The folder record of the parent of path (its first length bytes),
     * after making sure that the archive has a folder at that path and at
     * each folder above it down from the mount point: implied folders are
     * made where no entry names them.  The folders above the mount point
     * stay the host's: they get no record, only the mount point's place
     * among their children.  NULL for a path without a parent.
     */
    ZvfsDirRecord *EnsureParent(const char *path, size_t length, time_t modTime)
    {
        size_t slash = length;
        while (slash > 0 && path[slash - 1] != '/') {
            slash--;
        }
        if (slash == 0) {
            return nullptr;  /* no parent: not an absolute path */
        }
        size_t parentLength = slash == 1 ? 1 : slash - 1;
        if (cacheValid_ && parentLength == cachedParent_.size() &&
            std::memcmp(path, cachedParent_.data(), parentLength) == 0) {
            return cachedDir_;
        }
        bool isRoot = parentLength == 1 && path[0] == '/';
        bool aboveMountPoint = parentLength + 1 < prefix_.size();
        if (!isRoot && !aboveMountPoint) {
            uint32_t hash = ZvfsHashPath(path, parentLength);
            ZvfsEntryRecord *r = ZvfsTableFind(path, parentLength, hash);
            if (r == nullptr || r->ownerArchive != archive_ || !r->isDirectory) {
                ZvfsDirRecord *grandParent = EnsureParent(path, parentLength, modTime);
                ZvfsEntryRecord *folder = outOfMemory_ ? nullptr : NewRecord(path, parentLength, hash, 1, 1);
                if (folder == nullptr) {
                    return nullptr;
                }
                folder->modTime = modTime;
                ZvfsTableEnter(folder);
                if (grandParent != nullptr) {
                    ZvfsDirLink(grandParent, folder);
                }
            }
        }
        ZvfsDirRecord *dir = ZvfsDirFor(path, parentLength);
        cachedParent_.assign(path, parentLength);
        cachedDir_ = dir;
        cacheValid_ = true;
        return dir;
    }

    ZvfsArchiveRecord *archive_;
    ZvfsArena &arena_;
    std::string mountRoot_;     /* the mount point, absolute (empty: the root) */
    std::string prefix_;        /* the canonical mount point with a trailing "/" */
    std::string path_;          /* the path being built */
    std::string cachedParent_;  /* the last parent folder looked up */
    ZvfsDirRecord *cachedDir_ = nullptr;
    bool cacheValid_ = false;
    bool outOfMemory_ = false;  /* a record could not be made */
};

/*
 * Reads the central directory, the whole range of the reader, into the
 * archive's entry list: every central header it holds, whatever the end
 * record counts.  Returns NULL on success or the failure text; *held is
 * the number of central headers read, skipped names included.
 */
const char *ReadCentralDirectory(BlockReader &reader, MountBuilder &builder, ZvfsArchiveRecord *archive,
                                 uint64_t *held)
{
    ZvfsDosTimeConverter times;
    std::vector<char> name(NAME_LIMIT);
    *held = 0;
    while (reader.Left() > 0) {
        unsigned readsBefore = reader.Reads();
        const unsigned char *h = reader.Need(zip::central::SIZE);
        if (archive->unmountPending) {
            return nullptr;  /* a script read the archive and unmounted it */
        }
        if (h == nullptr || !zip::has_signature(h, zip::CENTRAL_HEADER_SIG)) {
            return ILL_FORMED;
        }
        uint32_t nameLength = zip::get16(h + zip::central::NAME_LENGTH);
        uint32_t extraLength = zip::get16(h + zip::central::EXTRA_LENGTH);
        uint32_t commentLength = zip::get16(h + zip::central::COMMENT_LENGTH);
        uint32_t offset = zip::get32(h + zip::central::LOCAL_HEADER_OFFSET);
        uint32_t compressed = zip::get32(h + zip::central::COMPRESSED_SIZE);
        uint32_t uncompressed = zip::get32(h + zip::central::UNCOMPRESSED_SIZE);
        uint32_t crc = zip::get32(h + zip::central::CRC32);
        int date = zip::get16(h + zip::central::DATE);
        int time = zip::get16(h + zip::central::TIME);
        reader.Skip(zip::central::SIZE);
        if (offset == zip::MARK32 || compressed == zip::MARK32 || uncompressed == zip::MARK32) {
            return NEEDS_ZIP64;
        }
        /* A header whose name, extra field or comment would run past the
         * directory is not one of its headers. */
        if (static_cast<int64_t>(nameLength) + extraLength + commentLength > reader.Left()) {
            return ILL_FORMED;
        }
        ++*held;

        if (nameLength >= NAME_LIMIT) {
            reader.Skip(static_cast<int64_t>(nameLength) + extraLength + commentLength);
            continue;
        }
        const unsigned char *bytes = reader.Need(nameLength);
        if (archive->unmountPending) {
            return nullptr;
        }
        if (bytes == nullptr) {
            return ILL_FORMED;
        }
        if (reader.Reads() != readsBefore) {
            builder.Invalidate();
        }
        /* The name ends at its first NUL byte, if it holds one. */
        std::memcpy(name.data(), bytes, nameLength);
        size_t length = strnlen(name.data(), nameLength);
        reader.Skip(nameLength);

        int isDirectory = 0;
        if (length > 0 && name[length - 1] == '/') {
            length--;
            isDirectory = 1;
        }
        if (!builder.AddEntry(name.data(), length, isDirectory, offset, compressed, uncompressed, crc,
                              times.Convert(date, time))) {
            return NO_MEMORY;
        }
        reader.Skip(static_cast<int64_t>(extraLength) + commentLength);
    }
    return nullptr;
}

/* Reads n bytes at a position of the archive file; false unless all of
 * them arrive. */
bool ReadAt(Tcl_Channel channel, int64_t pos, unsigned char *buf, size_t n)
{
    return pos >= 0 && Tcl_Seek(channel, pos, SEEK_SET) == pos &&
           Tcl_Read(channel, reinterpret_cast<char *>(buf), static_cast<int>(n)) == static_cast<int>(n);
}

/*
 * Finds the end record of the archive file and copies it into record.
 * Checked first with one read are the last 22 bytes, where the end record
 * of an archive without a comment stands; else the end record is searched
 * for among the last bytes of the file that an archive comment can cover.
 * Returns the record's position, or -1 when the file has none.
 */
int64_t LocateEndRecord(Tcl_Channel channel, unsigned char (&record)[zip::end::SIZE])
{
    Tcl_WideInt size = Tcl_Seek(channel, 0, SEEK_END);
    if (size < zip::end::SIZE) {
        return -1;
    }
    int64_t last = size - zip::end::SIZE;
    if (!ReadAt(channel, last, record, sizeof record)) {
        return -1;
    }
    if (zip::has_signature(record, zip::END_RECORD_SIG) && ZvfsDirectoryEndsAtRecord(record, last)) {
        return last;
    }
    int64_t tailStart = size > static_cast<int64_t>(ZVFS_END_SEARCH_SPAN) ? size - ZVFS_END_SEARCH_SPAN : 0;
    std::vector<unsigned char> tail(static_cast<size_t>(size - tailStart));
    if (!ReadAt(channel, tailStart, tail.data(), tail.size())) {
        return -1;
    }
    int64_t at = ZvfsFindEndRecord(tail.data(), tail.size(), static_cast<uint64_t>(tailStart));
    if (at < 0) {
        return -1;
    }
    std::memcpy(record, tail.data() + at, sizeof record);
    return tailStart + at;
}

/*
 * Whether the archive needs Zip64 records: its end record's directory
 * fields hold the Zip64 marker, or a Zip64 locator stands in front of it
 * and points at a Zip64 end record.  Bytes that only look like a locator
 * (the end of an entry's name or comment) point at no such record and do
 * not count.
 */
bool NeedsZip64(Tcl_Channel channel, const unsigned char *end, int64_t endPos)
{
    if (zip::get32(end + zip::end::CD_SIZE) == zip::MARK32 ||
        zip::get32(end + zip::end::CD_OFFSET) == zip::MARK32) {
        return true;
    }
    int64_t locatorPos = endPos - zip::zip64_locator::SIZE;
    unsigned char locator[zip::zip64_locator::SIZE];
    if (locatorPos < 0 || !ReadAt(channel, locatorPos, locator, sizeof locator) ||
        !zip::has_signature(locator, zip::ZIP64_LOCATOR_SIG)) {
        return false;
    }
    /* The record lies in front of its locator. */
    uint64_t recordPos = zip::get64(locator + zip::zip64_locator::END_RECORD_OFFSET);
    unsigned char signature[4];
    return recordPos <= static_cast<uint64_t>(locatorPos) &&
           static_cast<uint64_t>(locatorPos) - recordPos >= sizeof signature &&
           ReadAt(channel, static_cast<int64_t>(recordPos), signature, sizeof signature) &&
           zip::has_signature(signature, zip::ZIP64_END_RECORD_SIG);
}

/*
 * The mount point as the entries' paths begin: an absolute one (or the
 * empty one, the root) as given, a relative one joined to Tcl's current
 * directory at the time of the mount, as the archive's own path is, so
 * that lookups, which make every path absolute, reach the entries.  The
 * archive record keeps this form, so that what shows the mount point (the
 * listing, the mount attribute, the volume) names where the entries are.
 * False when a relative mount point is given and there is no current
 * directory.
 */
bool MountRootOf(const std::string &mountPoint, std::string &root)
{
    if (mountPoint.empty() || mountPoint[0] == '/') {
        root = mountPoint;
        return true;
    }
    char *absolute = MakeAbsolutePath(mountPoint.c_str());
    if (absolute == nullptr) {
        return false;
    }
    root = absolute;
    ZvfsFree(absolute);
    return true;
}

Tcl_HashEntry *FindArchive(const char *archive)
{
    char *absolute = MakeAbsolutePath(archive);
    if (absolute == nullptr) {
        return nullptr;
    }
    Tcl_HashEntry *hash = Tcl_FindHashEntry(&ZvfsArchiveTable, absolute);
    ZvfsFree(absolute);
    return hash;
}

/* Releases the memory of an archive that is no longer mounted. */
void FreeArchive(ZvfsArchiveRecord *rec)
{
    ZvfsArenaRelease(rec->arenaBlocks);
    ZvfsFree(rec->archivePath);
    ZvfsFree(rec);
}

/* Takes a mounted archive and all its records out of the tables; its
 * memory is released at once unless a mount or an open is working on it,
 * and then when the last of them ends. */
void UnmountRecord(Tcl_HashEntry *hash)
{
    ZvfsArchiveRecord *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(hash));
    Tcl_DeleteHashEntry(hash);
    for (ZvfsRecordChunk *chunk = rec->chunks; chunk != nullptr; chunk = chunk->next) {
        for (uint32_t i = 0; i < chunk->used; i++) {
            ZvfsDirUnlink(&chunk->records[i]);
            ZvfsTableRemove(&chunk->records[i]);
        }
    }
    ZvfsMountGeneration++;
    if (rec->busy > 0) {
        rec->unmountPending = 1;
    } else {
        FreeArchive(rec);
    }
    Tcl_FSMountsChanged(nullptr);
}

} // namespace

ZvfsArchiveHold::ZvfsArchiveHold(ZvfsArchiveRecord *archive) : archive_(archive)
{
    archive_->busy++;
}

/* The last hold on an archive unmounted meanwhile releases its memory. */
ZvfsArchiveHold::~ZvfsArchiveHold()
{
    if (--archive_->busy == 0 && archive_->unmountPending) {
        FreeArchive(archive_);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsMountArchive --
 *
 *	With an archive and a mount point, mounts the archive: its entries
 *	appear under the mount point, with the folders their names imply.
 *	A relative mount point is taken from Tcl's current directory at the
 *	mount, as the archive's path is, and kept in that absolute form: the
 *	listing, the mount attribute and the volume show where the entries
 *	are, whatever the current directory is later.  An absolute or empty
 *	mount point is kept as given.
 *	Entries whose names would place them outside the mount point are not
 *	entered.  With no archive, lists every mounted archive as
 *	"mountpoint archivepath " pairs; with no mount point, gives the
 *	archive's mount point (empty when it is not mounted).
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message appended to the result.  A
 *	split archive (its last part named) is refused with a message that
 *	says so: its entries lie in the other parts.  An archive whose
 *	central directory turns out ill-formed, or for whose records memory
 *	runs out, stays mounted with the entries read before the bad
 *	header.  Every central header the directory holds within its
 *	size is entered; an end record whose entry count is neither their
 *	number nor its low 16 bits leaves the archive unmounted.
 *
 * Side effects:
 *	Reads of a scripted channel may run scripts, an unmount of this very
 *	archive included: the mount then stops entering entries and ends
 *	with TCL_OK, the archive no longer mounted.
 *
 *----------------------------------------------------------------------
 */
int ZvfsMountArchive(Tcl_Interp *interp, const char *archive, const char *mountPoint)
{
    if (archive == nullptr) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsArchiveTable, &search); h != nullptr;
             h = Tcl_NextHashEntry(&search)) {
            ZvfsArchiveRecord *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h));
            Tcl_AppendResult(interp, rec->mountPoint, " ", rec->archivePath, " ", (char *)nullptr);
        }
        return TCL_OK;
    }
    if (mountPoint == nullptr) {
        Tcl_HashEntry *h = FindArchive(archive);
        if (h != nullptr) {
            ZvfsArchiveRecord *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h));
            Tcl_AppendResult(interp, rec->mountPoint, (char *)nullptr);
        }
        return TCL_OK;
    }

    /* Both names are copied first: opening the file may run scripts that
     * change the variables they came from. */
    std::string archiveName(archive);
    std::string mountName(mountPoint);
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, archiveName.c_str(), "r", 0);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    ChannelCloser closer{channel};
    if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, channel, "-encoding", "binary") != TCL_OK) {
        return TCL_ERROR;
    }

    unsigned char end[zip::end::SIZE];
    int64_t endPos = LocateEndRecord(channel, end);
    if (endPos < 0) {
        Tcl_AppendResult(interp, NOT_ZIP, (char *)nullptr);
        return TCL_ERROR;
    }
    if (NeedsZip64(channel, end, endPos)) {
        Tcl_AppendResult(interp, NEEDS_ZIP64, (char *)nullptr);
        return TCL_ERROR;
    }
    if (uint32_t parts = ZvfsSplitPartCount(end)) {
        Tcl_AppendResult(interp, SPLIT_INTO, std::to_string(parts).c_str(), SPLIT_PARTS, (char *)nullptr);
        return TCL_ERROR;
    }
    unsigned count = zip::get16(end + zip::end::ENTRIES_THIS_DISK);
    uint32_t cdSize = zip::get32(end + zip::end::CD_SIZE);

    std::string mountRoot;
    char *absolute = MountRootOf(mountName, mountRoot) ? MakeAbsolutePath(archiveName.c_str()) : nullptr;
    if (absolute == nullptr) {
        Tcl_AppendResult(interp, NO_CWD, (char *)nullptr);
        return TCL_ERROR;
    }
    int isNew = 0;
    Tcl_HashEntry *hash = Tcl_CreateHashEntry(&ZvfsArchiveTable, absolute, &isNew);
    if (!isNew) {
        ZvfsArchiveRecord *existing = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(hash));
        Tcl_AppendResult(interp, ALREADY_MOUNTED, existing->mountPoint, (char *)nullptr);
        ZvfsFree(absolute);
        return TCL_ERROR;
    }

    size_t mountLength = mountRoot.size();
    ZvfsArchiveRecord *rec = reinterpret_cast<ZvfsArchiveRecord *>(
        ZvfsAlloc(sizeof(ZvfsArchiveRecord) + mountLength + 1));
    rec->archivePath = absolute;
    rec->mountPoint = reinterpret_cast<char *>(rec + 1);
    std::memcpy(rec->mountPoint, mountRoot.c_str(), mountLength + 1);
    rec->firstEntry = nullptr;
    rec->chunks = nullptr;
    rec->arenaBlocks = nullptr;
    rec->busy = 0;
    rec->unmountPending = 0;
    Tcl_SetHashValue(hash, rec);
    ZvfsMountGeneration++;

    const char *failure;
    std::string countFailure;
    {
        ZvfsArchiveHold hold(rec);
        ZvfsArena arena(&rec->arenaBlocks);
        MountBuilder builder(rec, arena, mountRoot);
        /* Every central header takes 46 bytes at least, so the directory's
         * size bounds the entries worth making room for, and the file's
         * size bounds the directory. */
        uint64_t cdBytes = static_cast<uint64_t>(endPos) < cdSize ? static_cast<uint64_t>(endPos) : cdSize;
        uint64_t entries = cdBytes / zip::central::SIZE < count ? cdBytes / zip::central::SIZE : count;
        builder.Reserve(static_cast<uint32_t>(entries), cdBytes);

        BlockReader reader(channel, endPos - cdSize, endPos);
        uint64_t held = 0;
        failure = ReadCentralDirectory(reader, builder, rec, &held);
        ZvfsMountGeneration++;
        /* Paths Tcl has already assigned to a file system may now be ours. */
        Tcl_FSMountsChanged(nullptr);
        /* A count that only outgrew its 16 bits, as old writers leave it,
         * is the directory's; any other disagreement leaves in doubt what
         * the archive holds, and the archive is not mounted. */
        if (failure == nullptr && !rec->unmountPending && !ZvfsEntryCountAgrees(count, held)) {
            countFailure = COUNT_MISMATCH + std::to_string(count) + COUNT_HELD + std::to_string(held);
            failure = countFailure.c_str();
            Tcl_HashEntry *h = Tcl_FindHashEntry(&ZvfsArchiveTable, rec->archivePath);
            if (h != nullptr && Tcl_GetHashValue(h) == rec) {
                UnmountRecord(h);
            }
        }
    }
    if (failure != nullptr) {
        Tcl_AppendResult(interp, failure, (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsUnmountArchive --
 *
 *	Removes a mounted archive and all its entries; an entry it hid becomes
 *	visible again.  Does nothing when the archive is not mounted.  Open
 *	entry channels hold their own copies and are not disturbed.
 *
 * Side effects:
 *	An archive that a mount or an entry open is reading at the time
 *	leaves the tables at once; its records are released when that mount
 *	or open ends, and the mount enters nothing more.
 *
 *----------------------------------------------------------------------
 */
void ZvfsUnmountArchive(const char *archive)
{
    Tcl_HashEntry *hash = FindArchive(archive);
    if (hash == nullptr) {
        return;
    }
    UnmountRecord(hash);
}
