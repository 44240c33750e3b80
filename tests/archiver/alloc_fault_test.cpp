/*
 * alloc_fault_test.cpp --
 *
 *	Allocation failure in whole archiver runs.  Each run of the table is
 *	repeated with its first, second, third... allocation made to fail
 *	(the archiver's own, the C library's and zlib's alike), until a run
 *	makes fewer allocations than the one that would fail.  Every run
 *	must end with its documented code and report, leave the archive it
 *	was to replace byte for byte as it was, create nothing it does not
 *	finish, keep no descriptor open; the sanitizer build also sees every
 *	block the failed runs leave behind.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "tests/archiver/alloc_faults.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#ifdef KESTROVE_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using archtest::RunResult;
using archtest::TempDir;

/* Every regular file under a folder, by relative path, with its content. */
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string &root)
{
    Snapshot files;
    for (const auto &item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            files[std::filesystem::relative(item.path(), root).string()] =
                archtest::read_file(item.path().string());
        } else if (!item.is_directory()) {
            files[std::filesystem::relative(item.path(), root).string()] = "<not a file>";
        }
    }
    return files;
}

/* The first difference of two snapshots, or "". */
std::string difference(const Snapshot &expected, const Snapshot &found)
{
    for (const auto &[name, content] : found) {
        auto it = expected.find(name);
        if (it == expected.end()) {
            return "left behind: " + name;
        }
        if (it->second != content) {
            return "changed: " + name;
        }
    }
    for (const auto &[name, content] : expected) {
        if (found.find(name) == found.end()) {
            return "missing: " + name;
        }
    }
    return "";
}

/* Puts a folder back to a snapshot: files not in it are removed, the
 * others rewritten where they differ. */
void restore(const std::string &root, const Snapshot &wanted)
{
    for (const auto &[name, content] : snapshot(root)) {
        if (wanted.find(name) == wanted.end()) {
            std::filesystem::remove(root + "/" + name);
        }
    }
    Snapshot now = snapshot(root);
    for (const auto &[name, content] : wanted) {
        auto it = now.find(name);
        if (it == now.end() || it->second != content) {
            std::ofstream out(root + "/" + name, std::ios::binary | std::ios::trunc);
            out << content;
        }
    }
}

/* Input files get these times before every run, so that every run stores
 * the same: a modification time in the past, and an access time in the
 * future, which a read does not move on a relatime mount. */
const time_t INPUT_MTIME = 1622548800;          /* 2021-06-01 12:00:00 UTC */
const time_t UPDATED_MTIME = INPUT_MTIME + 86400;

const time_t INPUT_ATIME = std::time(nullptr) + 365L * 86400;

void set_times(const std::string &path, time_t modified)
{
    struct timespec times[2];
    times[0].tv_sec = INPUT_ATIME;
    times[0].tv_nsec = 0;
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/* Text that deflates well, different for each seed. */
std::string text_content(int seed, int lines)
{
    std::ostringstream text;
    for (int i = 0; i < lines; i++) {
        text << "line " << i << " of file " << seed << ": the quick brown fox jumps over the lazy dog\n";
    }
    return text.str();
}

/* The scratch folder a loop works in: the runs name files relative to
 * it. */
class WorkFolder {
public:
    WorkFolder()
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            saved_ = cwd;
        }
        ok_ = chdir(dir_.path().c_str()) == 0;
    }
    ~WorkFolder()
    {
        int back = chdir(saved_.c_str());
        (void)back;
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    bool ok() const { return ok_; }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    std::string saved_;
    bool ok_;
};

/* The files of every run: three inputs in a folder tree. */
void write_inputs(const TempDir &dir)
{
    dir.write("in/a.txt", text_content(1, 60));
    dir.write("in/b.txt", text_content(2, 3));
    dir.write("in/sub/c.txt", text_content(3, 40));
}

