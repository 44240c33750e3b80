/*
 * charsets.cpp --
 *
 *	Conversions between the local, wide, UTF-8, escaped and display forms
 *	of a name.
 */

#include "archiver/files/charsets.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace archiver {

namespace {

/* Display form: bytes 0x01 to 0x1F are shown as '^' and the byte plus
 * 0x40 (so 0x01 is ^A and 0x1F is ^_). */
constexpr unsigned char DISPLAY_LAST_CONTROL = 0x1F;
constexpr unsigned char DISPLAY_CARET_OFFSET = 0x40;

/* The largest character that escapes and UTF-8 copy as plain ASCII. */
constexpr uint32_t ASCII_LAST = 0x7F;

/* UTF-8 lead bytes: the bits of the length mark, and the range of values
 * that each number of bytes holds.  Following bytes are 10xxxxxx. */
constexpr unsigned char UTF8_FOLLOW_MARK = 0x80;
constexpr unsigned char UTF8_FOLLOW_MASK = 0xC0;
constexpr unsigned char UTF8_PAYLOAD_BITS = 6;
constexpr unsigned char UTF8_PAYLOAD_MASK = 0x3F;
constexpr unsigned char UTF8_LEAD_MARK[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr uint32_t UTF8_LIMIT[6] = {0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};

/* Runs a conversion; when memory runs out the run ends with code 4 and
 * the conversion's name. */
template <typename Work>
auto guarded(const char *routine, Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, routine);
    }
}

/*
 * The number of bytes of the UTF-8 sequence that begins with lead, and
 * the payload bits the lead byte carries; 0 for a byte that cannot begin
 * a sequence (a following byte, 0xFE, 0xFF).
 */
int utf8_sequence_length(unsigned char lead, uint32_t *payload)
{
    if (lead < 0x80) {
        *payload = lead;
        return 1;
    }
    for (int length = 2; length <= 6; length++) {
        unsigned char mark = UTF8_LEAD_MARK[length];
        unsigned char mask = static_cast<unsigned char>(0xFF << (7 - length));
        if ((lead & mask) == mark) {
            *payload = lead & static_cast<unsigned char>(~mask);
            return length;
        }
    }
    return 0;
}

/*
 * Decodes one UTF-8 sequence at text.  Returns the number of bytes it
 * takes and stores its value, or returns 0 when the sequence is invalid.
 */
int decode_utf8(const unsigned char *text, uint32_t *value)
{
    uint32_t payload = 0;
    int length = utf8_sequence_length(text[0], &payload);
    if (length == 0) {
        return 0;
    }
    for (int k = 1; k < length; k++) {
        if ((text[k] & UTF8_FOLLOW_MASK) != UTF8_FOLLOW_MARK) {
            return 0;   /* also stops at the NUL ending the text */
        }
        payload = (payload << UTF8_PAYLOAD_BITS) | (text[k] & UTF8_PAYLOAD_MASK);
    }
    *value = payload;
    return length;
}

