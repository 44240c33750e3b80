/*
 * run_helper.cpp --
 *
 *	Helpers for the archiver's tests.
 */

#include "tests/archiver/run_helper.h"

#include "archiver/driver/run_frame.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace archtest {

namespace {

// Holds the test's body for one run_archiver call; BodyGuard fills it and empties it again.
std::function<int()> current_body;

// Forwards to current_body; BodyGuard points archiver::run_body here so that a std::function,
// which may capture test state, serves as the run's body.
int call_current_body()
{
    return current_body();
}

/* Puts the archiver's own body back however the test ends. */
struct BodyGuard {
    // Only a non-empty body replaces run_body; with none, the archiver's own body stays in place.
    explicit BodyGuard(std::function<int()> body)
    {
        if (body) {
            current_body = std::move(body);
            archiver::run_body = call_current_body;
        }
    }
    // Runs on every exit from run_archiver, exceptions included, and always restores
    // default_run_body, so no later run sees this test's body.
    ~BodyGuard()
    {
        archiver::run_body = archiver::default_run_body;
        current_body = nullptr;
    }
};

} // namespace

// The argument array points into the strings of words, so words must outlive the call; like argv
// it ends with a null pointer that argc does not count. The text is copied from resultsBuf once
// archiver_main returns.
RunResult run_archiver(const std::vector<std::string> &words, std::function<int()> body)
{
    BodyGuard guard(std::move(body));
    std::vector<const char *> array;
    for (const std::string &word : words) {
        array.push_back(word.c_str());
    }
    array.push_back(nullptr);
    int status = archiver::archiver_main(static_cast<int>(words.size()), array.data());
    return RunResult{status, std::string(resultsBuf)};
}

// Installs no BodyGuard, so whatever run_body holds runs. The argument array and the text's
// capacity are both set up before before() runs, so only archiver_main runs between before() and
// after().
RunResult run_archiver_between(const std::vector<std::string> &words,
                               const std::function<void()> &before,
                               const std::function<void()> &after)
{
    std::vector<const char *> array;
    for (const std::string &word : words) {
        array.push_back(word.c_str());
    }
    array.push_back(nullptr);
    RunResult result{0, std::string()};
    result.text.reserve(sizeof resultsBuf);
    before();
    result.status = archiver::archiver_main(static_cast<int>(words.size()), array.data());
    after();
    result.text.assign(resultsBuf);
    return result;
}

// Flushes first so buffered writes reach the file, reads from the start to end of file, then
// clears the end-of-file flag and seeks back to the saved position so the caller can go on where
// it was. The stream must be seekable and open for reading.
std::string read_stream(FILE *stream)
{
    std::fflush(stream);
    long position = std::ftell(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, n);
    }
    std::clearerr(stream);
    std::fseek(stream, position, SEEK_SET);
    return text;
}

std::string read_file(const std::string &path)
{
    // Binary mode returns the bytes unchanged; a file that cannot be opened yields the marker
    // text, which a test compares like any content.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

/* Little-endian fields of a record. */
static uint32_t field(const std::string &bytes, std::size_t at, int width)
{
    // Walks from the highest byte down, shifting earlier bytes up: bytes 0x34 0x12 with width 2
    // give 0x1234. The caller keeps at + width within bytes.
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; i--) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::vector<std::string> archive_entry_names(const std::string &path)
{
    const std::string bytes = read_file(path);
    std::vector<std::string> names;
    // The end-of-central-directory record is 22 bytes without a comment; rfind takes the last
    // signature, and a file shorter than one record is rejected outright.
    std::size_t end = bytes.size() < 22 ? std::string::npos : bytes.rfind("PK\x05\x06");
    // The whole record must fit: a signature at 90 in a 100-byte file fails, since 112 > 100.
    if (end == std::string::npos || end + 22 > bytes.size()) {
        return {"<no end record>"};
    }
    // Offset 10 holds the total number of central-directory entries, offset 16 the directory's
    // start offset.
    std::size_t count = field(bytes, end + 10, 2);
    std::size_t at = field(bytes, end + 16, 4);
    for (std::size_t i = 0; i < count; i++) {
        // Each central header is 46 fixed bytes with its own signature; a short or mismatched one
        // ends the list with a marker after the names already read.
        if (at + 46 > bytes.size() || bytes.compare(at, 4, "PK\x01\x02") != 0) {
            names.push_back("<bad central header>");
            break;
        }
        std::size_t name_length = field(bytes, at + 28, 2);
        // The variable part is the name, extra field and comment, whose lengths sit at offsets 28,
        // 30 and 32; a 5-byte name with no extra or comment puts the next header 51 bytes on.
        std::size_t rest = name_length + field(bytes, at + 30, 2) + field(bytes, at + 32, 2);
        if (at + 46 + rest > bytes.size()) {
            names.push_back("<bad central header>");
            break;
        }
        names.push_back(bytes.substr(at + 46, name_length));
        at += 46 + rest;
    }
    return names;
}

bool file_exists(const std::string &path)
{
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> names_in(const std::string &directory)
{
    std::vector<std::string> names;
    DIR *d = opendir(directory.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    // Sorted because readdir returns names in no set order, which keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string noise(std::size_t size)
{
    std::string data(size, '\0');
    // A xorshift generator from a fixed seed, so equal sizes always give equal bytes; each byte
    // keeps only the low 8 bits of the state.
    uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

int open_descriptor_count()
{
    int count = 0;
    // Needs /proc; -1 reports that the descriptor directory cannot be opened.
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (struct dirent *entry = readdir(dir)) {
        // Skips the . and .. entries.
        if (entry->d_name[0] != '.') {
            count++;
        }
    }
    closedir(dir);
    return count - 1;   /* the directory stream's own descriptor */
}

TempDir::TempDir()
{
    // mkdtemp replaces the trailing X's in place and creates the directory, so pattern holds the
    // real name afterwards; failure throws rather than leaving path_ empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrove-archiver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    /* Tests take permissions away; give them back so that all can go. */
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are skipped so no permission outside the tree changes; every error is swallowed
        // because an exception leaving a destructor would end the program.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &content) const
{
    std::string path = file(name);
    // name may contain slashes, so the parent directories are created first; an existing file is
    // truncated.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string TempDir::mkdir(const std::string &name) const
{
    std::string path = file(name);
    // Also creates missing parents and leaves an existing directory as it is.
    std::filesystem::create_directories(path);
    return path;
}

OtherFileSystemDir::OtherFileSystemDir(const std::string &near)
{
    struct stat here, shm;
    // A failed stat, or /dev/shm on the same device as near, leaves path_ empty.
    if (stat(near.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        return;
    }
    // mkdtemp writes the real name into this array, so it must be writable storage, not a pointer
    // to a string literal.
    char name[] = "/dev/shm/kestrove-archiver-XXXXXX";
    if (mkdtemp(name) != nullptr) {
        path_ = name;
    }
}

OtherFileSystemDir::~OtherFileSystemDir()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

SmallFileSystem::SmallFileSystem(const std::string &folder, const char *size) : folder_(folder)
{
    // Needs an effective user of root, and the folder must not exist yet: mkdir fails on an
    // existing one, and then nothing is mounted.
    if (geteuid() != 0 || ::mkdir(folder.c_str(), 0755) != 0) {
        return;
    }
    std::string options = std::string("size=") + size;
    // size goes into tmpfs's size option, so "1m" gives "size=1m".
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) {
        // MNT_DETACH detaches the mount even while files in it are still open.
        umount2(folder_.c_str(), MNT_DETACH);
    }
}

} // namespace archtest
