/*
 * scan.cpp --
 *
 *	The scan of the file arguments: paths examined on disk, directories
 *	recursed into, names attached to archive entries or appended to the
 *	found list, and the "Scanning files " display of long scans.
 */

#include "archiver/files/scan.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/charsets.h"
#include "archiver/files/names.h"
#include "archiver/files/unreadable_files.h"
#include "archiver/files/wildcard.h"
#include "archiver/base/entries.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace archiver {

namespace {

/* The name of standard input among the file arguments. */
const char STDIN_NAME[] = "-";

const char NAME_NOT_MATCHED[] = "name not matched: ";
const char IGNORING_FIFO[] = "ignoring FIFO (Named Pipe) - use -FI to read: ";
const char READING_FIFO[] = "Reading FIFO (Named Pipe): ";
const char IGNORING_SPECIAL[] = "ignoring special file: ";
const char DIRECTORY_LOOP[] = "directory already being scanned (symbolic link loop), skipped: ";
const char EMPTY_NAME[] = "empty name without -j or -r";
const char SCANNING_FILES[] = "Scanning files ";
const char SCANNING_DOT[] = ".";

/* The scan display looks at the clock on every SCAN_CLOCK_EVERY-th
 * name only. */
constexpr uint64_t SCAN_CLOCK_EVERY = 100;

/* The largest number of nodes the found list holds. */
constexpr std::size_t FOUND_MAX = UINT32_MAX;

/* Closes a directory stream. */
struct DirCloser {
    void operator()(DIR *dir) const noexcept { file_calls::close_folder(dir, FileSide::INPUT); }
};

/*
 * The scan's progress, shown by add_found_name before it looks at a
 * name: counts the name and, once the scan has taken longer than
 * scan_delay seconds, shows "Scanning files " and then a dot every
 * scan_dot_time seconds (to the message stream only), so that a long
 * scan is seen to be alive.
 */
void show_scan_progress()
{
    if (!streams.noisy) {
        return;
    }
    ProgressState &pr = progress;
    if (pr.scan_count == 0) {
        pr.scan_start = std::time(nullptr);
    }
    pr.scan_count++;
    if (pr.scan_count % SCAN_CLOCK_EVERY != 0) {
        return;
    }
    time_t now = std::time(nullptr);
    if (now - pr.scan_start <= pr.scan_delay) {
        return;
    }
    if (pr.scan_last == 0) {
        print_info_text(SCANNING_FILES, 0);
        pr.scan_last = now;
        pr.scan_started = 1;
    } else if (now - pr.scan_last > pr.scan_dot_time) {
        pr.scan_last = now;
        if (streams.mesg != nullptr) {
            std::fputs(SCANNING_DOT, streams.mesg);
            std::fflush(streams.mesg);
        }
    }
}

/* Whether status is that of the archive (identity already KNOWN). */
bool is_the_archive(const struct stat &status, const ArchiveIdentity &id)
{
    return static_cast<uint64_t>(status.st_dev) == id.dev &&
           static_cast<uint64_t>(status.st_ino) == id.ino && status.st_mode == id.mode &&
           status.st_uid == id.uid && status.st_gid == id.gid && status.st_size == id.size &&
           status.st_mtime == id.mtime && status.st_ctime == id.ctime;
}

/*
 * Determines the identity of the file name, once per run: none when name
 * is empty or "-" (standard input or output) or is not there.  name is
 * the archive (side ARCHIVE) or the --out file (OUTPUT); a look at it that
 * fails ends the run before anything has changed (18, or 15 for --out,
 * with the system's reason): the file would be taken into itself.
 */
const ArchiveIdentity &identity_of(const std::string &name, ArchiveIdentity &id, FileSide side)
{
    if (id.state != ArchiveIdentity::UNKNOWN) {
        return id;
    }
    struct stat status {};
    Look look = Look::ABSENT;
    if (!name.empty() && name != STDIN_NAME) {
        look = file_calls::stat(name.c_str(), &status, side);
    }
    if (look == Look::FAILED) {
        end_run_on_failed_call(*last_failed_call(), name.c_str(),
                               side == FileSide::OUTPUT ? ziperr::CREAT : 0);
    }
    if (look == Look::ABSENT) {
        id.state = ArchiveIdentity::NONE;
        return id;
    }
    id.state = ArchiveIdentity::KNOWN;
    id.dev = static_cast<uint64_t>(status.st_dev);
    id.ino = static_cast<uint64_t>(status.st_ino);
    id.mode = status.st_mode;
    id.uid = status.st_uid;
    id.gid = status.st_gid;
    id.size = status.st_size;
    id.mtime = status.st_mtime;
    id.ctime = status.st_ctime;
    return id;
}

/* What path_is_archive says of a path. */
enum class ArchiveCheck {
    OTHER,          /* another file, or none */
    ARCHIVE,        /* the archive itself, or the --out file */
    UNEXAMINED,     /* the look at it failed: it may be either */
};

/* For add_found_name: whether path is the archive itself, or the --out
 * file that the run will replace (an archive written into its own tree
 * would otherwise take in its old self).  known, when given, is the
 * status of path with links followed.  A path whose look fails cannot be
 * told from the archive: UNEXAMINED, with errno set and the failure kept
 * for the input side. */
ArchiveCheck path_is_archive(const char *path, const struct stat *known)
{
    ArchiveFiles &a = archive_io;
    const ArchiveIdentity &in = identity_of(a.zipfile, a.zipfile_identity, FileSide::ARCHIVE);
    if (a.out_path == a.zipfile) {
        a.out_identity.state = ArchiveIdentity::NONE;
    }
    const ArchiveIdentity &out = identity_of(a.out_path, a.out_identity, FileSide::OUTPUT);
    if (in.state != ArchiveIdentity::KNOWN && out.state != ArchiveIdentity::KNOWN) {
        return ArchiveCheck::OTHER;
    }
    struct stat status {};
    if (known == nullptr) {
        Look look = file_calls::stat(path, &status, FileSide::INPUT);
        if (look == Look::FAILED) {
            return ArchiveCheck::UNEXAMINED;
        }
        if (look == Look::ABSENT) {
            return ArchiveCheck::OTHER;
        }
        known = &status;
    }
    return (in.state == ArchiveIdentity::KNOWN && is_the_archive(*known, in)) ||
                   (out.state == ArchiveIdentity::KNOWN && is_the_archive(*known, out))
               ? ArchiveCheck::ARCHIVE
               : ArchiveCheck::OTHER;
}

/* The name the filters see for path: the whole path as a stored name,
 * even when -k or -j shorten the stored name itself; none when memory
 * runs out. */
std::optional<std::string> filter_text_of(const char *path)
{
    int saved_pathput = settings.pathput;
    int saved_dosify = settings.dosify;
    settings.pathput = 1;
    settings.dosify = 0;
    std::optional<std::string> text = external_to_internal_name(path, nullptr);
    settings.pathput = saved_pathput;
    settings.dosify = saved_dosify;
    return text;
}

/*
 * Whether the -i, -x and -R patterns leave path out by its name, so that
 * nothing the run does needs the file: a look at it that fails is then
 * no failure of the run.  A folder (with_contents) is left out when its
 * own name is and nothing it may hold would pass either.
 */
bool left_out_by_name(const char *path, int case_flag, bool with_contents)
{
    if (lists.patterns.empty()) {
        return false;
    }
    std::optional<std::string> text = filter_text_of(path);
    if (!text || text->empty()) {
        return false;
    }
    if (!with_contents) {
        return !match_filters(text->c_str(), case_flag);
    }
    if (text->back() != '/') {
        *text += '/';
    }
    return !match_filters(text->c_str(), case_flag) &&
           filters_leave_out_all_under(text->c_str(), case_flag);
}

/* Whether a stored name is printable ASCII: then it is its own display
 * form and, in any locale, its own UTF-8 form. */
bool plain_name(const std::string &stored)
{
    for (unsigned char c : stored) {
        if (c < 0x20 || c >= 0x80) {
            return false;
        }
    }
    return true;
}

/*
 * A path that does not exist on disk is a pattern over the archive's
 * entries: each entry whose stored name it matches is marked (or, when
 * the filters reject it, unmarked).  Returns 0 when any entry matched,
 * else -1.
 */
int scan_archive_entries(const char *path, int case_flag)
{
    std::optional<std::string> pattern = external_to_internal_name(path, nullptr);
    if (!pattern) {
        return ziperr::MEM;
    }
    if (lists.zfiles.empty()) {
        return SCAN_NOT_MATCHED;
    }
    const bool filtered = !lists.patterns.empty();
    bool matched = false;
    for (archive_entry &entry : lists.zfiles) {
        if (!wildcard_matches(pattern->c_str(), entry.stored_name.c_str(), case_flag)) {
            continue;
        }
        entry.action_mark = filtered ? match_filters(entry.match_name.c_str(), case_flag) : 1;
        matched = true;
        if (settings.verbose && streams.mesg != nullptr) {
            std::fprintf(streams.mesg, "zip diagnostic: %scluding %s\n",
                         entry.action_mark ? "in" : "ex", entry.fs_name.c_str());
        }
    }
    return matched ? 0 : SCAN_NOT_MATCHED;
}

int add_found_name_unguarded(const char *path, int case_flag, const struct stat *known);

/*
 * -FS deletes the entries whose files are not there; those of a folder
 * that could not be listed are not known to be gone.  Marks the entries
 * under folder (the folder's name as the filters see it, with its "/";
 * "" for the current one) that no file has marked, whose name's next
 * component is not among listed and that the patterns pass, to be kept
 * as the archive holds them.
 */
void keep_entries_under(const std::string &folder, const std::vector<std::string_view> &listed,
                        int case_flag)
{
    const bool filtered = !lists.patterns.empty();
    for (archive_entry &entry : lists.zfiles) {
        const std::string &name = entry.stored_name;
        if (entry.action_mark != 0 || name.size() <= folder.size() ||
            name.compare(0, folder.size(), folder) != 0) {
            continue;
        }
        const std::size_t end = name.find('/', folder.size());
        const std::string_view next(name.data() + folder.size(),
                                    (end == std::string::npos ? name.size() : end) - folder.size());
        bool was_listed = false;
        for (std::string_view item : listed) {
            was_listed = was_listed || item == next;
        }
        if (!was_listed && (!filtered || match_filters(entry.match_name.c_str(), case_flag))) {
            entry.action_mark = MARK_KEPT_UNCHECKED;
        }
    }
}

/*
 * A folder the scan could not open, look at or list to its end: named as
 * an input the run cannot read (under -MM the run ends there), unless
 * the patterns leave out everything it may hold; under -FS the entries
 * it may hold that the listing did not give are kept.  prefix is the
 * folder's path with its "/", "" for the current one.
 */
void folder_not_read(const char *path, const std::string &prefix, int system_error,
                     int case_flag, const std::vector<std::string_view> &listed)
{
    std::optional<std::string> folder =
        prefix.empty() ? std::string() : filter_text_of(prefix.c_str());
    if (!folder) {
        throw std::bad_alloc();
    }
    if (!folder->empty() && folder->back() != '/') {
        *folder += '/';
    }
    if (filters_leave_out_all_under(folder->c_str(), case_flag)) {
        return;
    }
    report_unreadable_file(path, system_error, path);
    if (settings.filesync) {
        keep_entries_under(*folder, listed, case_flag);
    }
}

/* Keeps a directory on the recursion path (lists.directories_being_scanned)
 * while it is scanned, however the scan ends.  A fatal error releases the
 * run state before it unwinds through here: the path may then be shorter
 * than this directory's place on it, even empty. */
struct ScanningDirectory {
    ScanningDirectory(dev_t dev, ino_t ino) : depth_(lists.directories_being_scanned.size())
    {
        lists.directories_being_scanned.push_back(
            {static_cast<uint64_t>(dev), static_cast<uint64_t>(ino)});
    }
    ~ScanningDirectory()
    {
        std::vector<DirectoryIdentity> &path = lists.directories_being_scanned;
        if (path.size() > depth_) {
            path.resize(depth_);
        }
    }
    ScanningDirectory(const ScanningDirectory &) = delete;
    ScanningDirectory &operator=(const ScanningDirectory &) = delete;

private:
    std::size_t depth_;
};

/*
 * The directory case of scan_path: a directory adds its own name (unless
 * -D) and, with recursion, everything in it.  A child's -1 is a warning,
 * any other non-zero code is fatal with the child's path.  A directory
 * that cannot be opened, looked at or listed to its end is an input the
 * run cannot read (report_unreadable_file), never an empty one, unless
 * the patterns leave out all it may hold; the names its listing gave
 * before it failed are scanned, and under -FS the entries it may hold
 * that the listing did not give are kept as they are.
 */
int scan_directory(const char *path, int case_flag)
{
    /* The prefix ends in one "/" however many the path ends in, so that
     * "d" and "d//" name the same files. */
    std::string prefix;
    if (std::strcmp(path, ".") != 0) {
        prefix = path;
        while (prefix.size() > 1 && prefix.back() == '/' && prefix[prefix.size() - 2] == '/') {
            prefix.pop_back();
        }
        if (prefix.back() != '/') {
            prefix += '/';
        }
    }
    if (settings.dirnames && !prefix.empty()) {
        int r = add_found_name(prefix.c_str(), case_flag);
        if (r != ziperr::OK) {
            return r;
        }
    }
    if (!settings.recurse) {
        return ziperr::OK;
    }
    std::unique_ptr<DIR, DirCloser> dir(file_calls::opendir(path, FileSide::INPUT));
    if (!dir) {
        /* Without memory for the listing the directory is not unreadable:
         * skipping it would leave its files out of a run that succeeds. */
        if (errno == ENOMEM) {
            return ziperr::MEM;
        }
        folder_not_read(path, prefix, errno, case_flag, {});
        return ziperr::OK;
    }
    /* A symbolic link that leads back to a directory being scanned would
     * make the recursion endless: that directory is not entered again. */
    struct stat identity {};
    if (!file_calls::fstat(dirfd(dir.get()), &identity, FileSide::INPUT)) {
        const int system_error = errno;
        dir.reset();
        folder_not_read(path, prefix, system_error, case_flag, {});
        return ziperr::OK;
    }
    for (const DirectoryIdentity &open : lists.directories_being_scanned) {
        if (open.dev == static_cast<uint64_t>(identity.st_dev) &&
            open.ino == static_cast<uint64_t>(identity.st_ino)) {
            print_warning(DIRECTORY_LOOP, path);
            return ziperr::OK;
        }
    }
    /* The listing is read whole and the directory closed before any child
     * is looked at, so that a deep tree holds one descriptor at a time.
     * The names are kept one after another in one block, each with the
     * type the listing gives it. */
    std::string names;
    std::vector<std::pair<std::size_t, unsigned char>> items;
    bool listing_failed = false;
    while (struct dirent *item =
               file_calls::next_folder_entry(dir.get(), FileSide::INPUT, &listing_failed)) {
        const char *name = item->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            items.emplace_back(names.size(), item->d_type);
            names.append(name, std::strlen(name) + 1);
        }
    }
    const int listing_error = errno;
    dir.reset();
    /* The names listed, for the entries to keep under -FS. */
    std::vector<std::string_view> listed;
    if (listing_failed) {
        listed.reserve(items.size());
        for (const auto &item : items) {
            listed.emplace_back(names.c_str() + item.first);
        }
        folder_not_read(path, prefix, listing_error, case_flag, listed);
    }
    ScanningDirectory scanning(identity.st_dev, identity.st_ino);
    std::string child;
    for (const auto &[offset, type] : items) {
        const char *name = names.c_str() + offset;
        /* Only a "-" the user gives is standard input: a file of that
         * name in the current directory is reached as "./-". */
        if (prefix.empty() && std::strcmp(name, STDIN_NAME) == 0) {
            child = "./";
        } else {
            child = prefix;
        }
        child += name;
        /* A file or directory that is no link needs no status query to
         * know its type (a path too long to examine goes through
         * scan_path, which reports it). */
        int r;
        if (type == DT_REG && child.size() < PATH_MAX) {
            r = add_found_name_unguarded(child.c_str(), case_flag, nullptr);
        } else if (type == DT_DIR && child.size() < PATH_MAX) {
            r = scan_directory(child.c_str(), case_flag);
        } else {
            r = scan_path(child.c_str(), case_flag);
        }
        if (r == SCAN_NOT_MATCHED) {
            print_warning(NAME_NOT_MATCHED, child.c_str());
        } else if (r != ziperr::OK) {
            fatal_error(r, child.c_str());
        }
    }
    return ziperr::OK;
}

