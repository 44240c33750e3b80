/*
 * index.cpp --
 *
 *	The archive index of zvfs: mounting reads the end record and the
 *	central directory of a ZIP archive and enters each entry, under the
 *	canonical path of the mount point joined with its name, into the
 *	process-wide entry table.  A later mount hides an entry of the same path
 *	until it is unmounted.  Entry data is not touched until an entry is
 *	opened.
 */

#include "zvfs/zvfs.h"

#include "zvfs/alloc.h"

#include "archiver/format/zip_records.h"
#include "zvfs/dostime.h"

#include <algorithm>
#include <cstring>
#include <vector>

int ZvfsInitialised = 0;
Tcl_HashTable ZvfsArchiveTable;
Tcl_HashTable ZvfsEntryTable;

/*
 * The archives whose files are being opened for an entry open, innermost
 * last.  While an archive's file is opened, a lookup does not see that
 * archive's own entries: an archive that holds an entry under its own path
 * would otherwise be read through itself without end.
 */
static std::vector<const ZvfsArchiveRecord *> ZvfsOpeningArchives;

ZvfsOpeningArchive::ZvfsOpeningArchive(const ZvfsArchiveRecord *archive)
{
    ZvfsOpeningArchives.push_back(archive);
}

ZvfsOpeningArchive::~ZvfsOpeningArchive()
{
    ZvfsOpeningArchives.pop_back();
}

namespace {

/* Stored names of this many bytes or more are skipped. */
constexpr uint32_t NAME_LIMIT = 1024;

/* The central directory is read in blocks of this size rather than one
 * read per header. */
constexpr int64_t CD_BLOCK = 256 * 1024;

const char NOT_ZIP[] = "not a ZIP archive";
const char ILL_FORMED[] = "ill-formed central directory entry";
const char ALREADY_MOUNTED[] = "already mounted at ";
const char NO_CWD[] = "cannot determine the current directory";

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

private:
    Tcl_Channel channel_;
    int64_t pos_;
    int64_t end_;
    std::vector<unsigned char> buf_;
    int64_t bufStart_ = 0;
};

/* The visible entry of a table slot, passing over entries of archives that
 * are being opened. */
ZvfsEntryRecord *VisibleEntry(Tcl_HashEntry *hash)
{
    if (hash == nullptr) {
        return nullptr;
    }
    ZvfsEntryRecord *entry = static_cast<ZvfsEntryRecord *>(Tcl_GetHashValue(hash));
    if (ZvfsOpeningArchives.empty()) {
        return entry;
    }
    while (entry != nullptr &&
           std::find(ZvfsOpeningArchives.begin(), ZvfsOpeningArchives.end(), entry->ownerArchive) !=
               ZvfsOpeningArchives.end()) {
        entry = entry->olderSamePath;
    }
    return entry;
}

/* Places a new entry record under its path, hiding the one there. */
void EnterEntry(ZvfsEntryRecord *entry)
{
    int isNew = 0;
    Tcl_HashEntry *hash = Tcl_CreateHashEntry(&ZvfsEntryTable, entry->fullPath, &isNew);
    entry->olderSamePath = nullptr;
    entry->newerSamePath = nullptr;
    if (!isNew) {
        ZvfsEntryRecord *older = static_cast<ZvfsEntryRecord *>(Tcl_GetHashValue(hash));
        entry->olderSamePath = older;
        older->newerSamePath = entry;
    }
    Tcl_SetHashValue(hash, entry);
}

/*
 * Reads the central directory from the reader into the archive's entry
 * list.  Returns NULL on success or the failure text.
 */
