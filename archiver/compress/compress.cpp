/*
 * compress.cpp --
 *
 *	compress_entry and its two data paths: store and deflate.
 *
 *	An entry goes through these states; the function behind each step
 *	is named on its arrow:
 *
 *	  examined --write_first_header--> header written
 *	    --store_data / deflate_data--> data written
 *	    --make_headers_true--> rewritten (putlocal, rewrite 1)
 *	                       or described (write_data_descriptor)
 *
 *	  examined (header_can_wait) --deflate_data--> data held
 *	    --write_known_entry--> header written once, with the real
 *	                           values, then the data
 *
 *	The second road serves entries whose whole data is known before
 *	anything has been written (small inputs, empty files) where the first
 *	would end with a rewrite in place; it gives the same bytes without
 *	the seeks.  Once a local header is written its method cannot change
 *	any more unless the header is rewritten, so the method it carried is
 *	kept (header_method) and checked on the descriptor path.
 */

#include "archiver/compress/compress.h"

#include "archiver/compress/crc32_fold.h"
#include "archiver/compress/deflate_engine.h"
#include "archiver/crypt/crypt.h"
#include "archiver/crypt/crypt_write.h"
#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/split_output.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/unix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace archiver {

CompressSeams compress_seams;

namespace {

/* Header values the compressor sets. */
constexpr uint16_t MADE_BY_UNIX = 0x031F;   /* host 3 (Unix), version 3.1 */
constexpr uint16_t MADE_BY_DOS = 20;        /* -k */
constexpr uint16_t LEVEL_FAST_FLAG = 0x4;   /* levels 0-2 */
constexpr uint16_t LEVEL_BEST_FLAG = 0x2;   /* levels 8 and 9 */
constexpr int METHOD_AUTOMATIC = -1;

/* Input consumed per progress dot of the deflate path. */
constexpr int64_t DEFLATE_DOT_UNIT = 32768;

/* The texts of the entry line's end and of the line-end warnings. */
const char DEFLATED_TEXT[] = " (deflated %d%%)\n";
const char STORED_TEXT[] = " (stored 0%%)\n";
const char WRITE_ERROR_TEXT[] = "error writing to zipfile";

/* Positions the output at offset: 0, or -1 with errno set.  A failure
 * other than an output that cannot seek is the output's (kept). */
int seek_output(FILE *stream, uint64_t offset)
{
    return output_seek(stream, static_cast<off_t>(offset), SEEK_SET) ? 0 : -1;
}

/* What compress_entry knows about one entry while it works on it. */
struct EntryJob {
    archive_entry &entry;
    bool directory = false;
    bool symlink = false;
    std::string link_target{};  /* of a link stored as a link (-y) */
    int64_t size = -1;          /* examined size; -1 unknown */
    int method = 0;             /* m: the method chosen */
    uint16_t header_method = 0; /* the method the first local header carried */
    uint64_t written = 0;       /* s: bytes of data produced */
    bool encrypted = false;
    uint32_t check_value = 0;   /* of the encryption header */
    /* The local header waits for the first byte of data; when the whole
     * entry is known before that, it is written once, with the real
     * values, and needs no rewrite. */
    bool header_pending = false;
    const unsigned char *held = nullptr;  /* data known, not yet written */
    std::size_t held_length = 0;
};

/* A local header that could not be written: its writer's code, returned
 * by compress_entry. */
struct HeaderNotWritten {
    int code;
};

bool has_key()
{
    return settings.key.has_value();
}

/*
 * write_first_header --
 *	Writes the entry's local header for the first time, where the output
 *	stands, and the encryption header behind it; notes where the header
 *	went and counts both.  A writer's failure throws HeaderNotWritten;
 *	an output in error ends the run.
 */
void write_first_header(EntryJob &job)
{
    archive_entry &entry = job.entry;
    job.header_pending = false;
    int rc = putlocal(entry, 0);
    if (rc != 0) {
        compression.input.close();
        throw HeaderNotWritten{rc};
    }
    job.header_method = entry.method;
    entry.local_header_offset = split_out.current_local_offset;
    entry.disk_start = static_cast<uint32_t>(split_out.current_local_disk);
    archive_io.tempzn += zip::local::SIZE + entry.name_length + entry.local_extra.size();
    if (job.encrypted) {
        write_encryption_header(settings.key->c_str(), job.check_value);
        archive_io.tempzn += ENCRYPTION_HEADER_SIZE;
    }
    if (archive_io.y == nullptr || std::ferror(archive_io.y.get())) {
        compression.input.close();
        fatal_error(ziperr::WRITE, "unexpected error on zip file");
    }
}

/* The local header before the entry's first byte of data. */
void header_before_data(EntryJob &job)
{
    if (job.header_pending) {
        write_first_header(job);
    }
}

/* Writes one block of entry data; a short write ends the run. */
void write_data_or_die(EntryJob &job, unsigned char *data, std::size_t length)
{
    header_before_data(job);
    if (encrypt_and_write(data, 1, length) != length) {
        fatal_error(ziperr::TEMP, WRITE_ERROR_TEXT);
    }
}

/*
 * dot_step --
 *	One unit of progress dots: a blank before the first, then a dot
 *	whenever dot_size bytes of units have gone by.  show says whether the
 *	dots may be written.
 */
void dot_step(int64_t unit, bool show)
{
    ProgressState &p = progress;
    if (p.display_globaldots || p.dot_size <= 0) {
        return;
    }
    FILE *mesg = streams.mesg;
    if (streams.noisy && p.dot_count == -1) {
        if (mesg != nullptr) {
            std::fputc(' ', mesg);
            std::fflush(mesg);
        }
        p.dot_count = 0;
    }
    p.dot_count++;
    if ((p.dot_count + 1) * unit >= p.dot_size) {
        p.dot_count = 0;
    }
    if (p.dot_count == 0 && show && mesg != nullptr) {
        std::fputc('.', mesg);
        std::fflush(mesg);
        streams.mesg_line_started = 1;
    }
}

/*
 * name_has_special_suffix --
 *	Whether name ends in one of the suffixes of list (separated by ':'
 *	or ';', compared case-sensitively).  An empty suffix matches every
 *	name.
 */
bool name_has_special_suffix(const std::string &name, const std::string &list)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t end = list.find_first_of(":;", start);
        std::size_t length = (end == std::string::npos ? list.size() : end) - start;
        if (length <= name.size() &&
            name.compare(name.size() - length, length, list, start, length) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

/* output_is_seekable for the run's output, tested once per stream and
 * part: the test flushes the stream, which small entries would otherwise
 * pay for one by one.  At the very start of the output there is no byte
 * to step back over, so there the question is whether the stream can be
 * positioned at all. */
bool output_stays_seekable(FILE *y)
{
    CompressionState &c = compression;
    if (y == nullptr || c.seek_tested_stream != y || c.seek_tested_disk != split_out.current_disk) {
        c.seek_tested_result =
            y != nullptr && output_tell(y) == 0 ? can_seek_stream(y) : output_is_seekable(y);
        c.seek_tested_stream = y;
        c.seek_tested_disk = split_out.current_disk;
        /* A probe that failed left the stream somewhere unknown. */
        end_run_if_output_failed("write error on zip file");
    }
    return c.seek_tested_result != 0;
}

/*
 * end_on_input_read_error --
 *	Ends the run after a failed read of the entry's input, errno holding
 *	the system's reason (fatal 11, "was zipping NAME").  A read error is
 *	no end of the input: the entry cut there would pass for the whole
 *	file with every reader.  The fatal path removes the temporary archive
 *	or puts a grown one back, so the old archive stays as it was.
 */
[[noreturn]] void end_on_input_read_error(const archive_entry &entry)
{
    const int system_error = errno;
    const char *text = errbuf_printf("was zipping %s", entry.display_name.c_str());
    errno = system_error;
    end_run_on_read_failure(text);
}

/* Deflate result check of the main and finish loops. */
void check_deflate_result(int rc)
{
    if (rc != Z_OK && rc != Z_STREAM_END) {
        fatal_error(ziperr::LOGIC, errbuf_printf("unexpected zlib deflate error %d", rc));
    }
}

/* The output the stream has put into the output buffer. */
std::size_t deflate_output_pending(const DeflateEngine &engine)
{
    return static_cast<std::size_t>(engine.stream.next_out - engine.deflate_outbuf.get());
}

/* Writes what the stream has put into the output buffer and empties it. */
void flush_deflate_output(EntryJob &job, DeflateEngine &engine)
{
    std::size_t pending = deflate_output_pending(engine);
    if (pending > 0) {
        write_data_or_die(job, engine.deflate_outbuf.get(), pending);
    }
    engine.stream.next_out = engine.deflate_outbuf.get();
    engine.stream.avail_out = static_cast<uInt>(DEFLATE_OUTPUT_SIZE);
}

/* Progress dots of the deflate path: one step per 32 KiB unit of input
 * consumed (the unit count being total_in / 32768 less one). */
void deflate_dots(const z_stream &stream, int64_t &units_done)
{
    int64_t units = static_cast<int64_t>(stream.total_in / DEFLATE_DOT_UNIT) - 1;
    while (units_done < units) {
        units_done++;
        dot_step(DEFLATE_DOT_UNIT, streams.noisy != 0);
    }
}

/*
 * deflate_data --
 *	The deflate path: reads the input through read_input_block, deflates
 *	it and writes the output.  The first block is read and deflated in
 *	16 KiB, so that a small input that does not shrink is found and
 *	stored instead when the header can still be rewritten; the rest is
 *	read and written in larger blocks.  A read error ends the run.
 *	Sets job.written, job.method (0 when stored instead) and the entry's
 *	internal attributes and level flags.
 */
void deflate_data(EntryJob &job)
{
    archive_entry &entry = job.entry;
    DeflateEngine &engine = open_deflate_engine();
    z_stream &z = engine.stream;
    unsigned char *in = engine.deflate_inbuf.get();

    if (settings.level <= 2) {
        entry.flags |= LEVEL_FAST_FLAG;
    } else if (settings.level >= 8) {
        entry.flags |= LEVEL_BEST_FLAG;
    }

    /* The first block's output gets 16 KiB of room: a small input whose
     * deflated form does not fit there is no candidate for storing. */
    z.next_out = engine.deflate_outbuf.get();
    z.avail_out = static_cast<uInt>(COMPRESS_BLOCK_SIZE);
    z.next_in = in;
    z.avail_in = 0;

    int64_t units_done = 0;
    bool stored_instead = false;
    bool finish_pending = false;  /* the first Z_FINISH was already made */
    int rc = Z_OK;

    /* An empty input is a small one. */
    long got = read_input_block(reinterpret_cast<char *>(in), COMPRESS_BLOCK_SIZE);
    if (got < 0) {
        end_on_input_read_error(entry);
    }
    std::size_t have = static_cast<std::size_t>(got);
    bool input_ended = false;
    if (have < COMPRESS_BLOCK_SIZE) {
        /* A regular file that delivered, without conversion, exactly the
         * size it was examined with and less than was asked for, is at its
         * end: the read that would find that end is spared.  Anything
         * else is read once more. */
        long more = settings.translate_eol == 0 && job.size >= 0 &&
                            static_cast<uint64_t>(job.size) == have
                        ? 0
                        : read_input_block(reinterpret_cast<char *>(in + have),
                                           COMPRESS_BLOCK_SIZE - have);
        if (more < 0) {
            end_on_input_read_error(entry);
        }
        if (more == 0) {
            /* The whole input is in the buffer. */
            input_ended = true;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(have);
            rc = deflate(&z, Z_FINISH);
            finish_pending = true;
            if (rc == Z_STREAM_END && z.total_out >= z.total_in && !settings.use_descriptors &&
                output_stays_seekable(archive_io.y.get())) {
                job.written = static_cast<uint64_t>(compression.input_count);
                job.method = 0;
                entry.method = 0;
                stored_instead = true;
                if (job.header_pending) {
                    job.held = in;
                    job.held_length = have;
                } else {
                    write_data_or_die(job, in, have);
                }
            } else if (rc == Z_STREAM_END && job.header_pending) {
                /* All the output is in the buffer: it waits for the
                 * header with the real values. */
                job.written = static_cast<uint64_t>(z.total_out);
                job.held = engine.deflate_outbuf.get();
                job.held_length = deflate_output_pending(engine);
                stored_instead = true;   /* nothing left to finish */
            }
        } else {
            have += static_cast<std::size_t>(more);
        }
    }

    if (!stored_instead) {
        if (!input_ended) {
            z.next_in = in;
            z.avail_in = static_cast<uInt>(have);
            while (z.avail_in > 0) {
                rc = deflate(&z, Z_NO_FLUSH);
                check_deflate_result(rc);
                if (z.avail_out == 0) {
                    flush_deflate_output(job, engine);
                }
                if (z.avail_in == 0) {
                    deflate_dots(z, units_done);
                    got = read_input_block(reinterpret_cast<char *>(in), DEFLATE_READ_SIZE);
                    if (got < 0) {
                        end_on_input_read_error(entry);
                    }
                    if (got == 0) {
                        break;
                    }
                    z.next_in = in;
                    z.avail_in = static_cast<uInt>(got);
                }
            }
        }
        do {
            if (!finish_pending) {
                rc = deflate(&z, Z_FINISH);
            }
            finish_pending = false;
            check_deflate_result(rc);
            flush_deflate_output(job, engine);
        } while (rc == Z_OK);
        job.written = static_cast<uint64_t>(z.total_out);
    }

    entry.internal_attributes = z.data_type == Z_TEXT ? 1 : 0;
    if (deflateReset(&z) != Z_OK) {
        fatal_error(ziperr::LOGIC, "zlib deflateReset failed");
    }

    if (entry.internal_attributes == 0 && settings.translate_eol != 0) {
        bool lf = settings.translate_eol == 1;
        if (compression.input_kind != 0) {
            print_warning(lf ? "has binary so -l ignored" : "has binary so -ll ignored", "");
        } else {
            print_warning(lf ? "-l used on binary file - corrupted?"
                             : "-ll used on binary file - corrupted?",
                          "");
        }
    }
}

/*
 * read_link_target --
 *	Reads the target of the link path, stored as a link (-y), into
 *	target: the entry's data, known before its header is written.
 *	Returns false, errno telling why, when it cannot be read (the link
 *	went away or changed after it was examined): the entry is then a
 *	file that cannot be read, never an empty target.
 */
bool read_link_target(const std::string &path, std::string &target)
{
    std::string name = path;
    if (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    target.resize(COMPRESS_BLOCK_SIZE);
    ssize_t length =
        file_calls::readlink(name.c_str(), target.data(), target.size(), FileSide::INPUT);
    if (length < 0) {
        return false;
    }
    target.resize(static_cast<std::size_t>(length));
    return true;
}

/*
 * store_data --
 *	The store path: a symbolic link's target text, or the input copied
 *	block by block.  Returns 0, 4 (MEM) without a buffer, 10 (TEMP) after
 *	a short write; a read error of the input ends the run.  Sets
 *	job.written.
 */
int store_data(EntryJob &job)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[COMPRESS_BLOCK_SIZE]);
    if (!buffer) {
        return ziperr::MEM;
    }
    if (job.symlink) {
        std::size_t n = job.link_target.size();
        std::memcpy(buffer.get(), job.link_target.data(), n);
        compression.input_crc = update_crc32(
            compression.input_crc, reinterpret_cast<unsigned char *>(buffer.get()), n);
        header_before_data(job);
        if (encrypt_and_write(buffer.get(), 1, n) != n) {
            return ziperr::TEMP;
        }
        compression.input_count = static_cast<int64_t>(n);
    } else {
        long got;
        while ((got = read_input_block(buffer.get(), COMPRESS_BLOCK_SIZE)) > 0) {
            std::size_t n = static_cast<std::size_t>(got);
            header_before_data(job);
            if (encrypt_and_write(buffer.get(), 1, n) != n) {
                compression.input.close();
                return ziperr::TEMP;
            }
            dot_step(static_cast<int64_t>(COMPRESS_BLOCK_SIZE),
                     streams.noisy != 0 || settings.verbose != 0);
        }
        if (got < 0) {
            end_on_input_read_error(job.entry);
        }
    }
    job.written = static_cast<uint64_t>(compression.input_count);
    return ziperr::OK;
}

/* Writes the same text to the message stream (when noisy) and the log
 * (when -la), marking the open line. */
void show_usize(int64_t shown)
{
    if (streams.noisy && streams.mesg != nullptr) {
        std::fputs(" (", streams.mesg);
        print_size_suffix(streams.mesg, static_cast<uint64_t>(shown));
        std::fputs(")", streams.mesg);
        streams.mesg_line_started = 1;
        std::fflush(streams.mesg);
    }
    if (streams.logall && streams.logfile) {
        FILE *log = streams.logfile.get();
        std::fputs(" (", log);
        print_size_suffix(log, static_cast<uint64_t>(shown));
        std::fputs(")", log);
        streams.logfile_line_started = 1;
        std::fflush(log);
    }
}

/* Ends the entry's line with its result. */
void end_entry_line(const EntryJob &job)
{
    char text[64];
    if (job.method == static_cast<int>(zip::METHOD_DEFLATED)) {
        std::snprintf(text, sizeof text, DEFLATED_TEXT,
                      compute_percent(compression.input_count,
                                      static_cast<int64_t>(job.written)));
    } else {
        std::snprintf(text, sizeof text, STORED_TEXT);
    }
    if (streams.noisy && streams.mesg != nullptr) {
        if (settings.verbose) {
            std::fprintf(streams.mesg, "        (in=%s) (out=%s)",
                         format_s64(compression.input_count, nullptr, "u"),
                         format_s64(static_cast<int64_t>(job.written), nullptr, "u"));
        }
        std::fputs(text, streams.mesg);
        streams.mesg_line_started = 0;
        /* The run's own capture is read only at its end; a stream someone
         * watches is flushed. */
        if (streams.mesg != streams.mesg_capture.get()) {
            std::fflush(streams.mesg);
        }
    }
    if (streams.logall && streams.logfile) {
        std::fputs(text, streams.logfile.get());
        streams.logfile_line_started = 0;
        std::fflush(streams.logfile.get());
    }
}

/*
 * write_descriptor --
 *	Writes the entry's data descriptor and counts it.  Returns 0 or the
 *	writer's code.
 */
int write_descriptor(archive_entry &entry)
{
    int rc = write_data_descriptor(entry);
    if (rc != 0) {
        return rc;
    }
    archive_io.tempzn += archive_io.zip64_entry ? zip::descriptor::ZIP64_SIZE
                                                : zip::descriptor::SIZE;
    return 0;
}

/*
 * header_can_wait --
 *	Whether the entry's local header may wait for its data: only where
 *	the header would be rewritten in place afterwards (a seekable output
 *	without descriptors or splits, no encryption), so that writing it
 *	once with the real values gives the same bytes.  A test may have
 *	every header written first and rewritten.
 */
bool header_can_wait(const EntryJob &job)
{
    return !job.directory && !job.encrypted && !settings.use_descriptors &&
           settings.output_seekable && split_out.split_method == 0 &&
           !compress_seams.rewrite_every_header && archive_io.y &&
           output_stays_seekable(archive_io.y.get());
}

/*
 * write_known_entry --
 *	The whole entry was known before its header was written: the local
 *	header goes out once, with the real CRC and sizes (as the rewrite
 *	would leave it), followed by the data held back.  Returns 0 or the
 *	header writer's code.
 */
int write_known_entry(EntryJob &job)
{
    archive_entry &entry = job.entry;
    entry.compressed_size = job.written;
    entry.crc32 = compression.input_crc;
    entry.uncompressed_size = static_cast<uint64_t>(compression.input_count);
    entry.method = static_cast<uint16_t>(job.method);
    entry.version_needed = job.method == 0 ? zip::VERSION_STORED : zip::VERSION_DEFLATED;
    entry.flags &= static_cast<uint16_t>(~zip::FLAG_DATA_DESCRIPTOR);
    entry.local_flags = entry.flags;
    try {
        write_first_header(job);
    } catch (const HeaderNotWritten &failure) {
        return failure.code;
    }
    /* The rewrite of a header that keeps its Zip64 field marks the
     * archive as needing the Zip64 end records; so does this header. */
    if (archive_io.zip64_entry) {
        archive_io.zip64_archive = 1;
    }
    if (job.held_length > 0) {
        write_data_or_die(job, const_cast<unsigned char *>(job.held), job.held_length);
    }
    return 0;
}

/*
 * make_headers_true --
 *	Step after the data: the real CRC and sizes go into a rewritten local
 *	header, or, when the header cannot be reached, into a data
 *	descriptor (only an output that cannot seek back takes one).
 *	Returns 0, 14 (WRITE) when the output failed or a seek of the
 *	rewrite fails, or a writer's code.
 */
int make_headers_true(EntryJob &job)
{
    archive_entry &entry = job.entry;
    FILE *y = archive_io.y.get();
    const uint64_t key_bytes = has_key() ? ENCRYPTION_HEADER_SIZE : 0;
    entry.compressed_size = job.written + key_bytes;
    entry.crc32 = compression.input_crc;
    entry.uncompressed_size = static_cast<uint64_t>(compression.input_count);

    if (settings.use_descriptors || y == nullptr ||
        seek_output(y, entry.local_header_offset) != 0) {
        /* Only an output that cannot seek back takes a descriptor; a seek
         * that failed has lost the bytes its flush held. */
        if (output_failed()) {
            return ziperr::WRITE;
        }
        if (job.method != job.header_method) {
            error("can't rewrite method");
        }
        if (job.method == 0 && job.size < 0 && !job.symlink) {
            fatal_error(ziperr::PARMS, "zip -0 not supported for I/O on pipes or devices");
        }
        int rc = write_descriptor(entry);
        if (rc != 0) {
            return rc;
        }
        entry.flags = entry.local_flags;
        /* No rewrite will finish a part held for this header. */
        if (split_out.split_method == 1) {
            finish_held_split();
        }
        return 0;
    }

    if (split_out.bytes_this_entry != job.written + key_bytes) {
        if (streams.mesg != nullptr) {
            std::fprintf(streams.mesg, " s=%s, actual=%s ",
                         format_s64(static_cast<int64_t>(job.written), nullptr, nullptr),
                         format_s64(static_cast<int64_t>(split_out.bytes_this_entry), nullptr,
                                    nullptr));
        }
        error("incorrect compressed size");
    }
    entry.method = static_cast<uint16_t>(job.method);
    entry.version_needed = job.method == 0 ? zip::VERSION_STORED : zip::VERSION_DEFLATED;
    if ((entry.flags & zip::FLAG_ENCRYPTED) == 0) {
        entry.flags &= static_cast<uint16_t>(~zip::FLAG_DATA_DESCRIPTOR);
    }
    entry.local_flags = entry.flags;
    if (split_out.split_method == 1 && split_out.current_local_file) {
        if (seek_output(split_out.current_local_file.get(), entry.local_header_offset) != 0) {
            return ziperr::WRITE;
        }
    }
    int rc = putlocal(entry, 1);
    if (rc != 0) {
        return rc;
    }
    y = archive_io.y.get();
    if (y == nullptr || seek_output(y, split_out.bytes_this_split) != 0) {
        return ziperr::WRITE;
    }
    if (entry.flags & zip::FLAG_ENCRYPTED) {
        return write_descriptor(entry);
    }
    return 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * compress_entry --
 *
 *	Adds one file (or standard input, fs_name "-") to the output archive
 *	as entry; the entry pass has printed the start of its line.
 *
 * Results:
 *	0; 18 (OPEN) when the file cannot be examined, opened, or (a link
 *	stored as a link) its target read, errno telling why; -1 when the
 *	stored name and the file disagree about being a directory; 4 or 10
 *	from the data paths; 14 when the output failed where the rewrite
 *	seeks; a header writer's code.
 *
 * Side effects:
 *	Writes the local header, the data and the descriptor or the rewrite;
 *	fills the entry's header fields and extra blocks; advances tempzn;
 *	ends the entry's line.  The input is closed again when the entry is
 *	done, and by the release of the run state when the run ends first.
 *
 *----------------------------------------------------------------------
 */
int compress_entry(archive_entry &entry)
{
    EntryJob job{entry};
    entry.name_length = static_cast<uint16_t>(entry.stored_name.size());
    job.directory = !entry.stored_name.empty() && entry.stored_name.back() == '/';
    compression.input_kind = -1;
    compression.lookahead = -1;
    compression.owed_lf = 0;
    compression.input.close();

    uint32_t attributes = 0;
    int64_t size = -1;
    file_times times;
    uint32_t dos_time = filetime(entry.fs_name.c_str(), &attributes, &size, &times);
    if (dos_time == 0) {
        return ziperr::OPEN;
    }
    const bool is_dir_file = (attributes & DOS_ATTR_DIRECTORY) != 0;
    if (job.directory != is_dir_file) {
        return -1;
    }

    if (!progress.display_globaldots) {
        progress.dot_count = -1;
    }
    const int64_t shown = size >= 0 ? size : 0;
    if (progress.display_usize) {
        show_usize(shown);
    }
    entry.uncompressed_size = static_cast<uint64_t>(shown);
    entry.external_attributes = 0;

    /* Old extra fields are kept with -X-. */
    byte_block old_local;
    byte_block old_central;
    try {
        if (settings.extra_fields == 2) {
            old_local = entry.local_extra;
            old_central = entry.central_extra;
        }
        entry.local_extra.clear();
        entry.central_extra.clear();
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "extra fields copy");
    }

    int m = settings.method;
    if (settings.special && name_has_special_suffix(entry.fs_name, *settings.special)) {
        m = 0;
    }

    if (entry.fs_name == "-") {
        compression.input = InputDescriptor(STDIN_FILENO, false);
    } else {
        /* Without memory for its fields the entry would be stored
         * without them, in a run that reports success; a file that can no
         * longer be examined cannot be read either. */
        if (settings.extra_fields != 0) {
            int rc = set_extra_field(entry);
            if (rc == ziperr::MEM) {
                fatal_error(ziperr::MEM, "set_extra_field");
            }
            if (rc != ziperr::OK) {
                return ziperr::OPEN;
            }
        }
        if (is_symlink_mode(attributes)) {
            job.symlink = true;
            m = 0;
            if (!read_link_target(entry.fs_name, job.link_target)) {
                return ziperr::OPEN;
            }
        } else if (job.directory) {
            size = 0;
            m = 0;
        } else {
            int fd = file_calls::open(entry.fs_name.c_str(), O_RDONLY | O_CLOEXEC, 0,
                                      FileSide::INPUT);
            if (fd < 0) {
                return ziperr::OPEN;
            }
            compression.input = InputDescriptor(fd, true);
            /* The file is read once, front to back: the kernel may read
             * further ahead.  Only a hint; its failure changes nothing. */
            if (size > static_cast<int64_t>(DEFLATE_READ_SIZE)) {
                (void) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            }
        }
    }
    entry.dos_time = dos_time;

    if (settings.extra_fields == 2) {
        entry.local_extra = merge_extra_fields(old_local, entry.local_extra);
        entry.central_extra = merge_extra_fields(old_central, entry.central_extra);
    }

    if (size == 0) {
        m = 0;
    } else if (m == METHOD_AUTOMATIC) {
        m = static_cast<int>(zip::METHOD_DEFLATED);
    }
    entry.method = static_cast<uint16_t>(m);
    job.method = m;
    job.size = size;

    entry.version_made_by = settings.dosify ? MADE_BY_DOS : MADE_BY_UNIX;
    entry.version_needed = m == 0 ? zip::VERSION_STORED : zip::VERSION_DEFLATED;
    /* The first local header holds CRC 0 and, for stored data of known
     * size, the size the data will have with its encryption header: the
     * real values follow in the rewrite or the descriptor, and readers
     * that compare the local header with them find nothing that
     * contradicts.  The check value of the encryption header (the time
     * shifted left by 16 bits) goes to that header alone. */
    const bool encrypted = !job.directory && has_key();
    const uint32_t check_value = dos_time << 16;
    entry.crc32 = 0;
    if (job.directory) {
        entry.flags = 0;
    } else {
        entry.flags = zip::FLAG_DATA_DESCRIPTOR;
        if (encrypted) {
            entry.flags |= zip::FLAG_ENCRYPTED;
        }
    }
    entry.local_flags = entry.flags;
    entry.compressed_size = (m == 0 && size >= 0) ? static_cast<uint64_t>(size) : 0;
    if (encrypted && m == 0 && size >= 0) {
        entry.compressed_size += ENCRYPTION_HEADER_SIZE;
    }
    entry.uncompressed_size = size >= 0 ? static_cast<uint64_t>(size) : 0;
    entry.internal_attributes = 0;
    entry.external_attributes = settings.dosify ? (attributes & 0xFF) : attributes;

    job.encrypted = encrypted;
    job.check_value = check_value;
    job.header_pending = header_can_wait(job);

    int rc = 0;
    try {
        if (!job.header_pending) {
            write_first_header(job);
        }
        compression.input_count = 0;
        compression.input_crc = 0;
        job.written = 0;
        if (!job.directory) {
            if (m == static_cast<int>(zip::METHOD_DEFLATED)) {
                deflate_data(job);
            } else {
                rc = store_data(job);
                if (rc != 0) {
                    compression.input.close();
                    return rc;
                }
            }
        }
    } catch (const HeaderNotWritten &failure) {
        return failure.code;
    }

    compression.input.close();
    archive_io.tempzn += job.written;
    if (settings.translate_eol == 0 && size >= 0 && !job.directory &&
        compression.input_count != size) {
        print_warning(" file size changed while zipping ", entry.fs_name.c_str());
    }

    if (job.directory) {
        entry.flags &= static_cast<uint16_t>(~zip::FLAG_DATA_DESCRIPTOR);
        entry.local_flags &= static_cast<uint16_t>(~zip::FLAG_DATA_DESCRIPTOR);
        entry.compressed_size = 0;
        entry.uncompressed_size = 0;
        entry.method = 0;
        entry.version_needed = zip::VERSION_STORED;
    } else if (job.header_pending) {
        rc = write_known_entry(job);
        if (rc != 0) {
            return rc;
        }
    } else {
        rc = make_headers_true(job);
        if (rc != 0) {
            return rc;
        }
    }

    /* The local block is not written again: its storage goes now, not
     * when the run ends. */
    byte_block().swap(entry.local_extra);
    end_entry_line(job);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * compute_percent --
 *
 *	The saving in whole percent: ((t - c) * 200 / t + 1) / 2, truncated
 *	toward zero at both steps; 0 for an empty total.
 *
 *----------------------------------------------------------------------
 */
int compute_percent(int64_t total, int64_t compressed)
{
    if (total == 0) {
        return 0;
    }
    /* The product is taken in 128 bits so that large totals cannot
     * overflow. */
    __int128 p = static_cast<__int128>(total - compressed) * 200 / total;
    return static_cast<int>((p + 1) / 2);
}

/*
 *----------------------------------------------------------------------
 *
 * output_is_seekable --
 *
 *	Steps stream one byte back and forth.
 *
 * Results:
 *	1 when that works and lands where it should (NULL: 1), else 0.
 *
 *----------------------------------------------------------------------
 */
int output_is_seekable(FILE *stream)
{
    if (stream == nullptr) {
        return 1;
    }
    if (!output_seek(stream, -1, SEEK_CUR)) {
        return 0;
    }
    off_t position = output_tell(stream);
    if (position < 0) {
        return 0;
    }
    if (!output_seek(stream, 1, SEEK_CUR)) {
        return 0;
    }
    return output_tell(stream) == position + 1 ? 1 : 0;
}

/*
 *----------------------------------------------------------------------
 *
 * can_seek_stream --
 *
 *	Seeks stream to its own position.
 *
 * Results:
 *	1 when the position can be queried and the seek succeeds, else 0.
 *
 *----------------------------------------------------------------------
 */
int can_seek_stream(FILE *stream)
{
    off_t position = output_tell(stream);
    if (position < 0) {
        return 0;
    }
    return output_seek(stream, position, SEEK_SET) ? 1 : 0;
}

} // namespace archiver
