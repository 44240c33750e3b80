/*
 * run_state.h --
 *
 *	The state of one archiver run.  The archiver runs one command per call
 *	and keeps everything it needs in the process-global structs below,
 *	grouped by concern.  Each member carries its per-run default as its
 *	initialiser, and reset_run_state assigns a fresh value to every struct
 *	at the start of a run, so no run sees a value left by an earlier one.
 *	Names, lists and streams are owned by their members: assigning a fresh
 *	struct frees and closes them.
 *
 *	Only the process-wide `using_utf8` survives between runs.  The few
 *	process-global variables that live outside these structs, and why,
 *	are listed in docs/ARCHITECTURE.md ("Where state lives").
 */

#ifndef KESTROVE_ARCHIVER_BASE_RUN_STATE_H
#define KESTROVE_ARCHIVER_BASE_RUN_STATE_H

#include "archiver/base/entry_records.h"
#include "archiver/syscalls/file_calls.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace archiver {

/* Closes a stream, but never one of the process's standard streams: they
 * belong to the host and stay open after every run. */
struct FileCloser {
    void operator()(FILE *stream) const noexcept;
};
using unique_file = std::unique_ptr<FILE, FileCloser>;

/* Values of RunSettings::archive_action. */
namespace action {
constexpr int DELETE = 0;
constexpr int ADD = 1;
constexpr int UPDATE = 2;
constexpr int FRESHEN = 3;
constexpr int COPY = 4;
} // namespace action

/* Values of RunSettings::fix: the repair of -F, and the salvage of -FF. */
constexpr int FIX_NORMAL = 1;
constexpr int FIX_SALVAGE = 2;

/* What the command line asked for. */
struct RunSettings {
    int archive_action = action::ADD;
    int ask_entry_comments = 0;
    int ask_archive_comment = 0;
    int archive_time_latest = 0; /* -o: the archive gets its newest entry's time */
    int test_archive = 0;
    int temp_dir_given = 0;
    int strip_leading_data = 0;
    std::optional<std::string> test_command;
    int recurse = 0;            /* 1 -r, 2 -R */
    int dispose = 0;            /* -m: delete the archived files at the end */
    int pathput = 1;
    int method = -1;            /* -1 automatic, 0 store, 8 deflate */
    int level = 6;
    int dosify = 0;
    int verbose = 0;
    int fix = 0;                /* 1 -F, 2 -FF */
    int adjust = 0;
    int translate_eol = 0;      /* 1 LF to CRLF, 2 CRLF to LF */
    int no_wild = 0;
    int wild_stop_at_dir = 0;
    int dirnames = 1;
    int linkput = 0;            /* -y: symbolic links are stored as links */
    int extra_fields = 1;       /* 0 strip, 1 default, 2 keep all */
    int use_descriptors = 0;
    int zip_to_stdout = 0;
    int allow_empty_archive = 0;
    int copy_only = 0;
    int output_seekable = 1;
    int force_zip64 = -1;       /* -1 automatic, 1 always, 0 never */
    int utf8_force = 0;
    int unicode_escape_all = 0;
    int unicode_mismatch = 0;   /* 0 error, 1 warning, 2 ignore, 3 not read */
    int use_wide_to_mb_default = 0;
    int filter_match_case = 1;
    int allow_fifo = 0;
    int show_files = 0;         /* listing modes 1-6 of -sf, -su, -sU */
    int diff_mode = 0;
    int filesync = 0;
    int hidden_files = 0;
    int volume_label = 0;
    int all_ascii = 0;
    int allow_regex = 1;
    /* Suffixes of names stored without compression; none: the list is off. */
    std::optional<std::string> special = ".Z:.zip:.zoo:.arc:.lzh:.arj";
    std::optional<std::string> key;
    std::optional<std::string> tempath;
    std::optional<std::string> path_prefix;
    uint32_t before = 0;        /* MS-DOS date-times of -t and -tt; 0 no limit */
    uint32_t after = 0;

