/*
 * progress.cpp --
 *
 *	The progress prefix and the number formatting.
 */

#include "archiver/base/progress.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstring>

namespace archiver {

ProgressClocks progress_clocks;

namespace {

/* Microseconds in a hundredth of a second, and a second's hundredths. */
constexpr uint64_t MICROSECONDS_PER_HUNDREDTH = 10000;
constexpr uint64_t HUNDREDTHS_PER_SECOND = 100;

/* The estimate is shown only after this many hundredths have passed. */
constexpr uint64_t ESTIMATE_MIN_HUNDREDTHS = 8;

/* Above this many hours or minutes the estimate shows whole units. */
constexpr int WHOLE_UNITS_ABOVE = 10;

/* Short forms step by 1,024 and keep at most four characters before the
 * unit letter: up to 10,239 a value is shown as is or with one decimal. */
constexpr uint64_t SIZE_STEP = 1024;
constexpr uint64_t SIZE_SHOWN_PLAIN_MAX = 10239;
constexpr uint64_t SIZE_WHOLE_DIGITS_MAX = 999;
constexpr char SIZE_UNITS[] = {'K', 'M', 'G', 'T'};

/* A ring of four text slots of 24 bytes, and the format it prints with. */
constexpr int RING_SLOTS = 4;
constexpr std::size_t RING_SLOT_SIZE = 24;
constexpr std::size_t RING_FORMAT_SIZE = 16;

struct NumberRing {
    char slots[RING_SLOTS][RING_SLOT_SIZE];
    char format[RING_FORMAT_SIZE];
    int index = 0;
};
NumberRing unsigned_ring;
NumberRing signed_ring;

/* Writes a piece of the prefix to the message stream when noisy and to the
 * log when logall, and marks the line open on each. */
void prefix_piece(const char *format, ...) __attribute__((format(printf, 1, 2)));
void prefix_piece(const char *format, ...)
{
    char piece[ERRBUF_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (streams.noisy && streams.mesg != nullptr) {
        std::fputs(piece, streams.mesg);
        streams.mesg_line_started = 1;
    }
    if (streams.logall && streams.logfile) {
        std::fputs(piece, streams.logfile.get());
        streams.logfile_line_started = 1;
    }
}

void flush_prefix()
{
    if (streams.noisy && streams.mesg != nullptr) {
        std::fflush(streams.mesg);
    }
    if (streams.logall && streams.logfile) {
        std::fflush(streams.logfile.get());
    }
}

/* Bytes per second so far, at least 1. */
uint64_t zip_rate(uint64_t hundredths)
{
    uint64_t rate = progress.bytes_so_far * HUNDREDTHS_PER_SECOND / hundredths;
    return rate == 0 ? 1 : rate;
}

/* Composes the "time to go" estimate in errbuf. */
void compose_estimate(uint64_t remaining, uint64_t hundredths)
{
    uint64_t seconds_to_go = remaining / zip_rate(hundredths);
    int sec = static_cast<int>(seconds_to_go % 60);
    uint64_t minutes = seconds_to_go / 60;
    int min = static_cast<int>(minutes % 60);
    int32_t hours = static_cast<int32_t>(minutes / 60);
    if (hours > WHOLE_UNITS_ABOVE) {
        errbuf_printf("<%3dh to go>", hours);
    } else if (hours >= 1) {
        errbuf_printf("<%3.1fh to go>", static_cast<float>(hours) + static_cast<float>(min) / 60.0f);
    } else if (min > WHOLE_UNITS_ABOVE) {
        errbuf_printf("<%3dm to go>", min);
    } else if (min >= 1) {
        errbuf_printf("<%3.1fm to go>", static_cast<float>(min) + static_cast<float>(sec) / 60.0f);
    } else {
        errbuf_printf("<%3ds to go>", sec);
    }
}

const char *format_in_ring(NumberRing &ring, const char *prefix, const char *conversion,
                           const char *default_conversion, ...)
{
    std::snprintf(ring.format, sizeof ring.format, "%%%sll%s", prefix ? prefix : "",
                  conversion ? conversion : default_conversion);
    ring.index = (ring.index + 1) % RING_SLOTS;
    char *slot = ring.slots[ring.index];
    va_list ap;
    va_start(ap, default_conversion);
    std::vsnprintf(slot, RING_SLOT_SIZE, ring.format, ap);
    va_end(ap);
    return slot;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * show_progress_prefix --
 *
 *	Writes the progress prefix of the display options in force for the
 *	entry about to be reported.
 *
 * Side effects:
 *	Ends an open line first (a line of archive-wide dots stays open);
 *	marks the line open where a piece was written; the first prefix that
 *	reads the clock sets start_zip_time.
 *
 *----------------------------------------------------------------------
 */
void show_progress_prefix()
{
    ProgressState &p = progress;
    if (streams.mesg_line_started && !p.display_globaldots) {
        if (streams.noisy && streams.mesg != nullptr) {
            std::fputc('\n', streams.mesg);
        }
        streams.mesg_line_started = 0;
    }
    if (streams.logfile_line_started && streams.logfile) {
        std::fputc('\n', streams.logfile.get());
        streams.logfile_line_started = 0;
    }

    if (p.display_volume) {
        prefix_piece("%lu>%lu: ", split_in.current_in_disk + 1, split_out.current_disk + 1);
    }
    if (p.display_counts) {
        prefix_piece("%3ld/%3ld ", static_cast<long>(p.files_so_far),
                     static_cast<long>(p.files_total - p.files_so_far));
    }
    if (p.display_bytes) {
        char done[SIZE_SUFFIX_BUFFER];
        char other[SIZE_SUFFIX_BUFFER];
        format_size_suffix(p.bytes_so_far, done);
        prefix_piece("[%4s", done);
        if (p.bytes_total < p.bytes_so_far) {
            format_size_suffix(p.bytes_so_far - p.bytes_total, other);
            prefix_piece("-%4s] ", other);
        } else {
            format_size_suffix(p.bytes_total - p.bytes_so_far, other);
            prefix_piece("/%4s] ", other);
        }
    }
    if (p.display_time || p.display_est_to_go || p.display_zip_rate) {
        p.clocktime = progress_clocks.calendar ? progress_clocks.calendar() : std::time(nullptr);
    }
    if (p.display_time) {
        struct tm local {};
        if (localtime_r(&p.clocktime, &local) != nullptr) {
            errbuf_printf("%02d/%02d:%02d:%02d", local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
            prefix_piece("%s ", errbuf);
        }
    }
    if (p.display_est_to_go || p.display_zip_rate) {
        /* More done than planned (files that grew): nothing is left. */
        uint64_t remaining = p.bytes_total > p.bytes_so_far ? p.bytes_total - p.bytes_so_far : 0;
        p.current_time = progress_clocks.microseconds();
        if (p.start_zip_time == 0) {
            p.start_zip_time = p.current_time;
        }
        uint64_t hundredths = (p.current_time - p.start_zip_time) / MICROSECONDS_PER_HUNDREDTH;
        if (p.display_est_to_go && hundredths > ESTIMATE_MIN_HUNDREDTHS) {
            compose_estimate(remaining, hundredths);
            prefix_piece("%s ", errbuf);
        }
        if (p.display_zip_rate && hundredths >= 1) {
            char rate[SIZE_SUFFIX_BUFFER];
            format_size_suffix(zip_rate(hundredths), rate);
            errbuf_printf("{%4sB/s}", rate);
            prefix_piece("%s ", errbuf);
        }
    }
    flush_prefix();
}

/*
 *----------------------------------------------------------------------
 *
 * show_blank_progress_prefix --
 *
 *	Writes the volume column as show_progress_prefix does and the count
 *	and byte columns blank; time, estimate and rate are not shown.
 *
 *----------------------------------------------------------------------
 */
void show_blank_progress_prefix()
{
    ProgressState &p = progress;
    if (p.display_volume) {
        prefix_piece("%lu>%lu: ", split_in.current_in_disk + 1, split_out.current_disk + 1);
    }
    if (p.display_counts) {
        prefix_piece("%s", "   /    ");
    }
    if (p.display_bytes) {
        prefix_piece("%s", "     /      ");
    }
    flush_prefix();
}

/*
 *----------------------------------------------------------------------
 *
 * microsecond_clock --
 *
 *	Results: the time of day in microseconds since the epoch.
 *
 *----------------------------------------------------------------------
 */
uint64_t microsecond_clock()
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

/*
 *----------------------------------------------------------------------
 *
 * format_size_suffix --
 *
 *	Writes the short form of value: up to 999 in plain digits, then one
 *	decimal or whole digits with the unit letter K, M, G or T ("?" beyond
 *	T).  Values are truncated, never rounded.
 *
 * Results:
 *	The length of the text (at most 5).
 *
 *----------------------------------------------------------------------
 */
int format_size_suffix(uint64_t value, char *buffer)
{
    int unit = 0;
    while (value > SIZE_SHOWN_PLAIN_MAX) {
        value /= SIZE_STEP;
        unit++;
    }
    int length;
    if (value > SIZE_WHOLE_DIGITS_MAX) {
        unit++;
        unsigned tenths = static_cast<unsigned>(value * 10 / SIZE_STEP);
        buffer[0] = static_cast<char>('0' + tenths / 10);
        buffer[1] = '.';
        buffer[2] = static_cast<char>('0' + tenths % 10);
        length = 3;
    } else {
        length = std::snprintf(buffer, SIZE_SUFFIX_BUFFER, "%u", static_cast<unsigned>(value));
    }
    if (unit > 0) {
        int units = static_cast<int>(sizeof SIZE_UNITS);
        buffer[length++] = unit <= units ? SIZE_UNITS[unit - 1] : '?';
    }
    buffer[length] = '\0';
    return length;
}

void print_size_suffix(FILE *stream, uint64_t value)
{
    char text[SIZE_SUFFIX_BUFFER];
    format_size_suffix(value, text);
    std::fputs(text, stream);
}

/*
 *----------------------------------------------------------------------
 *
 * format_u64, format_s64 --
 *
 *	Print a 64-bit number with "%" + prefix + "ll" + conversion into the
 *	next slot of the function's ring.
 *
 * Results:
 *	The slot; it is reused by the fourth following call.
 *
 *----------------------------------------------------------------------
 */
const char *format_u64(uint64_t value, const char *prefix, const char *conversion)
{
    return format_in_ring(unsigned_ring, prefix, conversion, "u",
                          static_cast<unsigned long long>(value));
}

const char *format_s64(int64_t value, const char *prefix, const char *conversion)
{
    return format_in_ring(signed_ring, prefix, conversion, "d", static_cast<long long>(value));
}

} // namespace archiver
