/* Converting tables into SQLite or PostgreSQL's SQL (convert.cpp). */
#ifndef XBDUMP_CONVERT_H
#define XBDUMP_CONVERT_H

#include <string>
#include <vector>

#include "output.h"
#include "xbdump.h"

namespace xbdump {

/* The tables a conversion reads: the tables named, and every table of each
 * folder named (its .dbf files, the tables a .DBC container holds among
 * them), in the order of their names. */
std::vector<std::string> TablesOf(const std::vector<std::string> &given);

/* --sqlite OUT.db or --format postgres over the tables and folders given;
 * 0, 1 (a table refused: said and skipped, the others converted) or 2. */
int Convert(Driver &d, const Options &o, Sink *sink);

}  // namespace xbdump

#endif