/* The body of add_found_name; allocation failures surface as
 * std::bad_alloc.  known, when given, is the status of path with links
 * followed. */
int add_found_name_unguarded(const char *path, int case_flag, const struct stat *known)
{
    show_scan_progress();

    int dos = 0;
    std::optional<std::string> stored = external_to_internal_name(path, &dos);
    if (!stored) {
        return ziperr::MEM;
    }
    if (stored->empty()) {
        if (settings.pathput && !settings.recurse) {
            error(EMPTY_NAME);
        }
        return ziperr::OK;
    }

    std::optional<std::string> filter_name;
    if (dos || !settings.pathput) {
        filter_name = filter_text_of(path);
    }
    const bool filtered = !lists.patterns.empty();
    const std::string &filter_text = filter_name ? *filter_name : *stored;
    const bool plain = plain_name(*stored);
    std::string display = plain ? *stored : *local_to_display_string(stored->c_str());

    archive_entry *entry = find_entry_by_name(stored->c_str());
    if (entry != nullptr) {
        if (!filtered || match_filters(filter_text.c_str(), case_flag)) {
            entry->action_mark = 1;
            entry->fs_name = path;
            entry->display_name = std::move(display);
            entry->dos_flag = dos;
        } else if (settings.verbose && streams.mesg != nullptr) {
            std::fprintf(streams.mesg, "excluding %s\n", display.c_str());
        }
        return ziperr::OK;
    }
    if (filtered && !match_filters(filter_text.c_str(), case_flag)) {
        return ziperr::OK;
    }
    switch (path_is_archive(path, known)) {
    case ArchiveCheck::ARCHIVE:
        if (settings.verbose && streams.mesg != nullptr) {
            std::fputs("file matches zip file -- skipping\n", streams.mesg);
        }
        return ziperr::OK;
    case ArchiveCheck::UNEXAMINED:
        /* It might be the archive, which must never take in itself. */
        report_unreadable_file(display.c_str(), errno, path);
        return ziperr::OK;
    case ArchiveCheck::OTHER:
        break;
    }
    if (lists.found.size() >= FOUND_MAX) {
        return ziperr::MEM;
    }
    std::optional<std::string> utf8;
    if (!plain) {
        utf8 = local_to_utf8_string(stored->c_str());
    }
    lists.found.emplace_back(path, *stored, display,
                             plain ? std::optional<std::string_view>(*stored)
                                   : (utf8 ? std::optional<std::string_view>(*utf8) : std::nullopt),
                             dos);
    return ziperr::OK;
}

