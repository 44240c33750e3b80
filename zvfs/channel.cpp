/*
 * channel.cpp --
 *
 *	Entry channels: the read-only Tcl channels through which scripts read
 *	archive entries.  The open reads the whole entry at once, with the
 *	sizes and the CRC-32 of its central header, decrypting it under the
 *	built-in archive password when it is encrypted and inflating it when
 *	it is compressed, checks its CRC-32, and closes the archive file;
 *	reads and seeks then serve that copy, and readable events are due
 *	whenever Tcl wants them.
 */

#include "zvfs/zvfs.h"

#include "zvfs/alloc.h"
#include "zvfs/arena.h"

#include "archiver/crypt/archive_password.h"
#include "archiver/crypt/crypt.h"
#include "archiver/base/zip_records.h"

#include <sys/mman.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

/* Size of the inflater's input buffer. */
constexpr int INFLATE_INPUT_SIZE = 32768;

/* Deflate cannot expand data by more than this factor, so a header that
 * claims more content than its compressed bytes can give is refused before
 * memory is set aside for it. */
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

/* Claims above this size are checked against the bytes the file holds
 * before memory is set aside for them. */
constexpr uint32_t LARGE_ENTRY = 1u << 20;

/* The archive channel's buffer is sized so that the local header, the
 * name, the extra field and the entry's data (as the central directory
 * gives its compressed size) come in one read of the file where they fit
 * in LARGE_INPUT_BUFFER; Tcl's own buffer of 4 KiB would take one system
 * call per 4 KiB.  HEADER_ALLOWANCE covers the header, a name and a
 * modest extra field; more of them only costs one more read. */
constexpr int LARGE_INPUT_BUFFER = 256 * 1024;
constexpr int SMALL_INPUT_BUFFER = 4096;
constexpr uint32_t HEADER_ALLOWANCE = 1024;

/* Content buffers of this size or more ask for huge pages: a fresh buffer
 * is written once from end to end, and on small pages the first touch of
 * each page costs as much as inflating into it. */
constexpr uint32_t HUGE_PAGE_CONTENT = 4u << 20;

/* Name and extra fields up to this size are stepped over by reading. */
constexpr int SKIP_BY_READING = 4096;

/* The largest single read handed to Tcl_Read. */
constexpr uint32_t READ_CHUNK = 1u << 30;

/* Why a whole-entry read fails. */
const char CRC_MISMATCH[] = "CRC-32 mismatch";
const char WRONG_KEY[] = "encrypted under another password";
const char DATA_ENDS_EARLY[] = "data ends early";
const char COMPRESSED_ENDS_EARLY[] = "compressed data ends early";

} // namespace

/* The instance data of one entry channel. */
struct ZvfsReadState {
    uint32_t contentSize;        /* bytes of content held; the central header's size */
    int64_t compressedLeft;      /* compressed bytes not yet read */
    uint32_t compressedSize;     /* from the central header */
    uint32_t expectedCrc;        /* the content's CRC-32, from the central header */
    unsigned checkByte;          /* the last byte of a right key's encryption header */
    unsigned otherCheckByte;     /* the same, as writers of data descriptors give it */
    uint32_t readPos;            /* 0 to contentSize */
    Tcl_Channel archiveChannel;  /* during the open only; NULL afterwards */
    unsigned char *inflateInput; /* compressed entries only, during the read */
    unsigned char *contentBuf;
    z_stream inflateStream;
    int inflateStarted;
    int encryptedFlag;
    unsigned compressionMethod;
    const char *failure;         /* why the whole-entry read failed */
    int failureErrno;            /* and the POSIX error it gives */
    Tcl_Channel channel;         /* the entry channel itself */
    int watchMask;               /* the events Tcl wants to hear of */
    Tcl_TimerToken timer;        /* a pending readable event */
};

namespace {

int ZvfsChanClose(ClientData instanceData, Tcl_Interp *interp);
int ZvfsChanInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr);
int ZvfsChanOutput(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr);
int ZvfsChanSeek(ClientData instanceData, long offset, int mode, int *errorCodePtr);
Tcl_WideInt ZvfsChanWideSeek(ClientData instanceData, Tcl_WideInt offset, int mode, int *errorCodePtr);
void ZvfsChanWatch(ClientData instanceData, int mask);
int ZvfsChanGetHandle(ClientData instanceData, int direction, ClientData *handlePtr);