    bool operator==(const RunSettings &) const = default;
};

/* Progress displays, counts and the clocks they read. */
struct ProgressState {
    int display_counts = 0;
    int display_bytes = 0;
    int display_globaldots = 0;
    int display_volume = 0;
    int display_usize = 0;
    int display_time = 0;
    int display_est_to_go = 0;
    int display_zip_rate = 0;
    int64_t dot_size = 0;       /* bytes per progress dot */
    int64_t dot_count = 0;      /* -1: dots on, not started */
    int files_so_far = 0;
    int bad_files_so_far = 0;
    /* Set when an input file could not be looked at, opened or read: the
     * run goes on without it and ends with 18 (OPEN). */
    int unreadable_files = 0;
    int files_total = 0;
    uint64_t bytes_so_far = 0;
    uint64_t good_bytes_so_far = 0;
    uint64_t bad_bytes_so_far = 0;
    uint64_t bytes_total = 0;
    uint64_t start_zip_time = 0; /* microseconds; 0 until the first timed prefix */
    uint64_t current_time = 0;
    time_t clocktime = 0;
    int scan_delay = 5;         /* seconds of scanning before "Scanning files " */
    int scan_dot_time = 2;      /* seconds between scanning dots */
    time_t scan_start = 0;
    time_t scan_last = 0;
    int scan_started = 0;
    uint64_t scan_count = 0;

    bool operator==(const ProgressState &) const = default;
};

/* A finished part of a split archive waiting under its temporary path
 * for its name. */
struct FinishedPart {
    std::string temp_path;
    std::string name;

    bool operator==(const FinishedPart &) const = default;
};

/*
 * The split output.  current_local_file is a split file other than `y`
 * that holds the current local header; while that header lies in `y`
 * itself the member stays empty, so that every stream has one owner.
 * finished_parts: the closed parts of automatic mode, in the order
 * closed, named only when the whole archive is finished.
 */
struct SplitOutputState {
    int split_method = 0;
    uint64_t split_size = 0;
    int split_bell = 0;
    int noisy_splits = 0;
    unsigned long current_local_disk = 0;
    unsigned long current_disk = 0;
    long cd_start_disk = -1;    /* not yet written */
    uint64_t cd_start_offset = 0;
    uint64_t cd_entries_this_disk = 0;
    uint64_t total_cd_entries = 0;
    std::string current_local_tempname;
    unique_file current_local_file;
    uint64_t current_local_offset = 0;
    uint64_t bytes_this_split = 0;
    uint64_t bytes_prev_splits = 0;
    uint64_t bytes_this_entry = 0;
    std::vector<FinishedPart> finished_parts;
    /* Which of the parts' own stream buffers `y` and the held part use
     * (-1: none of them), so that a new part takes the other. */
    int part_buffer = -1;
    int held_part_buffer = -1;

    bool operator==(const SplitOutputState &) const = default;
};

/* The split input. */
struct SplitInputState {
    int skip_this_disk = 0;
    unsigned long total_disks = 0;
    unsigned long current_in_disk = 0;
    uint64_t current_in_offset = 0;
    int skip_current_disk = 0;
    unsigned long zip64_eocd_disk = 0;
    uint64_t zip64_eocd_offset = 0;
    int read_split_archive = 0;
    std::string in_split_path;
    /* The signature the input's signature scanner stopped at last. */
    std::array<unsigned char, 4> last_signature{};

    bool operator==(const SplitInputState &) const = default;
};

/* A directory by its device and inode, as the scan knows the directories
 * it is inside. */
struct DirectoryIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;

    bool operator==(const DirectoryIdentity &) const = default;
};

/*
 * The entry lists of a run.  A list's count is its size (zcount,
 * fcount, pcount and filearg_count of the lists' descriptions).
 * old_zcount is the number of entries the archive held when it was read:
 * they are the first entries of zfiles, the ones a grown archive is put
 * back to after a fatal error.
 */