void stamp_inputs(const TempDir &dir)
{
    set_times(dir.file("in"), INPUT_MTIME);
    set_times(dir.file("in/sub"), INPUT_MTIME);
    set_times(dir.file("in/a.txt"), INPUT_MTIME);
    set_times(dir.file("in/b.txt"), INPUT_MTIME);
    set_times(dir.file("in/sub/c.txt"), INPUT_MTIME);
}

/* A run to make an archive from the inputs, without faults. */
void make_archive(const std::string &name, const std::vector<std::string> &inputs)
{
    std::vector<std::string> words = {"zip", "-q", name};
    words.insert(words.end(), inputs.begin(), inputs.end());
    RunResult made = archtest::run_archiver(words);
    ASSERT_EQ(made.status, 0) << made.text;
}

struct LoopCase {
    const char *title;
    /* Also with memory exhausted for good. */
    bool persistent_too;
    /* Writes the inputs and the archive the run starts from. */
    void (*prepare)(const TempDir &dir);
    /* Sets the input times before each run. */
    void (*stamp)(const TempDir &dir);
    std::vector<std::string> words;
};

/* Test names and failure messages show a case by its title. */
void PrintTo(const LoopCase &c, std::ostream *out)
{
    *out << c.title;
}

void prepare_create(const TempDir &dir)
{
    write_inputs(dir);
    stamp_inputs(dir);
}

/* An archive of a.txt and b.txt; then b.txt is newer and c.txt new. */
void prepare_update(const TempDir &dir)
{
    write_inputs(dir);
    stamp_inputs(dir);
    make_archive("old.zip", {"in/a.txt", "in/b.txt"});
    dir.write("in/b.txt", text_content(4, 30));
}

void stamp_update(const TempDir &dir)
{
    stamp_inputs(dir);
    set_times(dir.file("in/b.txt"), UPDATED_MTIME);
}

/* An archive whose first central header lost its signature, and an older
 * file where the repaired archive goes. */
void prepare_repair(const TempDir &dir)
{
    write_inputs(dir);
    stamp_inputs(dir);
    make_archive("whole.zip", {"-r", "in"});
    std::string bytes = archtest::read_file(dir.file("whole.zip"));
    std::filesystem::remove(dir.file("whole.zip"));
    std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central + 3] = '\x07';
    dir.write("damaged.zip", bytes);
    dir.write("fixed.zip", "the repaired archive goes here\n");
}

/* An archive, inputs of three parts of 64 KiB, and an older set of the
 * name the split archive takes (set.zip, set.z01, set.z02), whose second
 * part has another hard link: placing the new set renames over the old
 * parts and writes over the linked one. */
void prepare_split(const TempDir &dir)
{
    write_inputs(dir);
    stamp_inputs(dir);
    make_archive("old.zip", {"in/a.txt"});
    dir.write("in/big.bin", archtest::noise(150000));
    set_times(dir.file("in/big.bin"), INPUT_MTIME);
    dir.write("set.z01", archtest::noise(1000));
    dir.write("set.z02", text_content(5, 20));
    dir.write("set.zip", text_content(6, 20));
    std::filesystem::create_hard_link(dir.file("set.z02"), dir.file("other.z02"));
}

void stamp_split(const TempDir &dir)
{
    stamp_inputs(dir);
    set_times(dir.file("in/big.bin"), INPUT_MTIME);
}

/* -g puts the archive back from the bytes it kept when the run began,
 * without allocating, so it is restored with memory exhausted for good
 * too. */
const LoopCase LOOP_CASES[] = {
    {"create", true, prepare_create, stamp_inputs, {"zip", "-r", "new.zip", "in"}},
    {"update", true, prepare_update, stamp_update, {"zip", "-u", "-r", "old.zip", "in"}},
    {"repair", true, prepare_repair, stamp_inputs, {"zip", "-FF", "damaged.zip", "--out", "fixed.zip"}},
    {"fix", true, prepare_update, stamp_update, {"zip", "-F", "old.zip", "--out", "fixed.zip"}},
    {"grow", true, prepare_update, stamp_update, {"zip", "-g", "old.zip", "in/sub/c.txt"}},
    {"split", true, prepare_split, stamp_split,
     {"zip", "-s", "64k", "-r", "old.zip", "in", "--out", "set.zip"}},
};

