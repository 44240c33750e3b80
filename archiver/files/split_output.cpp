#include "archiver/files/split_output.h"
#include "archiver/driver/messages.h"
namespace archiver {
std::size_t write_split_aware(const void *, std::size_t, std::size_t, int) { error("not built yet"); }
std::size_t write_raw_split_aware(const void *, std::size_t) { error("not built yet"); }
int close_current_split(unsigned long, unique_file, const std::string &) { error("not built yet"); }
int finish_held_split() { error("not built yet"); }
FILE *local_header_stream() { error("not built yet"); }
int finalize_split_file(const std::string &, const std::string &) { error("not built yet"); }
int set_output_file_type(const char *) { return 0; }
std::string output_split_name(const std::string &, unsigned long) { error("not built yet"); }
int prompt_split_write_path(unsigned long) { error("not built yet"); }
void open_temporary_part() { error("not built yet"); }
std::string temporary_directory() { error("not built yet"); }
}
