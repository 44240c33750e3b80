#include "archiver/format/record_buffer.h"
#include "archiver/driver/messages.h"
namespace archiver {
void start_record_buffer(record_buffer &, const char *) { error("not built yet"); }
void append_ushort_to_mem(uint16_t, record_buffer &) { error("not built yet"); }
void append_ulong_to_mem(uint32_t, record_buffer &) { error("not built yet"); }
void append_int64_to_mem(uint64_t, record_buffer &) { error("not built yet"); }
void append_string_to_mem(const void *, std::size_t, record_buffer &) { error("not built yet"); }
}