/* Positions reach 4 GiB, beyond what the plain seek procedure can return,
 * so the type has a wide seek procedure (version 3 of the channel types). */
Tcl_ChannelType ZvfsChannelType = {
    "vfs",
    TCL_CHANNEL_VERSION_3,
    ZvfsChanClose,
    ZvfsChanInput,
    ZvfsChanOutput,
    ZvfsChanSeek,
    nullptr,                 /* setOptionProc */
    nullptr,                 /* getOptionProc */
    ZvfsChanWatch,
    ZvfsChanGetHandle,
    nullptr,                 /* close2Proc */
    nullptr,                 /* blockModeProc */
    nullptr,                 /* flushProc */
    nullptr,                 /* handlerProc */
    ZvfsChanWideSeek,
    nullptr,                 /* threadActionProc */
    nullptr,                 /* truncateProc */
};

unsigned ZvfsChannelCounter = 1;

/* Releases the inflater and its input buffer once the content is read. */
void EndInflate(ZvfsReadState *state)
{
    if (state->inflateStarted) {
        inflateEnd(&state->inflateStream);
        state->inflateStarted = 0;
    }
    if (state->inflateInput != nullptr) {
        ZvfsFree(state->inflateInput);
        state->inflateInput = nullptr;
    }
}

/* Closes the archive file once the content is read: an open entry holds
 * no descriptor. */
void CloseArchive(ZvfsReadState *state)
{
    if (state->archiveChannel != nullptr) {
        Tcl_Channel archive = state->archiveChannel;
        state->archiveChannel = nullptr;
        Tcl_Close(nullptr, archive);
    }
}

/* Releases everything of a state and the state itself. */
void FreeReadState(ZvfsReadState *state)
{
    EndInflate(state);
    CloseArchive(state);
    if (state->timer != nullptr) {
        Tcl_DeleteTimerHandler(state->timer);
    }
    if (state->contentBuf != nullptr) {
        ZvfsFree(state->contentBuf);
    }
    ZvfsFree(state);
}

/* Asks for huge pages on the whole huge pages inside a large buffer; a
 * kernel without them ignores the request. */
void AdviseHugePages(unsigned char *buf, uint32_t size)
{
    if (size < HUGE_PAGE_CONTENT) {
        return;
    }
    const uintptr_t page = ZVFS_HUGE_PAGE;
    uintptr_t from = (reinterpret_cast<uintptr_t>(buf) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(buf) + size) & ~(page - 1);
    if (to > from) {
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
}

/* The channel buffer size for reading an entry of this many compressed
 * bytes. */
int InputBufferSize(uint32_t compressedSize)
{
    uint64_t want = static_cast<uint64_t>(compressedSize) + HEADER_ALLOWANCE;
    return want < SMALL_INPUT_BUFFER ? SMALL_INPUT_BUFFER
         : want > LARGE_INPUT_BUFFER ? LARGE_INPUT_BUFFER
         : static_cast<int>(want);
}

/* Reads exactly n bytes, in chunks Tcl_Read accepts; returns the count read
 * or -1 on a read error. */
int64_t ReadFully(Tcl_Channel channel, unsigned char *buf, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint32_t want = n - done < READ_CHUNK ? n - done : READ_CHUNK;
        int got = Tcl_Read(channel, reinterpret_cast<char *>(buf + done), static_cast<int>(want));
        if (got < 0) {
            return -1;
        }
        done += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < want) {
            break;
        }
    }
    return done;
}

/* Steps over the name and extra field of a local header.  Short distances
 * are read into scratch space from the bytes Tcl has already buffered; a
 * seek would throw them away and read them again. */
bool SkipBytes(Tcl_Channel channel, int64_t n)
{
    char scratch[SKIP_BY_READING];
    if (n > SKIP_BY_READING) {
        return Tcl_Seek(channel, n, SEEK_CUR) >= 0;
    }
    /* A short read leaves the channel at the end of the file, where the
     * content read finds nothing, as after a seek beyond the end. */
    return Tcl_Read(channel, scratch, static_cast<int>(n)) >= 0;
}

/* The bytes of the archive file from the current position to its end, or
 * -1 when the channel cannot tell. */
