#include "archiver/format/header_writers.h"
#include "archiver/driver/messages.h"
namespace archiver {
int putlocal(archive_entry &, int) { error("not built yet"); }
int write_central_header(archive_entry &) { error("not built yet"); }
int write_data_descriptor(const archive_entry &) { error("not built yet"); }
int write_end_records(uint64_t, uint64_t, uint64_t, uint16_t, const char *) { error("not built yet"); }
int add_central_zip64_extra(archive_entry &) { error("not built yet"); }
byte_block merge_extra_fields(const unsigned char *, std::size_t, const unsigned char *, std::size_t) { error("not built yet"); }
byte_block merge_extra_fields(const byte_block &, const byte_block &) { error("not built yet"); }
bool put_extra_field(byte_block &, uint16_t, const unsigned char *, std::size_t) { error("not built yet"); }
const unsigned char *find_extra_field(const byte_block &, uint16_t, std::size_t *) { error("not built yet"); }
}
