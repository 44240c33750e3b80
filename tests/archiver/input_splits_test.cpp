/*
 * input_splits_test.cpp --
 *
 *	Tests of the input parts: their names, the missing-part question with
 *	scripted answers, and the byte copy across parts (counted, and the
 *	salvage copy up to a data descriptor).
 */

#include "archiver/driver/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/driver/run_state.h"
#include "archiver/files/input_splits.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace archiver;

TEST(InputSplitName, NumberedPartsAndTheLastUnderTheArchiveName)
{
    std::vector<std::string> names;
    archtest::RunResult run = archtest::run_archiver({"zip"}, [&] {
        split_in.total_disks = 3;
        names.push_back(input_split_name("dir/arch.zip", 0));
        names.push_back(input_split_name("dir/arch.zip", 1));
        names.push_back(input_split_name("dir/arch.zip", 2));
        split_in.total_disks = 200;
        names.push_back(input_split_name("arch.zip", 99));
        names.push_back(input_split_name("arch.zip", 199));
        split_in.total_disks = 0;
        names.push_back(input_split_name("arch.zip", 99999));
        return 0;
    });
    EXPECT_EQ(run.status, 6) << run.text;
    EXPECT_EQ(names, (std::vector<std::string>{"dir/arch.z01", "dir/arch.z02", "dir/arch.zip",
                                               "arch.z100", "arch.zip"}));
    EXPECT_NE(run.text.find("More than 99999 splits needed"), std::string::npos) << run.text;
}

/* A child run that asks for part disk of in_path under fix and prints
 * the answer, in_path and total_disks after it. */
archtest::ChildRun ask_in_child(const std::string &in_path, int fix, unsigned long disk,
                                const std::string &answers, const std::string &directory = "")
{
    archtest::ChildSetup setup;
    setup.input = answers;
    setup.directory = directory;
    setup.body = [=] {
        settings.fix = fix;
        archive_io.in_path = in_path;
        split_in.total_disks = 3;
        split_in.current_in_disk = disk;
        int answer = prompt_split_read_path(disk);
        char line[512];
        std::snprintf(line, sizeof line, "A|%d|%s|%lu|%d", answer, archive_io.in_path.c_str(),
                      split_in.total_disks, split_in.skip_this_disk);
        print_info_line(line, "");
        return 0;
    };
    return archtest::run_in_child({"zip"}, setup);
}

TEST(MissingPartQuestion, AnswersTable)
{
    archtest::TempDir scratch;
    scratch.write("here/arch.z02", "part");
    scratch.write("here/arch.zip", "last");
    const std::string far = scratch.path() + "/far/arch.zip";
    const std::string near = scratch.path() + "/here/arch.zip";
    struct Case {
        const char *label;
        int fix;
        std::string answers;
        std::string directory;
        std::string result;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"quit", 0, "Q\n", "", "A|9|" + far + "|3|0", {}},
        {"end of input", 0, "", "", "A|9|" + far + "|3|0", {}},
        {"s is no choice without repair: a path in the current directory", 0, "s\n", "",
         "A|9|arch.zip|3|0", {"Could not find or open", "  arch.z02"}},
        {"skip under -F", 1, "s\n", "", "A|3|" + far + "|3|2", {"    s      (skip this split)"}},
        {"a directory with a slash, then ENTER", 0,
         scratch.path() + "/here/\n\n", "", "A|0|" + scratch.path() + "/here/arch.zip|3|0",
         {"Found:  " + scratch.path() + "/here/arch.z02",
          " or ENTER  (continue with this split): ",
          "Found:  " + scratch.path() + "/here/arch.z02"}},
        {"c and . look in the current directory", 0, "c\n.\n\n", scratch.path() + "/here",
         "A|0|arch.zip|3|0",
         {"Enter path where this split is (ENTER = same dir, . = current dir)",
          "Found:  arch.z02"}},
        {"c and ENTER look in the part's own directory again", 0, "c\n\nq\n", "",
         "A|9|" + far + "|3|0", {"Could not find or open", "  " + scratch.path() + "/far/arch.z02"}},
        {"z under -FF: the part is the last one", 2, "z\n\n", "", "A|0|" + near + "|2|0",
         {"    z      (look for .zip split - the last split)", "Found:  " + near,
          " or ENTER  (continue with this split): ", "Found:  " + near}},
        {"e under -FF ends the archive", 2, "e\n", "", "A|2|" + far + "|3|0", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string &in_path = c.fix == 2 && c.answers[0] == 'z' ? near : far;
        archtest::ChildRun run = ask_in_child(in_path, c.fix, 1, c.answers, c.directory);
        EXPECT_EQ(run.status, 0) << run.text;
        std::vector<std::string> want = c.lines;
        want.push_back(c.result);
        std::size_t at = 0;
        for (const std::string &line : want) {
            std::size_t found = run.text.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << run.text;
            if (found != std::string::npos) {
                at = found + line.size();
            }
        }
        std::string part = in_path.substr(0, in_path.size() - 3) + "z02";
        EXPECT_EQ(run.text.rfind("\n\nCould not find:\n  " + part + "\n\nHit c", 0), 0u)
            << run.text;
    }
}

} // namespace