int64_t BytesLeft(Tcl_Channel channel)
{
    Tcl_WideInt here = Tcl_Tell(channel);
    Tcl_WideInt end = Tcl_Seek(channel, 0, SEEK_END);
    if (here < 0 || end < 0 || Tcl_Seek(channel, here, SEEK_SET) != here) {
        return -1;
    }
    return end - here;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ZvfsReadWholeEntry --
 *
 *	Reads up to length bytes of the entry's content (never more than
 *	contentSize) from the archive channel, which stands at the entry's
 *	data, into buf: decrypting with the built-in password when the entry is
 *	encrypted and inflating when it is compressed.  No more than the
 *	entry's compressed size is read.  The encryption header's check byte
 *	must show the right key, and when the whole content is read its CRC-32
 *	must be the central header's; the CRC is taken of each piece of
 *	output as it is made, while it is still in the cache.
 *
 * Results:
 *	The number of bytes placed, or -1 with *errorCodePtr set (the last
 *	inflate result, or an errno value) and state->failure and
 *	state->failureErrno naming the cause.  On success contentSize
 *	becomes the length and readPos 0.
 *
 *----------------------------------------------------------------------
 */
int64_t ZvfsReadWholeEntry(ZvfsReadState *state, unsigned char *buf, uint32_t length, int *errorCodePtr)
{
    if (length > state->contentSize) {
        length = state->contentSize;
    }
    if (length == 0) {
        *errorCodePtr = 0;
        return 0;
    }
    Tcl_Channel channel = state->archiveChannel;
    state->failureErrno = EIO;

    if (state->encryptedFlag) {
        crc_32_tab = reinterpret_cast<const uint32_t *>(get_crc_table());
        char password[ARCHIVE_PASSWORD_BUFFER];
        archiver::init_cipher_keys(BuildArchivePassword(password));
        std::memset(password, 0, sizeof password);
        unsigned char header[archiver::ENCRYPTION_HEADER_SIZE];
        int got = state->compressedLeft < archiver::ENCRYPTION_HEADER_SIZE ? 0
                : Tcl_Read(channel, reinterpret_cast<char *>(header), sizeof header);
        if (got != static_cast<int>(sizeof header)) {
            *errorCodePtr = 0;
            state->failure = DATA_ENDS_EARLY;
            return -1;
        }
        archiver::decrypt_in_place(header, sizeof header);
        unsigned check = header[archiver::ENCRYPTION_HEADER_SIZE - 1];
        if (check != state->checkByte && check != state->otherCheckByte) {
            *errorCodePtr = 0;
            state->failure = WRONG_KEY;
            return -1;
        }
        state->compressedLeft -= archiver::ENCRYPTION_HEADER_SIZE;
    }

    uLong crc = crc32(0L, nullptr, 0);
    if (state->compressionMethod != zip::METHOD_STORED) {
        z_stream *strm = &state->inflateStream;
        strm->next_out = buf;
        strm->avail_out = length;
        int rc = Z_OK;
        while (strm->avail_out > 0) {
            if (strm->avail_in == 0) {
                int want = state->compressedLeft <= 0 ? 0
                         : state->compressedLeft < INFLATE_INPUT_SIZE ? static_cast<int>(state->compressedLeft)
                         : INFLATE_INPUT_SIZE;
                int got = want > 0 ? Tcl_Read(channel, reinterpret_cast<char *>(state->inflateInput), want) : 0;
                if (got < 0) {
                    *errorCodePtr = Tcl_GetErrno();
                    state->failure = "read error";
                    state->failureErrno = *errorCodePtr;
                    return -1;
                }
                if (state->encryptedFlag) {
                    archiver::decrypt_in_place(state->inflateInput, static_cast<size_t>(got));
                }
                state->compressedLeft -= got;
                strm->next_in = state->inflateInput;
                strm->avail_in = static_cast<uInt>(got);
            }
            /* Once the last of the input is in hand the inflater is told
             * so: an entry inflated in one call then needs no sliding
             * window (an allocation and a copy of the output per entry).
             * Output space that runs out first is not an error here: the
             * content ends where the central header says, and the CRC-32
             * tells whether that is the whole of it. */
            int flush = state->compressedLeft <= 0 ? Z_FINISH : Z_NO_FLUSH;
            unsigned char *made = strm->next_out;
            rc = inflate(strm, flush);
            crc = crc32(crc, made, static_cast<uInt>(strm->next_out - made));
            if (rc == Z_BUF_ERROR && flush == Z_FINISH && strm->avail_out == 0) {
                rc = Z_OK;
            }
            if (rc != Z_OK) {
                break;
            }
        }
        if (strm->avail_out != 0 || (rc != Z_OK && rc != Z_STREAM_END)) {
            *errorCodePtr = rc;
            state->failure = (rc == Z_STREAM_END || rc == Z_BUF_ERROR) ? COMPRESSED_ENDS_EARLY
                                                                        : "invalid compressed data";
            return -1;
        }
    } else {
        /* A stored entry's content is its data: what the compressed size
         * leaves after the encryption header. */
        uint32_t want = state->compressedLeft < static_cast<int64_t>(length)
                      ? static_cast<uint32_t>(state->compressedLeft < 0 ? 0 : state->compressedLeft) : length;
        int64_t got = ReadFully(channel, buf, want);
        if (got < 0) {
            *errorCodePtr = Tcl_GetErrno();
            state->failure = "read error";
            state->failureErrno = *errorCodePtr;
            return -1;
        }
        if (state->encryptedFlag) {
            archiver::decrypt_in_place(buf, static_cast<size_t>(got));
        }
        if (static_cast<uint32_t>(got) < length) {
            *errorCodePtr = 0;
            state->failure = DATA_ENDS_EARLY;
            return -1;
        }
        crc = crc32(crc, buf, length);
    }
    if (length == state->contentSize && static_cast<uint32_t>(crc) != state->expectedCrc) {
        *errorCodePtr = 0;
        state->failure = CRC_MISMATCH;
        return -1;
    }
    state->contentSize = length;
    state->readPos = 0;
    *errorCodePtr = 0;
    state->failureErrno = 0;
    return length;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsOpenEntryChannel --
 *
 *	Opens the entry of a path as a read-only channel holding its whole
 *	content.  interp may be NULL; then no message is left.
 *
 * Results:
 *	A new channel registered nowhere (the caller registers it), or NULL:
 *	when the path is no entry or a folder no entry names (EISDIR), the
 *	archive cannot be opened, its local header is missing, or the
 *	content cannot be read whole or is not what its central header says
 *	(CRC-32, encryption key): the message names the cause and the
 *	POSIX error is EIO, or the error of a failed read.
 *
 * Side effects:
 *	The archive file is opened, read and closed again: the channel holds
 *	no descriptor.  While the file is opened the archive is held busy,
 *	so an unmount by a script run meanwhile releases nothing in use.
 *
 *----------------------------------------------------------------------
 */
Tcl_Channel ZvfsOpenEntryChannel(Tcl_Interp *interp, const char *path)
{
    ZvfsEntryRecord *entry = ZvfsFindEntry(path);
    if (entry == nullptr) {
        return nullptr;
    }
    /* What the open needs of the entry and its archive is copied before
     * anything calls out to Tcl: opening and reading the archive file may
     * run scripts (a scripted file system, a reflected channel), and those
     * may unmount the archive.  The path too may be a value they change. */
    std::string entryPath(path);
    if (entry->isImplied) {
        Tcl_SetErrno(EISDIR);
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", entryPath.c_str(),
                                                   Tcl_PosixError(interp)));
        }
        return nullptr;
    }
    std::string archivePath(entry->ownerArchive->archivePath);
    uint32_t localHeaderOffset = entry->localHeaderOffset;
    /* The sizes and the CRC-32 are the central header's, whatever the
     * local header says: an entry written to a stream has zeros there,
     * and its real values in a data descriptor behind its data. */
    uint32_t contentSize = entry->uncompressedSize;
    uint32_t compressedSize = entry->compressedSize;
    uint32_t expectedCrc = entry->crcValue;
    int32_t tag = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)));
    int bufferSize = InputBufferSize(entry->compressedSize);
    Tcl_Channel archive;
    {
        /* An unmount asked for while the file is opened waits for the open
         * of the file to return. */
        ZvfsArchiveHold hold(entry->ownerArchive);
        ZvfsOpeningArchive opening(entry->ownerArchive);
        archive = Tcl_OpenFileChannel(interp, archivePath.c_str(), "r", 0);
    }
    entry = nullptr;
    path = entryPath.c_str();
    if (archive == nullptr) {
        return nullptr;
    }
    if (Tcl_SetChannelOption(interp, archive, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, archive, "-encoding", "binary") != TCL_OK) {
        Tcl_Close(nullptr, archive);
        return nullptr;
    }
    Tcl_SetChannelBufferSize(archive, bufferSize);
    unsigned char header[zip::local::SIZE];
    if (Tcl_Seek(archive, localHeaderOffset, SEEK_SET) < 0 ||
        Tcl_Read(archive, reinterpret_cast<char *>(header), zip::local::SIZE) != zip::local::SIZE ||
        !zip::has_signature(header, zip::LOCAL_HEADER_SIG)) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "local header mismatch: ", (char *)nullptr);
        }
        Tcl_Close(nullptr, archive);
        return nullptr;
    }

    ZvfsReadState *state = reinterpret_cast<ZvfsReadState *>(ZvfsAlloc(sizeof(ZvfsReadState)));
    std::memset(state, 0, sizeof *state);
    state->archiveChannel = archive;

    unsigned flags = zip::get16(header + zip::local::FLAGS);
    state->encryptedFlag = (flags & zip::FLAG_ENCRYPTED) != 0;
    state->compressionMethod = zip::get16(header + zip::local::METHOD);
    state->contentSize = contentSize;
    state->compressedSize = compressedSize;
    state->compressedLeft = compressedSize;
    state->expectedCrc = expectedCrc;
    /* The key's check byte is the CRC's top byte; writers that put the
     * CRC in a data descriptor, not knowing it yet, give the top byte of
     * the entry's MS-DOS time instead. */
    state->checkByte = expectedCrc >> 24;
    state->otherCheckByte = (flags & zip::FLAG_DATA_DESCRIPTOR) != 0 ? zip::get16(header + zip::local::TIME) >> 8
                                                                    : state->checkByte;
    state->readPos = 0;

    int64_t skip = static_cast<int64_t>(zip::get16(header + zip::local::NAME_LENGTH)) +
                   zip::get16(header + zip::local::EXTRA_LENGTH);
    const char *failure = nullptr;
    int failureErrno = EIO;
    if (skip > 0 && !SkipBytes(archive, skip)) {
        failure = "cannot reach the entry's data";
    }

    if (failure == nullptr && state->compressionMethod != zip::METHOD_STORED && state->contentSize > 0) {
        int64_t input = state->compressedLeft - (state->encryptedFlag ? archiver::ENCRYPTION_HEADER_SIZE : 0);
        if (state->contentSize > LARGE_ENTRY) {
            /* Only the bytes the file still holds can be inflated. */
            int64_t left = BytesLeft(archive);
            if (left >= 0 && left < input) {
                input = left;
            }
        }
        if (input <= 0 || static_cast<uint64_t>(state->contentSize) > static_cast<uint64_t>(input) * DEFLATE_MAX_RATIO) {
            failure = COMPRESSED_ENDS_EARLY;
        } else {
            /* The input buffer need not be larger than the input. */
            size_t inputSize = state->compressedLeft < INFLATE_INPUT_SIZE
                             ? static_cast<size_t>(state->compressedLeft) : INFLATE_INPUT_SIZE;
            state->inflateInput = reinterpret_cast<unsigned char *>(ZvfsAttemptAlloc(inputSize));
            if (state->inflateInput == nullptr || inflateInit2(&state->inflateStream, -MAX_WBITS) != Z_OK) {
                failure = "the inflater cannot start";
                failureErrno = ENOMEM;
            } else {
                state->inflateStarted = 1;
            }
        }
    } else if (failure == nullptr && state->contentSize > 0 &&
               static_cast<int64_t>(state->contentSize) >
                   state->compressedLeft - (state->encryptedFlag ? archiver::ENCRYPTION_HEADER_SIZE : 0)) {
        /* A stored entry's content is no longer than its data. */
        failure = DATA_ENDS_EARLY;
    } else if (failure == nullptr && state->contentSize > LARGE_ENTRY) {
        int64_t left = BytesLeft(archive);
        if (left >= 0 && static_cast<int64_t>(state->contentSize) > left) {
            failure = DATA_ENDS_EARLY;
        }
    } else if (failure == nullptr && state->contentSize == 0 && expectedCrc != 0) {
        failure = CRC_MISMATCH;  /* the CRC-32 of no bytes is 0 */
    }

    if (failure == nullptr && state->contentSize > 0) {
        state->contentBuf = reinterpret_cast<unsigned char *>(ZvfsAttemptAlloc(state->contentSize));
        if (state->contentBuf == nullptr) {
            failure = "not enough memory for its content";
            failureErrno = ENOMEM;
        } else {
            AdviseHugePages(state->contentBuf, state->contentSize);
            int errorCode = 0;
            if (ZvfsReadWholeEntry(state, state->contentBuf, state->contentSize, &errorCode) < 0) {
                failure = state->failure;
                failureErrno = state->failureErrno;
            }
        }
    }
    EndInflate(state);
    CloseArchive(state);
    if (failure != nullptr) {
        FreeReadState(state);
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "cannot read \"", path, "\": ", failure, (char *)nullptr);
        }
        /* The error is set last: closing the archive file may change errno. */
        Tcl_SetErrno(failureErrno);
        if (interp != nullptr) {
            Tcl_PosixError(interp);
        }
        return nullptr;
    }
    state->readPos = 0;

    char name[64];
    std::snprintf(name, sizeof name, "vfs_%x_%x", static_cast<unsigned>(tag >> 12), ZvfsChannelCounter++);
    state->channel = Tcl_CreateChannel(&ZvfsChannelType, name, state, TCL_READABLE);
    return state->channel;
}

