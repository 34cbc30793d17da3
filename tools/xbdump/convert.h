/* Converting tables into SQLite or PostgreSQL's SQL (convert.cpp). */
#ifndef XBDUMP_CONVERT_H
#define XBDUMP_CONVERT_H

#include "output.h"
#include "xbdump.h"

namespace xbdump {

/* --sqlite OUT.db or --format postgres over the tables and folders given;
 * 0, 1 (a table refused: said and skipped, the others converted) or 2. */
int Convert(Driver &d, const Options &o, Sink *sink);

}  // namespace xbdump

#endif