struct EntryLists {
    std::list<archive_entry> zfiles;
    std::size_t old_zcount = 0;
    std::list<found_entry> found;
    std::vector<filter_node> filterlist;
    std::vector<pattern_entry> patterns;
    int icount = 0;
    int Rcount = 0;
    std::vector<std::string> filelist;
    /* Indexes of zfiles by match_name and by utf8_local_name (match_name
     * for entries without one), valid from the end of reading to the
     * duplicate-name check. */
    std::vector<archive_entry *> zsort;
    std::vector<archive_entry *> zsort_utf8;
    /* The directories on the scan's current recursion path, outermost
     * first: a symbolic link back to one of them is not followed. */
    std::vector<DirectoryIdentity> directories_being_scanned;

    bool operator==(const EntryLists &) const = default;
};

/*
 * The identity of the archive file, by which the scan knows the archive
 * itself when it meets it: determined at most once per run, from the
 * status of zipfile.
 */
struct ArchiveIdentity {
    enum State { UNKNOWN, NONE, KNOWN };
    State state = UNKNOWN;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;

    bool operator==(const ArchiveIdentity &) const = default;
};

/*
 * The archive files of a run.  An empty name is "none".  tempzip equals
 * zipfile while the archive grows in place and is "-" while it is written
 * to standard output.
 */
struct ArchiveFiles {
    std::vector<std::string> args;  /* private copy of the argument words */
    std::string zipfile;
    std::string tempzip;
    unique_file y;                  /* output stream */
    unique_file in_file;
    std::string in_path;
    std::string out_path;
    uint32_t zip_attributes = 0;
    int zip64_entry = 0;
    int zip64_archive = 0;
    int des_good = 0;
    uint32_t des_crc = 0;
    uint64_t des_csize = 0;
    uint64_t des_usize = 0;
    int zipfile_exists = 0;
    uint64_t zipbeg = 0;
    uint64_t cenbeg = 0;            /* where the old central directory began */
    uint64_t tempzn = 0;            /* bytes written to the output so far */
    std::string zcomment;           /* archive comment; its length is zcomlen */
    ArchiveIdentity zipfile_identity;
    ArchiveIdentity out_identity;   /* of an --out file other than zipfile */
    /* The length of the local header the last entry copy wrote (0 when
     * it wrote none), which the salvage needs to rewrite it in place. */
    uint64_t copied_header_length = 0;
    /* The new files of the run whose mode could not be set when they
     * were made (a file system without modes), by path, with the mode
     * each kept; or MODE_SET_AFTER_PLACEMENT, for a mode without the
     * owner's read bit, given once the file holds its name. */
    std::unordered_map<std::string, uint32_t> modes_kept;
    /* The errno of such a mode, given once the file held its name, that
     * failed otherwise than by a refusal: the run ends on it after the
     * placement.  0 when none failed. */
    int mode_lost_error = 0;
    /* -o: the MS-DOS time the new archive takes (0: none to give), and
     * whether it went to the new file before that took its name, or was
     * refused there (EPERM), to be named once it holds the name. */
    uint32_t archive_time = 0;
    int archive_time_given = 0;
    int archive_time_refused = 0;
    /* The output stream's own failure, the first one: from it on nothing
     * more is written and nothing is put in place (io/output_calls.h).
     * None while its call is NULL. */
    FailedCall output_failure;

    bool operator==(const ArchiveFiles &) const = default;
};

/*
 * Where the run's messages go.  mesg is the capture stream mesg_capture
 * or, while the archive itself goes to standard output, the process's
 * standard error; the capture is still closed at the end of the run.
 */
struct MessageStreams {
    FILE *mesg = nullptr;
    unique_file mesg_capture;
    unique_file logfile;
    std::string logfile_path;
    int noisy = 1;
    int logall = 0;
    int logfile_append = 0;
    int mesg_line_started = 0;
    int logfile_line_started = 0;

    bool operator==(const MessageStreams &) const = default;
};