namespace {

int ZvfsChanClose(ClientData instanceData, Tcl_Interp *)
{
    FreeReadState(static_cast<ZvfsReadState *>(instanceData));
    return 0;
}

int ZvfsChanInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr)
{
    ZvfsReadState *state = static_cast<ZvfsReadState *>(instanceData);
    uint32_t left = state->contentSize - state->readPos;
    uint32_t count = toRead < 0 ? 0 : static_cast<uint32_t>(toRead) < left ? static_cast<uint32_t>(toRead) : left;
    if (count == 0) {
        return 0;
    }
    std::memcpy(buf, state->contentBuf + state->readPos, count);
    state->readPos += count;
    *errorCodePtr = 0;
    return static_cast<int>(count);
}

int ZvfsChanOutput(ClientData, const char *, int, int *errorCodePtr)
{
    *errorCodePtr = EINVAL;
    return -1;
}

/*
 * Seeks within the content: to the offset from the start, the current
 * position or the end.  A target below 0 or beyond the content fails with
 * EINVAL and leaves the position; the content's end is a valid position.
 */
Tcl_WideInt ZvfsChanWideSeek(ClientData instanceData, Tcl_WideInt offset, int mode, int *errorCodePtr)
{
    ZvfsReadState *state = static_cast<ZvfsReadState *>(instanceData);
    int64_t base;
    switch (mode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = state->readPos; break;
    case SEEK_END: base = state->contentSize; break;
    default: *errorCodePtr = EINVAL; return -1;
    }
    /* Both bounds are tested before anything is added. */
    if (offset < -base || offset > static_cast<int64_t>(state->contentSize) - base) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    state->readPos = static_cast<uint32_t>(base + offset);
    return state->readPos;
}