/* A run cannot make more allocations than this; a loop that gets here
 * has lost its end.  The fewest a run of the table makes is far above the
 * least a loop must see: fewer means the seam counts nothing. */
const long MAX_ALLOCATIONS = 100000;
const long MIN_ALLOCATIONS = 20;

/*
 * Whether a run that failed for memory ended as documented: code 4 with
 * the report "zip error: Out of memory (...)" last (before the line of a
 * grown archive's restoration); or, where the C library
 * ran out inside a call whose failure has a code of its own (a stream for
 * the output, the temporary archive or the message capture), that code,
 * its report led by the system's text for the lack of memory.  "" when it
 * did, else what is wrong.
 */
std::string report_problem(const RunResult &result)
{
    using archiver::ziperr::CREAT;
    using archiver::ziperr::MEM;
    using archiver::ziperr::TEMP;
    const int code = result.status;
    if (code != MEM && code != TEMP && code != CREAT) {
        return "code " + std::to_string(code);
    }
    std::string text = result.text;
    const std::size_t last_line = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
    if (last_line != std::string::npos && text.compare(last_line + 1, 22, "attempting to restore ") == 0) {
        text.erase(last_line + 1);
    }
    const std::string report = std::string("\nzip error: ") + archiver::ziperrors[code].message + " (";
    const std::size_t at = text.rfind(report);
    if (at == std::string::npos || at != text.rfind("\nzip error: ") || text.size() < 2 ||
        text.compare(text.size() - 2, 2, ")\n") != 0 || text.find('\n', at + 1) != text.size() - 1) {
        return "no report of code " + std::to_string(code) + " at the end";
    }
    const std::string cause = std::string("zip I/O error: ") + std::strerror(ENOMEM);
    if (code != MEM && (at < cause.size() || text.compare(at - cause.size(), cause.size(), cause) != 0)) {
        return "code " + std::to_string(code) + " without the lack of memory";
    }
    return "";
}

/* Runs of the table, with one allocation failing (persistent false) or
 * every one from the n-th on, as when memory stays exhausted. */
using LoopParam = std::tuple<LoopCase, bool>;

class AllocFaultLoop : public ::testing::TestWithParam<LoopParam> {};

TEST_P(AllocFaultLoop, EveryAllocationFails)
{
    const auto &[c, persistent] = GetParam();
    WorkFolder work;
    ASSERT_TRUE(work.ok());
    const TempDir &dir = work.dir();
    c.prepare(dir);
    ASSERT_FALSE(HasFailure());
    const Snapshot before = snapshot(dir.path());

    c.stamp(dir);
    const RunResult reference = archtest::run_archiver(c.words);
    ASSERT_EQ(reference.status, 0) << reference.text;
    const Snapshot after = snapshot(dir.path());
    const int descriptors = archtest::open_descriptor_count();

    long n = 1;
    for (; n <= MAX_ALLOCATIONS; n++) {
        const std::string where = std::string(c.title) + " with allocation " + std::to_string(n) +
                                  (persistent ? " and all after it" : "") + " failing";
        restore(dir.path(), before);
        c.stamp(dir);
        allocfault::Report report{};
        RunResult result{};
        try {
            result = archtest::run_archiver_between(
                c.words, [n, persistent = persistent] { allocfault::arm(n, persistent); },
                [&report] { report = allocfault::disarm(); });
        } catch (...) {
            allocfault::disarm();
            ADD_FAILURE() << where << ": an exception left the run";
            break;
        }
        const Snapshot found = snapshot(dir.path());
        if (result.status == 0) {
            /* Where the run got by without the block, its archive is the
             * one it makes with memory. */
            EXPECT_EQ(difference(after, found), "") << where << "\n" << result.text;
        } else {
            EXPECT_TRUE(report.injected) << where << "\n" << result.text;
            EXPECT_EQ(report_problem(result), "") << where << "\n" << result.text;
            EXPECT_EQ(difference(before, found), "") << where << "\n" << result.text;
        }
        EXPECT_EQ(archtest::open_descriptor_count(), descriptors) << where;
#ifdef KESTROVE_SANITIZE
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << where;
#endif
        if (!report.injected || HasFailure()) {
            break;
        }
    }
    EXPECT_LT(n, MAX_ALLOCATIONS) << c.title;
    EXPECT_GT(n, MIN_ALLOCATIONS) << c.title;
}