const char *ReadCentralDirectory(BlockReader &reader, ZvfsArchiveRecord *archive, unsigned count)
{
    ZvfsDosTimeConverter times;
    std::vector<char> name(NAME_LIMIT);
    for (unsigned i = 0; i < count; i++) {
        const unsigned char *h = reader.Need(zip::central::SIZE);
        if (h == nullptr || !zip::has_signature(h, zip::CENTRAL_HEADER_SIG)) {
            return ILL_FORMED;
        }
        uint32_t nameLength = zip::get16(h + zip::central::NAME_LENGTH);
        uint32_t extraLength = zip::get16(h + zip::central::EXTRA_LENGTH);
        uint32_t commentLength = zip::get16(h + zip::central::COMMENT_LENGTH);
        uint32_t offset = zip::get32(h + zip::central::LOCAL_HEADER_OFFSET);
        uint32_t compressed = zip::get32(h + zip::central::COMPRESSED_SIZE);
        uint32_t uncompressed = zip::get32(h + zip::central::UNCOMPRESSED_SIZE);
        int date = zip::get16(h + zip::central::DATE);
        int time = zip::get16(h + zip::central::TIME);
        reader.Skip(zip::central::SIZE);

        if (nameLength >= NAME_LIMIT) {
            reader.Skip(static_cast<int64_t>(nameLength) + extraLength + commentLength);
            continue;
        }
        const unsigned char *bytes = reader.Need(nameLength);
        if (bytes == nullptr) {
            return ILL_FORMED;
        }
        std::memcpy(name.data(), bytes, nameLength);
        name[nameLength] = '\0';
        reader.Skip(nameLength);

        int isDirectory = 0;
        if (nameLength > 0 && name[nameLength - 1] == '/') {
            name[nameLength - 1] = '\0';
            isDirectory = 1;
        }

        ZvfsEntryRecord *entry = reinterpret_cast<ZvfsEntryRecord *>(ZvfsAlloc(sizeof(ZvfsEntryRecord)));
        entry->fullPath = NormalizeJoinedPath(archive->mountPoint, name.data());
        entry->ownerArchive = archive;
        entry->localHeaderOffset = offset;
        entry->uncompressedSize = uncompressed;
        entry->compressedSize = compressed;
        entry->isDirectory = isDirectory;
        entry->slashCount = CountChar(entry->fullPath, '/');
        entry->modTime = times.Convert(date, time);
        entry->nextInArchive = archive->firstEntry;
        archive->firstEntry = entry;
        EnterEntry(entry);

        reader.Skip(static_cast<int64_t>(extraLength) + commentLength);
    }
    return nullptr;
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

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ZvfsMountArchive --
 *
 *	With an archive and a mount point, mounts the archive: its entries
 *	appear under the mount point.  With no archive, lists every mounted
 *	archive as "mountpoint archivepath " pairs; with no mount point, gives
 *	the archive's mount point (empty when it is not mounted).
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message appended to the result.  An
 *	archive whose central directory turns out ill-formed stays mounted
 *	with the entries read before the bad header.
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

    Tcl_Channel channel = Tcl_OpenFileChannel(interp, archive, "r", 0);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    ChannelCloser closer{channel};
    if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, channel, "-encoding", "binary") != TCL_OK) {
        return TCL_ERROR;
    }

    /* The end record must be the last 22 bytes of the file. */
    unsigned char end[zip::end::SIZE];
    Tcl_WideInt endPos = Tcl_Seek(channel, -zip::end::SIZE, SEEK_END);
    if (endPos < 0 || Tcl_Read(channel, reinterpret_cast<char *>(end), zip::end::SIZE) != zip::end::SIZE ||
        !zip::has_signature(end, zip::END_RECORD_SIG)) {
        Tcl_AppendResult(interp, NOT_ZIP, (char *)nullptr);
        return TCL_ERROR;
    }

    char *absolute = MakeAbsolutePath(archive);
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

    size_t mountLength = std::strlen(mountPoint);
    ZvfsArchiveRecord *rec = reinterpret_cast<ZvfsArchiveRecord *>(
        ZvfsAlloc(sizeof(ZvfsArchiveRecord) + mountLength + 1));
    rec->archivePath = absolute;
    rec->mountPoint = reinterpret_cast<char *>(rec + 1);
    std::memcpy(rec->mountPoint, mountPoint, mountLength + 1);
    rec->firstEntry = nullptr;
    Tcl_SetHashValue(hash, rec);

    unsigned count = zip::get16(end + zip::end::ENTRIES_THIS_DISK);
    int64_t cdStart = static_cast<int64_t>(endPos) - zip::get32(end + zip::end::CD_SIZE);
    BlockReader reader(channel, cdStart, static_cast<int64_t>(endPos) + zip::end::SIZE);
    const char *failure = ReadCentralDirectory(reader, rec, count);
    /* Paths Tcl has already assigned to a file system may now be ours. */
    Tcl_FSMountsChanged(nullptr);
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
 *----------------------------------------------------------------------
 */
void ZvfsUnmountArchive(const char *archive)
{
    Tcl_HashEntry *hash = FindArchive(archive);
    if (hash == nullptr) {
        return;
    }
    ZvfsArchiveRecord *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(hash));
    Tcl_DeleteHashEntry(hash);

    ZvfsEntryRecord *next = nullptr;
    for (ZvfsEntryRecord *entry = rec->firstEntry; entry != nullptr; entry = next) {
        next = entry->nextInArchive;
        if (entry->olderSamePath != nullptr) {
            entry->olderSamePath->newerSamePath = entry->newerSamePath;
        }
        if (entry->newerSamePath != nullptr) {
            entry->newerSamePath->olderSamePath = entry->olderSamePath;
        } else {
            Tcl_HashEntry *h = Tcl_FindHashEntry(&ZvfsEntryTable, entry->fullPath);
            if (h != nullptr) {
                if (entry->olderSamePath != nullptr) {
                    Tcl_SetHashValue(h, entry->olderSamePath);
                } else {
                    Tcl_DeleteHashEntry(h);
                }
            }
        }
        ZvfsFree(entry->fullPath);
        ZvfsFree(entry);
    }
    ZvfsFree(rec->archivePath);
    ZvfsFree(rec);
    Tcl_FSMountsChanged(nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFindEntry --
 *
 *	Results: the visible entry of a path made absolute (a relative path
 *	is joined to Tcl's current directory), or NULL.
 *
 *----------------------------------------------------------------------
 */
ZvfsEntryRecord *ZvfsFindEntry(const char *path)
{
    if (!ZvfsInitialised) {
        return nullptr;
    }
    if (path[0] == '/') {
        return VisibleEntry(Tcl_FindHashEntry(&ZvfsEntryTable, path));
    }
    char *absolute = MakeAbsolutePath(path);
    if (absolute == nullptr) {
        return nullptr;
    }
    Tcl_HashEntry *hash = Tcl_FindHashEntry(&ZvfsEntryTable, absolute);
    ZvfsFree(absolute);
    return VisibleEntry(hash);
}