/* State of the option loop and of the command-line checks. */
struct OptionLoopState {
    int names_from_stdin = 0;
    int must_match = 0;
    int show_command = 0;
    int show_debug = 0;
    int show_options = 0;
    int out_given = 0;
    int grow_in_place = 0;
    int word_state = 0;
    int first_name_index = 0;
    int dashdash_seen = 0;
    int word_count = 0;
    int word_index = 0;
    int char_index = 0;
    int first_skipped = 0;
    int option_row = 0;
    /* The option parser's note of option words to move in front of the
     * passed-over words, by index, ascending; emptied when a parse starts
     * (word_index 0). */
    std::vector<int> pending_moves;
    /* The text of the last option error, whole however long the option's
     * name and description are; the fatal path reports it. */
    std::string option_error_text;
    /* Comment answers are read from here: standard input, or a stream of
     * its own on a duplicate of the standard error's descriptor. */
    unique_file answer_stream;

    bool operator==(const OptionLoopState &) const = default;
};

/*
 * The compression engine: the one deflate stream of a run and its two
 * buffers, made when the first entry is deflated.  Its type lives with the
 * compressor; here it is only owned, so that releasing the run state (and
 * with it the fatal path) ends the stream.
 */
struct DeflateEngine;
struct DeflateEngineDeleter {
    void operator()(DeflateEngine *engine) const noexcept;
};

/*
 * The descriptor an entry's data is read from.  Only a descriptor the run
 * opened itself is ever closed: standard input belongs to the host.
 */
class InputDescriptor {
public:
    InputDescriptor() = default;
    InputDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    InputDescriptor(InputDescriptor &&other) noexcept;
    InputDescriptor &operator=(InputDescriptor &&other) noexcept;
    ~InputDescriptor() { close(); }

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() noexcept;
    bool operator==(const InputDescriptor &) const = default;

private:
    int fd_ = -1;
    bool owned_ = false;
};

/* The state of the compressor: the engine, and the input of the entry
 * being compressed with its running CRC and count. */
struct CompressionState {
    std::unique_ptr<DeflateEngine, DeflateEngineDeleter> engine;
    InputDescriptor input;
    uint32_t input_crc = 0;
    int64_t input_count = 0;
    int input_kind = -1;        /* -1 undecided, 0 text, 1 binary */
    /* Line-end conversion across reads: a raw byte read ahead, and an LF
     * still owed after its CR. */
    int lookahead = -1;
    int owed_lf = 0;
    /* The output stream (and part) whose seekability was last tested, and
     * the result: a stream that could be stepped back and forth once
     * still can. */
    FILE *seek_tested_stream = nullptr;
    unsigned long seek_tested_disk = 0;
    int seek_tested_result = 0;

    bool operator==(const CompressionState &) const = default;
};

/* How the run is ending. */
struct RunControl {
    int run_active = 0;         /* between the reset and the return */
    int run_ended = 0;          /* end_of_run has copied the text */
    int fatal_in_progress = 0;  /* the fatal path has begun */
    int fatal_code = 0;         /* the code the fatal path ends the run with */

    bool operator==(const RunControl &) const = default;
};

extern RunSettings settings;
extern ProgressState progress;
extern SplitOutputState split_out;
extern SplitInputState split_in;
extern EntryLists lists;
extern ArchiveFiles archive_io;
extern MessageStreams streams;
extern OptionLoopState loop;
extern RunControl control;
extern CompressionState compression;

/* 1 once a run has found or set a UTF-8 character-type locale; never
 * set back to 0. */
extern int using_utf8;

/* Gives every struct above its defaults. */
void reset_run_state();

/* The same for every struct but the run control. */
void reset_run_variables();

/* The same for every struct but the settings and the run control; allocates
 * nothing. */
void reset_owned_variables();

/* Frees and closes everything the run owns but its message stream; safe to
 * call more than once, and allocates nothing, so it cannot fail. */
void release_run_state();

} // namespace archiver

#endif