/* The plain seek procedure, for callers that use it: positions beyond its
 * result's range fail with EOVERFLOW and leave the position. */
int ZvfsChanSeek(ClientData instanceData, long offset, int mode, int *errorCodePtr)
{
    ZvfsReadState *state = static_cast<ZvfsReadState *>(instanceData);
    uint32_t before = state->readPos;
    Tcl_WideInt target = ZvfsChanWideSeek(instanceData, offset, mode, errorCodePtr);
    if (target > INT_MAX) {
        state->readPos = before;
        *errorCodePtr = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(target);
}

/* Tells Tcl that the channel is readable; Tcl asks again through the watch
 * procedure while it wants to hear of it. */
void ZvfsChanReadable(ClientData instanceData)
{
    ZvfsReadState *state = static_cast<ZvfsReadState *>(instanceData);
    state->timer = nullptr;
    if (state->watchMask & TCL_READABLE) {
        Tcl_NotifyChannel(state->channel, TCL_READABLE);
    }
}

/*
 * The content is always in memory, so an entry channel is readable
 * whenever Tcl asks: while it wants readable events, an event is due at
 * the next turn of the event loop (at the end of the content too, where a
 * reader sees the end).
 */
void ZvfsChanWatch(ClientData instanceData, int mask)
{
    ZvfsReadState *state = static_cast<ZvfsReadState *>(instanceData);
    state->watchMask = mask;
    if ((mask & TCL_READABLE) != 0) {
        if (state->timer == nullptr) {
            state->timer = Tcl_CreateTimerHandler(0, ZvfsChanReadable, state);
        }
    } else if (state->timer != nullptr) {
        Tcl_DeleteTimerHandler(state->timer);
        state->timer = nullptr;
    }
}

int ZvfsChanGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

} // namespace
