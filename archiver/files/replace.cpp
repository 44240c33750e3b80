/*
 * Defines replace, whose body passes one fixed message to error.
 */
#include "archiver/files/replace.h"
#include "archiver/driver/messages.h"
namespace archiver {
int replace(const char *, const char *) { error("not built yet"); }
}
