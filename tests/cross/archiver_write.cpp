/*
 * archiver_write.cpp --
 *
 *	The C++ half of the cross-checks of archives that the archiver's own
 *	writers assemble: stored entries written by hand through the header
 *	writers and the split-aware writer, for Python's zipfile and bsdtar to
 *	read back.
 *
 *	archiver_cross_write SCENARIO DIR
 *		Writes DIR/arch.zip (and its parts, for a split set),
 *		DIR/manifest and DIR/expected.bin.  The manifest has one line per
 *		entry in archive order: "file" or "dir", the size of its content,
 *		the name as zipfile reports it and, when bsdtar reports another,
 *		that name, separated by tabs; expected.bin holds the contents one
 *		after the other.  Exit status 0,
 *		or 1 with the archiver's messages on standard error.
 *
 *	Scenarios: stored (local headers rewritten with the real sizes),
 *	descriptors (sizes in data descriptors), zip64 (-fz: Zip64 fields and
 *	end records everywhere), utf8 (UTF-8 names, flag bit 11), prefix (a
 *	path prefix on every name), many (65,536 entries), split (a set of
 *	64 KiB parts), grown (an archive grown by a run that then failed, put
 *	back by the fatal path).
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace archiver;

namespace {

struct Item {
    std::string name;   /* as written; a directory ends in "/" */
    std::string data;
};

std::string pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

std::vector<Item> tree()
{
    std::string text;
    for (int i = 0; i < 4000; i++) {
        text += "line " + std::to_string(i) + " of a text file\n";
    }
    return {
        {"top.txt", "hello from the top\n"},
        {"empty.txt", ""},
        {"dir/", ""},
        {"dir/sub/", ""},
        {"dir/sub/deep.bin", pattern(300000, 1)},
        {"dir/text.txt", text},
        {"bytes.bin", std::string(4096, '\0')},
    };
}

/* Records what the readers must find: the manifest and, one after the
 * other, the contents of the files. */
struct Expectation {
    std::ofstream manifest;
    std::ofstream contents;

    explicit Expectation(const std::string &dir)
        : manifest(dir + "/manifest", std::ios::binary),
          contents(dir + "/expected.bin", std::ios::binary)
    {
    }

    void add(const std::string &name, const std::string &data)
    {
        bool is_dir = !name.empty() && name.back() == '/';
        manifest << (is_dir ? "dir" : "file") << '\t' << data.size() << '\t' << name << '\n';
        contents << data;
    }
};

/* Writes items as stored entries, then the directory. */
void write_items(const std::vector<Item> &items, bool descriptors, Expectation &expect,
                 const std::string &prefix = "")
{
    for (const Item &item : items) {
        archtest::write_stored_entry(item.name, item.data, descriptors);
        expect.add(prefix + item.name, item.data);
    }
}