/*
 * A path that cannot be examined: it may well be there.  When the archive
 * holds an entry of its name, the entry is marked as a file found would
 * mark it; else, when it is a pattern that matches entries, they are
 * marked as for a name that is not there.  The update selection examines
 * the file of each entry marked again and reports those it still cannot
 * (a deletion needs no file).  A path that marks nothing is reported now.
 * Returns 0 or 4 (MEM).
 */
int scan_unexamined_path(const char *path, int case_flag)
{
    const int system_error = errno;
    std::optional<std::string> stored = external_to_internal_name(path, nullptr);
    if (!stored) {
        return ziperr::MEM;
    }
    if (!stored->empty() && find_entry_by_name(stored->c_str()) != nullptr) {
        return add_found_name_unguarded(path, case_flag, nullptr);
    }
    int matched = scan_archive_entries(path, case_flag);
    if (matched != SCAN_NOT_MATCHED) {
        return matched;
    }
    /* Named as the entry pass names a file: by its stored name's display
     * form. */
    std::optional<std::string> shown(path);
    if (!stored->empty()) {
        shown = plain_name(*stored) ? stored : local_to_display_string(stored->c_str());
    }
    report_unreadable_file(shown ? shown->c_str() : path, system_error, path);
    return ziperr::OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * scan_path --
 *
 *	Examines one path (following symbolic links, except a final one
 *	under -y) and acts on its type: files and links are added, FIFOs
 *	only with -FI, other special files are ignored with a warning,
 *	directories add their own name and with recursion their content.  A
 *	path that does not exist is matched against the archive's entries.
 *
 * Results:
 *	0, -1 (nothing on disk and no entry matched), 4 (MEM), or the code
 *	of add_found_name.
 *
 * Side effects:
 *	Marks archive entries, appends to the found list, prints warnings;
 *	a failing child of a recursed directory ends the run.  A path that
 *	cannot be examined (its look fails otherwise than with ENOENT or
 *	ENOTDIR: a path too long for the system, a folder on the way that
 *	may not be searched, an I/O error) is not taken for one that is not
 *	there: the entries it names are marked, so that the update selection
 *	looks at their files again, or else it is reported as an input the
 *	run cannot read.
 *
 *----------------------------------------------------------------------
 */
int scan_path(const char *path, int case_flag)
{
    if (std::strcmp(path, STDIN_NAME) == 0) {
        return add_found_name(path, case_flag);
    }
    try {
        struct stat status {};
        Look look = settings.linkput ? file_calls::lstat(path, &status, FileSide::INPUT)
                                     : file_calls::stat(path, &status, FileSide::INPUT);
        if (look == Look::ABSENT) {
            /* A name the patterns leave out (a link that leads nowhere,
             * met in a listing) is not the run's: no name unmatched. */
            int matched = scan_archive_entries(path, case_flag);
            if (matched == SCAN_NOT_MATCHED && left_out_by_name(path, case_flag, false)) {
                return ziperr::OK;
            }
            return matched;
        }
        if (look == Look::FAILED) {
            /* -d deletes by the archive's names and needs no file: the
             * name is a pattern over the entries, as for one that is not
             * there. */
            if (settings.archive_action == action::DELETE) {
                return scan_archive_entries(path, case_flag);
            }
            /* A name the patterns leave out is not the run's. */
            if (left_out_by_name(path, case_flag, false)) {
                return ziperr::OK;
            }
            return scan_unexamined_path(path, case_flag);
        }
        /* Under -y the status is the link's own; the archive check then
         * asks again with links followed. */
        const struct stat *followed = settings.linkput ? nullptr : &status;
        switch (status.st_mode & S_IFMT) {
        case S_IFREG:
        case S_IFLNK:
            return add_found_name_unguarded(path, case_flag, followed);
        case S_IFDIR:
            return scan_directory(path, case_flag);
        case S_IFIFO:
            if (!settings.allow_fifo) {
                print_warning(IGNORING_FIFO, path);
                return ziperr::OK;
            }
            if (streams.noisy) {
                print_warning(READING_FIFO, path);
            }
            return add_found_name_unguarded(path, case_flag, followed);
        default:
            print_warning(IGNORING_SPECIAL, path);
            return ziperr::OK;
        }
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * add_found_name --
 *
 *	Makes the stored, match, display and UTF-8 names of path.  A name
 *	the archive already holds marks that entry (when the filters pass
 *	it) and takes over its file; a new name that the filters pass and
 *	that is not the archive itself is appended to the found list.
 *
 * Results:
 *	0 (also when the name is dropped) or 4 (MEM).
 *
 * Side effects:
 *	The scanning display; an empty stored name with paths kept and no
 *	recursion ends the run ("empty name without -j or -r", code 5).
 *
 *----------------------------------------------------------------------
 */
int add_found_name(const char *path, int case_flag)
{
    try {
        return add_found_name_unguarded(path, case_flag, nullptr);
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * remove_found_entry --
 *
 *	Results:
 *		The node after node.
 *
 *	Side effects:
 *		node is unlinked and released with its names.
 *
 *----------------------------------------------------------------------
 */
std::list<found_entry>::iterator remove_found_entry(std::list<found_entry>::iterator node)
{
    return lists.found.erase(node);
}

} // namespace archiver