/* The number of UTF-8 bytes of a non-negative value. */
int utf8_length(uint32_t value)
{
    int length = 1;
    while (length < 6 && value >= UTF8_LIMIT[length - 1]) {
        length++;
    }
    return length;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * local_to_display_string --
 *
 *	The display form of a local text.
 *
 * Results:
 *	The text with each byte 0x01-0x1F replaced by '^' and the byte plus
 *	0x40; none for none.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> local_to_display_string(const char *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    return guarded("local_to_display_string", [text] {
        std::string shown;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
            if (*p <= DISPLAY_LAST_CONTROL) {
                shown += '^';
                shown += static_cast<char>(*p + DISPLAY_CARET_OFFSET);
            } else {
                shown += static_cast<char>(*p);
            }
        }
        return std::optional<std::string>(std::move(shown));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * local_to_wide_string --
 *
 *	The wide form of a local text, by the locale's multibyte conversion.
 *
 * Results:
 *	The wide string; none when the text is not valid in the locale.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::wstring> local_to_wide_string(const char *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    std::size_t count = std::mbstowcs(nullptr, text, 0);
    if (count == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    return guarded("local_to_wide_string", [text, count] {
        std::wstring wide(count, L'\0');
        std::mbstowcs(wide.data(), text, count + 1);
        return std::optional<std::wstring>(std::move(wide));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * wide_char_to_escape_string --
 *
 *	The escape of one character: "#U" and its low two bytes when it has
 *	at most two significant bytes, else "#L" and its low three bytes;
 *	two lower-case hexadecimal digits per byte, most significant first.
 *
 *----------------------------------------------------------------------
 */
std::string wide_char_to_escape_string(wchar_t value)
{
    return guarded("wide_char_to_escape_string", [value] {
        uint32_t bits = static_cast<uint32_t>(value);
        char escape[sizeof "#L123456"];
        if (bits > 0xFFFF) {
            std::snprintf(escape, sizeof escape, "#L%02x%02x%02x", (bits >> 16) & 0xFF,
                          (bits >> 8) & 0xFF, bits & 0xFF);
        } else {
            std::snprintf(escape, sizeof escape, "#U%02x%02x", (bits >> 8) & 0xFF, bits & 0xFF);
        }
        return std::string(escape);
    });
}

/*
 *----------------------------------------------------------------------
 *
 * wide_to_escape_string --
 *
 *	The escaped form of a wide string: printable ASCII is copied, every
 *	other character (controls and 0x7F included) is escaped.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> wide_to_escape_string(const wchar_t *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    return guarded("wide_to_escape_string", [text] {
        std::string escaped;
        for (const wchar_t *p = text; *p; p++) {
            uint32_t bits = static_cast<uint32_t>(*p);
            if (bits <= ASCII_LAST && std::isprint(static_cast<int>(bits))) {
                escaped += static_cast<char>(bits);
            } else {
                escaped += wide_char_to_escape_string(*p);
            }
        }
        return std::optional<std::string>(std::move(escaped));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * wide_to_local_string --
 *
 *	The local form of a wide string.  A character with no local form is
 *	escaped; with -UN=escape every character that is not a single ASCII
 *	byte in the locale is escaped.
 *
 * Side effects:
 *	Resets the state of the locale's wide-to-multibyte conversion.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> wide_to_local_string(const wchar_t *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    return guarded("wide_to_local_string", [text] {
        std::string local;
        char bytes[MB_LEN_MAX];
        int reset = std::wctomb(nullptr, L'\0');
        (void)reset;
        for (const wchar_t *p = text; *p; p++) {
            int length = std::wctomb(bytes, *p);
            bool copy = length > 0;
            if (settings.unicode_escape_all) {
                copy = length == 1 && static_cast<unsigned char>(bytes[0]) <= ASCII_LAST;
            }
            if (copy) {
                local.append(bytes, static_cast<std::size_t>(length));
            } else {
                local += wide_char_to_escape_string(*p);
            }
        }
        return std::optional<std::string>(std::move(local));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * utf8_to_wide_string --
 *
 *	Decodes UTF-8 of 1 to 6 bytes per character.  Overlong forms and
 *	surrogates are taken as they decode; a sequence that decodes to 0
 *	ends the text.
 *
 * Results:
 *	The wide string; none when the text is not valid UTF-8.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::wstring> utf8_to_wide_string(const char *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t count = 0;
    for (std::size_t at = 0; bytes[at];) {
        uint32_t value = 0;
        int length = decode_utf8(bytes + at, &value);
        if (length == 0) {
            return std::nullopt;
        }
        if (value == 0) {
            break;
        }
        at += static_cast<std::size_t>(length);
        count++;
    }
    return guarded("utf8_to_wide_string", [bytes, count] {
        std::wstring wide;
        wide.reserve(count);
        std::size_t at = 0;
        for (std::size_t k = 0; k < count; k++) {
            uint32_t value = 0;
            at += static_cast<std::size_t>(decode_utf8(bytes + at, &value));
            wide += static_cast<wchar_t>(value);
        }
        return std::optional<std::wstring>(std::move(wide));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * wide_to_utf8_string --
 *
 *	Encodes a wide string in UTF-8, 1 to 6 bytes per character.
 *
 * Results:
 *	The UTF-8 text; none when a value is negative.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> wide_to_utf8_string(const wchar_t *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    std::size_t total = 0;
    for (const wchar_t *p = text; *p; p++) {
        if (static_cast<int32_t>(*p) < 0) {
            return std::nullopt;
        }
        total += static_cast<std::size_t>(utf8_length(static_cast<uint32_t>(*p)));
    }
    return guarded("wide_to_utf8_string", [text, total] {
        std::string utf8;
        utf8.reserve(total);
        for (const wchar_t *p = text; *p; p++) {
            uint32_t value = static_cast<uint32_t>(*p);
            int length = utf8_length(value);
            if (length == 1) {
                utf8 += static_cast<char>(value);
                continue;
            }
            int shift = UTF8_PAYLOAD_BITS * (length - 1);
            utf8 += static_cast<char>(UTF8_LEAD_MARK[length] | (value >> shift));
            while (shift > 0) {
                shift -= UTF8_PAYLOAD_BITS;
                utf8 += static_cast<char>(UTF8_FOLLOW_MARK | ((value >> shift) & UTF8_PAYLOAD_MASK));
            }
        }
        return std::optional<std::string>(std::move(utf8));
    });
}

/*
 *----------------------------------------------------------------------
 *
 * local_to_escape_string, local_to_utf8_string, utf8_to_escape_string,
 * utf8_to_local_string --
 *
 *	The two steps through the wide form; none when the first step
 *	gives none.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> local_to_escape_string(const char *text)
{
    std::optional<std::wstring> wide = local_to_wide_string(text);
    return wide ? wide_to_escape_string(wide->c_str()) : std::nullopt;
}

std::optional<std::string> local_to_utf8_string(const char *text)
{
    std::optional<std::wstring> wide = local_to_wide_string(text);
    return wide ? wide_to_utf8_string(wide->c_str()) : std::nullopt;
}

std::optional<std::string> utf8_to_escape_string(const char *text)
{
    std::optional<std::wstring> wide = utf8_to_wide_string(text);
    return wide ? wide_to_escape_string(wide->c_str()) : std::nullopt;
}

std::optional<std::string> utf8_to_local_string(const char *text)
{
    std::optional<std::wstring> wide = utf8_to_wide_string(text);
    return wide ? wide_to_local_string(wide->c_str()) : std::nullopt;
}

} // namespace archiver