int run_scenario(const std::string &scenario, const std::string &dir)
{
    const std::string archive = dir + "/arch.zip";
    Expectation expect(dir);

    if (scenario == "grown") {
        /* First an archive of two entries, then a run that grows it and
         * fails: the fatal path puts the old directory back. */
        std::vector<archive_entry> old_entries;
        uint64_t directory_offset = 0;
        auto first = archtest::run_archiver({"zip"}, [&] {
            archtest::start_output(archive);
            write_items({{"kept.txt", "kept\n"}, {"also/kept.bin", pattern(70000, 3)}}, false,
                        expect);
            directory_offset = archive_io.tempzn;
            archtest::write_directory();
            old_entries.assign(lists.zfiles.begin(), lists.zfiles.end());
            archtest::finish_output();
            return 0;
        });
        if (first.status != 0) {
            std::fputs(first.text.c_str(), stderr);
            return 1;
        }
        auto grown = archtest::run_archiver({"zip", "-g", archive}, [&] {
            archive_io.zipfile = archive;
            archive_io.tempzip = archive;
            archive_io.cenbeg = directory_offset;
            lists.zfiles.assign(old_entries.begin(), old_entries.end());
            lists.old_zcount = old_entries.size();
            archive_io.y.reset(std::fopen(archive.c_str(), "r+b"));
            std::fseek(archive_io.y.get(), static_cast<long>(directory_offset), SEEK_SET);
            archive_io.tempzn = directory_offset;
            split_out.bytes_this_split = directory_offset;
            archtest::write_stored_entry("lost.bin", pattern(200000, 4));
            fatal_error(ziperr::READ, "was zipping lost.bin");
            return 0;
        });
        return grown.status == ziperr::READ ? 0 : 1;
    }

    auto result = archtest::run_archiver({"zip"}, [&] {
        if (scenario == "stored") {
            archtest::start_output(archive);
            write_items(tree(), false, expect);
        } else if (scenario == "descriptors") {
            archtest::start_output(archive);
            write_items(tree(), true, expect);
        } else if (scenario == "zip64") {
            settings.force_zip64 = 1;
            archtest::start_output(archive);
            std::vector<Item> items = tree();
            for (std::size_t i = 0; i < items.size(); i++) {
                archtest::write_stored_entry(items[i].name, items[i].data, i % 2 == 1);
                expect.add(items[i].name, items[i].data);
            }
        } else if (scenario == "utf8" || scenario == "unicode-path") {
            /* UTF-8 names with flag bit 11, or escaped stored names with
             * the UTF-8 name in a Unicode Path field. */
            settings.utf8_force = scenario == "utf8";
            using_utf8 = 0;
            archtest::start_output(archive);
            const Item names[] = {{"#U00fcn#U00efc#U00f6d#U00e9.txt", "\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt"},
                                  {"plain.txt", ""},
                                  {"d#U00e9j#U00e0/", "d\xc3\xa9j\xc3\xa0/"},
                                  {"d#U00e9j#U00e0/x.txt", "d\xc3\xa9j\xc3\xa0/x.txt"}};
            for (const Item &item : names) {
                const std::string &utf8 = item.data;
                bool is_dir = item.name.back() == '/';
                std::string data = is_dir ? "" : "content of " + item.name + "\n";
                archtest::write_stored_entry(item.name, data, false, utf8);
                /* Readers that know no Unicode Path field see the stored
                 * name; the third column is what the others see. */
                std::string shown = utf8.empty() ? item.name : utf8;
                if (scenario == "utf8") {
                    expect.add(shown, data);
                } else {
                    expect.add(item.name + "\t" + shown, data);
                }
            }
        } else if (scenario == "prefix") {
            settings.path_prefix = std::string("pre/fix-");
            archtest::start_output(archive);
            write_items(tree(), false, expect, "pre/fix-");
        } else if (scenario == "many") {
            archtest::start_output(archive);
            for (int i = 0; i < 65536; i++) {
                char name[32];
                std::snprintf(name, sizeof name, "e/%05d", i);
                std::string data = (i % 4096 == 0) ? std::string(name) + "\n" : "";
                archtest::write_stored_entry(name, data, true);
                expect.add(name, data);
            }
        } else if (scenario == "split") {
            archtest::start_output(archive, 65536);
            std::vector<Item> items = tree();
            items.push_back({"after/big.bin", pattern(200000, 2)});
            for (std::size_t i = 0; i < items.size(); i++) {
                archtest::write_stored_entry(items[i].name, items[i].data, i % 3 == 2);
                expect.add(items[i].name, items[i].data);
            }
        } else {
            std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
            return 16;
        }
        /* The archives that zvfs mounts as well carry no comment. */
        bool mountable = scenario == "stored" || scenario == "descriptors" ||
                         scenario == "unicode-path";
        archtest::write_directory(mountable ? "" : "comment of " + scenario);
        archtest::finish_output();
        return 0;
    });
    if (result.status != 0) {
        std::fputs(result.text.c_str(), stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCENARIO DIR\n", argv[0]);
        return 2;
    }
    return run_scenario(argv[1], argv[2]);
}
