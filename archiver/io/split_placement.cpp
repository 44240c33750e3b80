/*
 * split_placement.cpp --
 *
 *	The parts of a split archive put under their names (see
 *	split_placement.h).  Each part is one record (PartPlacement) that
 *	every step reads and writes; each step is one function.
 */

#include "archiver/io/split_placement.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/archive_mode.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/replace.h"
#include "archiver/syscalls/file_calls.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace archiver {

namespace {

/* What a failed placement was doing: a numbered part, the last one. */
const char REPLACING_SPLIT[] = "was replacing split file";
const char REPLACING_ARCHIVE[] = "was replacing the original zip file";

/* One part of a split archive on its way to its name. */
struct PartPlacement {
    std::string temp_path;          /* where the part was written */
    std::string name;               /* the name it takes */
    PlacedFile placed;              /* how it takes it */
    RunFileNote pending = nullptr;  /* its note while it waits for its
                                     * write in place */
    bool given_back = false;        /* a rename taken back after a failure */
};

/* The first failure of a step: its code, errno and part. */
struct StepFailure {
    int status = ziperr::OK;
    int system_error = 0;
    std::size_t part = 0;

    bool failed() const { return status != ziperr::OK; }
};

/* What the run was doing when part failed. */
const char *failure_text(const std::vector<PartPlacement> &parts, std::size_t part)
{
    return part + 1 == parts.size() ? REPLACING_ARCHIVE : REPLACING_SPLIT;
}

/* Ends the run for a failed step, after an interrupt that waited for it
 * (which then ends it with code 9). */
[[noreturn]] void end_placement(const std::vector<PartPlacement> &parts,
                                const StepFailure &failure)
{
    check_for_abort();
    errno = failure.system_error;
    fatal_error(failure.status, failure_text(parts, failure.part));
}

/* The parts in the order they take their names, the last one last. */
std::vector<PartPlacement> gather_parts()
{
    std::vector<PartPlacement> parts;
    std::vector<FinishedPart> finished = std::move(split_out.finished_parts);
    split_out.finished_parts.clear();
    parts.reserve(finished.size() + 1);
    for (FinishedPart &part : finished) {
        parts.emplace_back();
        parts.back().temp_path = std::move(part.temp_path);
        parts.back().name = std::move(part.name);
    }
    parts.emplace_back();
    parts.back().temp_path = archive_io.tempzip;
    parts.back().name = archive_io.out_path;
    return parts;
}

/*
 *----------------------------------------------------------------------
 *
 * keep_parts_where_written --
 *
 *	After a copy beside a name that failed: every finished part is kept
 *	where it was written, so that the fatal path removes only the copies
 *	and the folder of the names is left as it was.
 *
 * Side effects:
 *	Each part taken off the run's books and named in the warning "new
 *	zip file left as: ".
 *
 *----------------------------------------------------------------------
 */
void keep_parts_where_written(const std::vector<PartPlacement> &parts)
{
    AbortDeferral hold_interrupts;
    for (const PartPlacement &part : parts) {
        keep_finished_file(part.temp_path);
        print_file_left(NEW_ZIP_LEFT_AS, part.temp_path.c_str());
    }
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_parts --
 *
 *	The first step, part by part: the name's links followed
 *	(prepare_placement), the part copied beside its name when it lies on
 *	another file system (copy_next_to_target), a name with other hard
 *	links opened with its new size reserved (prepare_in_place) and noted
 *	for the crash handler, not yet in force.  Nothing changes under a
 *	name.
 *
 * Side effects:
 *	A copy that fails (a full disk) keeps each part where it was written,
 *	named in the warning "new zip file left as: ", and ends the run; the
 *	fatal path removes the copies.  Any other failure ends the run, whose
 *	fatal path removes every new part.  An interrupt may end the run
 *	between two parts, which removes every part and copy.
 *
 *----------------------------------------------------------------------
 */
void prepare_parts(std::vector<PartPlacement> &parts)
{
    FolderDevices devices;
    for (std::size_t i = 0; i < parts.size(); i++) {
        check_for_abort();
        PartPlacement &part = parts[i];
        int status = prepare_placement(part.name.c_str(), part.temp_path.c_str(), part.placed);
        if (status == ziperr::OK) {
            status = copy_next_to_target(part.placed, &devices);
            if (status != ziperr::OK) {
                const int system_error = errno;
                keep_parts_where_written(parts);
                errno = system_error;
                fatal_error(status, failure_text(parts, i));
            }
        }
        /* -o: the last part, which takes the archive's name, gets its
         * time before anything changes. */
        if (status == ziperr::OK && i + 1 == parts.size() && !part.placed.in_place) {
            status = give_archive_time(part.placed.src);
        }
        if (status == ziperr::OK && part.placed.in_place) {
            /* From the first rename on only the writing itself can fail,
             * and then the part takes its name by a rename, so that the
             * set stays whole. */
            status = prepare_in_place(part.placed);
            part.placed.move_when_untouched = true;
            if (status == ziperr::OK) {
                part.pending = prepare_run_file(part.placed.src.c_str(),
                                                run_file_kind::PENDING_IN_PLACE,
                                                part.placed.target.c_str());
            }
        }
        if (status != ziperr::OK) {
            fatal_error(status, failure_text(parts, i));
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * keep_parts_after_failed_rename --
 *
 *	A part could not take its name and the names taken were given back:
 *	every new part is kept, wherever it now lies.
 *
 * Side effects:
 *	The run's files are forgotten (nothing removes a new part any
 *	more); each new part not under its name is named in the warning
 *	"new zip file left as: ", and the files copies were made from are
 *	removed.  A part whose name could not be given back stays the new
 *	one there, and its placement is finished.
 *
 *----------------------------------------------------------------------
 */
void keep_parts_after_failed_rename(std::vector<PartPlacement> &parts)
{
    forget_run_files();
    forget_temporary_archive();
    for (PartPlacement &part : parts) {
        const PlacedFile &placed = part.placed;
        if (placed.renamed && !part.given_back) {
            finish_placement(placed);
            continue;
        }
        print_file_left(NEW_ZIP_LEFT_AS, placed.src.c_str());
        if (!placed.written.empty()) {
            remove_left_file(placed.written, TEMPORARY_ZIP_LEFT_AS);
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * rename_parts --
 *
 *	The second step: the parts whose names hold no file with other hard
 *	links take them by renames, the last part last, with interrupts
 *	deferred and the crash signals held once across all of them.
 *	System calls and bookkeeping only until the last rename.
 *
 * Side effects:
 *	Renamed parts are no run files any more; what lies under their
 *	temporary names is an old part swapped out, which a crash removes
 *	as finish_placement does; the parts waiting for their writes in
 *	place are put in force, so that a crash gives them their names.
 *	tempzip is cleared.  A part that cannot take its name: the names
 *	taken are given back, every new part is kept and named, and the run
 *	ends.
 *
 *----------------------------------------------------------------------
 */
void rename_parts(std::vector<PartPlacement> &parts)
{
    StepFailure failure;
    {
        AbortDeferral hold_interrupts;
        {
            CrashSignalsHeld hold_crashes;
            for (std::size_t i = 0; i < parts.size(); i++) {
                PlacedFile &placed = parts[i].placed;
                if (placed.in_place) {
                    continue;
                }
                if (rename_into_place(placed) != 0) {
                    failure = StepFailure{ziperr::CREAT, errno, i};
                    break;
                }
            }
            if (failure.failed()) {
                for (std::size_t i = failure.part; i-- > 0;) {
                    if (parts[i].placed.renamed) {
                        parts[i].given_back = take_back(parts[i].placed) == 0;
                    }
                }
            } else {
                for (PartPlacement &part : parts) {
                    if (part.placed.renamed && !part.placed.swapped) {
                        forget_run_file(part.placed.src.c_str());
                    }
                    if (part.pending != nullptr) {
                        forget_run_file(part.placed.src.c_str());
                        activate_run_file(part.pending);
                    }
                }
                forget_temporary_archive();
            }
        }
        archive_io.tempzip.clear();
        if (failure.failed()) {
            keep_parts_after_failed_rename(parts);
        }
    }
    if (failure.failed()) {
        end_placement(parts, failure);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * write_parts_in_place --
 *
 *	The third step, once every other part has its name: the names with
 *	other hard links are written over in place, one after the other.
 *	One that fails does not stop the others: each name is to hold its
 *	new part.
 *
 * Results:
 *	The first failure, if any.
 *
 * Side effects:
 *	A write that fails gives its part the name by a rename instead (see
 *	write_into_place); a part that cannot take it either is kept and
 *	named in the warning "new zip file left as: ".
 *
 *----------------------------------------------------------------------
 */
StepFailure write_parts_in_place(std::vector<PartPlacement> &parts)
{
    StepFailure failure;
    AbortDeferral hold_interrupts;
    for (std::size_t i = 0; i < parts.size(); i++) {
        PlacedFile &placed = parts[i].placed;
        if (!placed.in_place) {
            continue;
        }
        int status = write_into_place(placed);
        if (status == ziperr::OK) {
            if (i + 1 == parts.size()) {
                give_archive_time_in_place(placed.target);
            }
            continue;
        }
        if (!failure.failed()) {
            failure = StepFailure{status, errno, i};
        }
        if (!placed.moved_after_failure) {
            keep_finished_file(placed.src);
            print_file_left(NEW_ZIP_LEFT_AS, placed.src.c_str());
        }
    }
    return failure;
}

/*
 *----------------------------------------------------------------------
 *
 * place_paused --
 *
 *	Pause mode: puts a finished part under its name at once, copied
 *	beside it first when it lies on another file system (the medium).
 *	A numbered part becomes, under its name, a file of the run that a
 *	failure removes; the last part completes the set, and every part is
 *	then kept.  The rename and that bookkeeping are one step for the
 *	crash handler.
 *
 * Side effects:
 *	A part that cannot take its name is kept under its temporary name
 *	(or its copy) and named in the warning "new zip file left as: ", and
 *	the run ends with the failure's code and "was replacing split file";
 *	the fatal path then removes the parts already named.  For the last
 *	part ("was replacing the original zip file") the numbered parts are
 *	kept instead, each named in the warning "split left as: ": a whole
 *	set but for the last part's name (or, when a write in place of the
 *	last part failed and the part took its name by a rename, a whole
 *	set whose run failed).
 *
 *----------------------------------------------------------------------
 */
void place_paused(const std::string &temp_path, const std::string &part_name, bool last)
{
    const char *text = last ? REPLACING_ARCHIVE : REPLACING_SPLIT;
    /* Copied: the caller's may be tempzip, which a failure clears. */
    const std::string temp = temp_path;
    PlacedFile placed;
    int status = prepare_placement(part_name.c_str(), temp.c_str(), placed);
    if (status == ziperr::OK) {
        status = copy_next_to_target(placed);
    }
    if (status == ziperr::OK && last && !placed.in_place) {
        status = give_archive_time(placed.src);
    }
    int system_error = errno;
    RunFileNote named = nullptr;
    if (status == ziperr::OK && !last) {
        named = prepare_run_file(placed.target.c_str(), run_file_kind::NAMED_PART);
    }
    /* The bookkeeping of a part that holds its name, in the same step as
     * the move for the crash handler. */
    auto note_under_name = [&] {
        if (!last) {
            activate_run_file(named);
        } else if (status == ziperr::OK) {
            /* The set is whole: every part is kept from here on. */
            disown_run_files();
            forget_temporary_archive();
        } else {
            forget_temporary_archive();
        }
    };
    {
        AbortDeferral hold_interrupts;
        if (status == ziperr::OK && placed.in_place) {
            status = write_into_place(placed);
            system_error = errno;
            if (status == ziperr::OK || placed.moved_after_failure) {
                CrashSignalsHeld hold_crashes;
                note_under_name();
            }
            if (status == ziperr::OK && last) {
                give_archive_time_in_place(placed.target);
            }
        } else if (status == ziperr::OK) {
            CrashSignalsHeld hold_crashes;
            if (rename_into_place(placed) == 0) {
                if (!last) {
                    forget_run_file(placed.src.c_str());
                }
                note_under_name();
            } else {
                status = ziperr::CREAT;
                system_error = errno;
            }
        }
        if (status == ziperr::OK) {
            finish_placement(placed);
            if (!last) {
                set_output_file_type(part_name.c_str());
            }
        } else {
            if (!placed.moved_after_failure) {
                keep_finished_file(placed.src);
                print_file_left(NEW_ZIP_LEFT_AS, placed.src.c_str());
            }
            if (last) {
                keep_named_parts(print_file_left);
            }
        }
    }
    if (status != ziperr::OK) {
        check_for_abort();
        errno = system_error;
        fatal_error(status, text);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * put_split_archive_in_place --
 *
 *	Puts a finished split archive in place: the numbered parts waiting
 *	in split_out.finished_parts and the last part, the run's temporary
 *	archive, which takes out_path, in the four steps of
 *	split_placement.h.  In pause mode the numbered parts have their
 *	names already; only the last part is put in place.
 *
 * Side effects:
 *	See split_placement.h.  From the renames on the parts are kept
 *	whatever happens; old parts swapped out are removed, each that
 *	cannot be removed named in a warning.
 *
 *----------------------------------------------------------------------
 */
void put_split_archive_in_place()
{
    end_run_if_output_failed("write error on zip file");
    if (split_out.split_method == 2) {
        place_paused(archive_io.tempzip, archive_io.out_path, true);
        archive_io.tempzip.clear();
        forget_run_files();
        return;
    }
    std::vector<PartPlacement> parts = gather_parts();
    prepare_parts(parts);
    rename_parts(parts);
    const StepFailure failure = write_parts_in_place(parts);
    {
        /* Still the replacement: an interrupt waits for its end. */
        AbortDeferral hold_interrupts;
        for (std::size_t i = 0; i < parts.size(); i++) {
            finish_placement(parts[i].placed);
            if (i + 1 < parts.size()) {
                set_output_file_type(parts[i].name.c_str());
            }
        }
    }
    if (failure.failed()) {
        end_placement(parts, failure);
    }
}

void place_paused_part(const std::string &temp_path, const std::string &part_name)
{
    place_paused(temp_path, part_name, false);
}

} // namespace archiver
