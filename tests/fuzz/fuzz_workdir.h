/*
 * fuzz_workdir.h --
 *
 *	The work folder of the archiver's fuzz targets: standard input is
 *	/dev/null (so every question meets the end of its input) and each
 *	input is written to input.zip in a private folder, with output.zip
 *	beside it.
 */

#ifndef KESTROVE_TESTS_FUZZ_FUZZ_WORKDIR_H
#define KESTROVE_TESTS_FUZZ_FUZZ_WORKDIR_H

#include "archiver/driver/run_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

struct FuzzWorkdir {
    std::string directory;
    std::string input_path;
    std::string output_path;

    /* Makes the folder on first use; name is the prefix of its name. */
    void setup(const char *name)
    {
        if (!directory.empty()) {
            return;
        }
        if (std::freopen("/dev/null", "r", stdin) == nullptr) {
            std::perror("/dev/null");
            std::abort();
        }
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        directory = templ;
        input_path = directory + "/input.zip";
        output_path = directory + "/output.zip";
    }

    /* Writes one fuzz input to input.zip; a failure is the harness's. */
    void write_input(const uint8_t *data, size_t size) const
    {
        FILE *f = std::fopen(input_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
            std::abort();
        }
    }

    /* One archiver run with the given command words. */
    static void run(const std::vector<std::string> &words)
    {
        std::vector<const char *> array;
        for (const std::string &word : words) {
            array.push_back(word.c_str());
        }
        array.push_back(nullptr);
        archiver::archiver_main(static_cast<int>(words.size()), array.data());
    }
};

#endif