/* Every case once, and those that allow it persistent as well. */
std::vector<LoopParam> loop_params()
{
    std::vector<LoopParam> params;
    for (const LoopCase &c : LOOP_CASES) {
        params.emplace_back(c, false);
        if (c.persistent_too) {
            params.emplace_back(c, true);
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocFaultLoop, ::testing::ValuesIn(loop_params()),
                         [](const ::testing::TestParamInfo<LoopParam> &info) {
                             return std::string(std::get<0>(info.param).title) +
                                    (std::get<1>(info.param) ? "_persistent" : "_once");
                         });

/* The fatal path releases the run state when memory has run out, and so
 * does the end of a run whose archive is already in place: the release
 * must need none. */
TEST(RunStateRelease, AllocatesNothing)
{
    archiver::reset_run_state();
    archiver::settings.key = std::string(40, 'k');
    archiver::settings.tempath = std::string(40, 't');
    archiver::archive_io.zipfile = std::string(40, 'z');
    archiver::lists.zfiles.emplace_back();
    allocfault::Report report{};
    try {
        allocfault::arm(1, true);
        archiver::release_run_state();
        report = allocfault::disarm();
    } catch (...) {
        report = allocfault::disarm();
        ADD_FAILURE() << "the release ran out of memory";
    }
    EXPECT_EQ(report.calls, 0);
    EXPECT_FALSE(archiver::settings.key.has_value());
    EXPECT_TRUE(archiver::lists.zfiles.empty());
}

/* Record writers of the test's own, which need no memory: "C" per
 * header, "E" and the count at the end. */
void write_no_header(const archiver::archive_entry &)
{
    std::fputc('C', archiver::archive_io.y.get());
}

void write_no_end(uint64_t count, uint64_t, uint64_t, const std::string &)
{
    std::fprintf(archiver::archive_io.y.get(), "E%llu", static_cast<unsigned long long>(count));
}

/* With memory gone for good, the fatal path still puts a grown archive
 * back: nothing on its way to the record writers may need any. */
TEST(FatalPathWithoutMemory, PutsAGrownArchiveBack)
{
    using namespace archiver;
    TempDir dir;
    const std::string path = dir.write("grown.zip", "LOCALS..OLDDIRECTORY");
    grow_restore_writers.central_header = write_no_header;
    grow_restore_writers.end_records = write_no_end;
    allocfault::Report report{};
    RunResult result = archtest::run_archiver({"zip", "-g", path}, [&] {
        archive_io.zipfile = path;
        archive_io.tempzip = path;
        archive_io.cenbeg = 8;
        archive_io.y.reset(std::fopen(path.c_str(), "r+b"));
        lists.zfiles.emplace_back();
        lists.old_zcount = 1;
        std::fseek(archive_io.y.get(), 0, SEEK_END);
        std::fputs("NEWENTRY", archive_io.y.get());
        print_info_line("adding: new", "");
        allocfault::arm(1, true);
        try {
            fatal_error(ziperr::MEM, "was adding new");
        } catch (...) {
            report = allocfault::disarm();
            throw;
        }
        return 0;
    });
    grow_restore_writers = GrowRestoreWriters{};
    EXPECT_EQ(result.status, ziperr::MEM);
    EXPECT_NE(result.text.find("\nzip error: Out of memory (was adding new)\nattempting to restore " + path +
                               " to its previous state\n"),
              std::string::npos)
        << result.text;
    EXPECT_EQ(archtest::read_file(path), "LOCALS..CE1");
}

} // namespace
