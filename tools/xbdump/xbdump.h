/* xbdump's parts, shared by its files: the options, the driver as the host
 * sees it, texts, the table a read opens, and the outputs.
 *
 *   xbdump.cpp   the options and what each command does
 *   text.cpp     texts between the code pages in force and UTF-8
 *   header.cpp   the code page a table names, paths, dates, column names
 *   session.cpp  opening a table with its index, describing it, --info
 *   values.cpp   a delivered value as printed (csv, json, table, SQL)
 *   output.cpp   the read: records from the driver, formatted on worker
 *                threads, written in order; the output file or console */
#ifndef XBDUMP_XBDUMP_H
#define XBDUMP_XBDUMP_H

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host_records.h"
#include "text.h"

namespace xbdump {

typedef uint32_t Result;

/* The driver beside the program (header.cpp). */
std::string DefaultDriverPath();
const size_t kMsgSize = 256;

struct Options {
    std::vector<std::string> tables;  // tables or folders, as given
    std::string table;                // the one a read opens
    std::string driver;
    std::string format = "csv";
    bool json_array = false;
    std::vector<std::string> fields;
    bool describe = false;
    long long limit = -1;  // -1: no limit
    bool oem = false;
    bool memo_oem = false;
    std::string memo_format = "hex";
    bool about = false;
    bool info = false;
    bool deleted = false;  // deleted records too, with a _deleted column
    bool recno = false;    // a _recno column
    // Indexes.
    bool find_index = false;
    std::string index;
    std::string tag;
    bool show_indexes = false;
    std::string from, to, exclude_from, exclude_to;
    std::string lookup;
    bool lookup_given = false;
    bool trim = false;
    std::string output;      // records to this file instead of the standard output
    std::string codepages;   // Linux: the stand-in's OEM,ANSI pair
    bool stored_oem = true;  // the table's texts are OEM (its header names no Windows page)
    // Conversions.
    std::string sqlite;  // --sqlite OUT.db
    bool force = false;  // an existing output may be replaced
    bool exact = false;  // decimals as the stored digits
    // Whether the read goes through an index: a tag, a range or a lookup.
    bool Ranged() const { return !from.empty() || !to.empty() || !exclude_from.empty() || !exclude_to.empty(); }
    bool IndexRead() const { return !tag.empty() || Ranged() || lookup_given || !index.empty(); }
};

/* ---- messages --------------------------------------------------------------
 * Every line xbdump says on stderr goes through Say: "xbdump: " and the text,
 * written to a console as characters (Windows) and as UTF-8 elsewhere. */
void Say(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* ---- the driver, as the host sees it ---------------------------------------- */

class Driver {
public:
    bool Load(const std::string &path);
    ~Driver();
    FARPROC Export(const char *name) const { return GetProcAddress(module_, name); }

    template <typename... A>
    Result Call(const char *name, A... args) {
        typedef Result(WINAPI * Fn)(A...);
        FARPROC f = Export(name);
        if (!f) {
            snprintf(msg, sizeof msg, "the driver has no export %s", name);
            return 1;
        }
        msg[0] = '\0';
        return ((Fn)(void *)f)(args...);
    }

    char msg[kMsgSize] = "";

private:
    HMODULE module_ = nullptr;
};

/* Says the driver's message for a failure; returns 1. */
int Fail(Driver &d, const char *what);

/* ---- text ------------------------------------------------------------------ */

/* Texts between the pages in force and UTF-8: text.h (ToUtf8, AppendUtf8,
 * FromUtf8). */
bool SameName(const char *a, const char *b);

/* The code page a table's header names: its level 7 language driver name,
 * or the language driver byte. page 0: none named or unknown. */
struct NamedPage {
    unsigned page = 0;
    bool ansi = false;
    int byte = -1;       // header byte 29; -1 when the header cannot be read
    std::string name;    // a level 7 table's language driver name
    bool known = false;  // byte 29 is a language driver the table knows
};
NamedPage TablePage(const std::string &path);
/* Whether the table's texts are stored in OEM: not when its header names a
 * Windows page. */
bool StoredAsOem(const std::string &path);
/* The OEM,ANSI pair Windows pairs with a page; false for a page it has none
 * for. */
bool PairOf(unsigned page, bool ansi, unsigned *oem_page, unsigned *ansi_page);
/* Linux: with no --codepage and no XBDRV_CODEPAGES, the pair the table
 * names comes into force (said once); false with a message for a
 * --codepage the stand-in has no tables for. */
bool ChooseCodePages(const Options &o);
/* A note on stderr when the code page the table's header names is not the
 * page in force for its texts. */
void CodePageNote(const Options &o);
void PrintCodePage(const Options &o, FILE *out);

/* Why a path cannot be opened, in the system's words; empty when it can. */
std::string OpenFailure(const std::string &path);
bool IsFolder(const std::string &path);
long long FileSize(const std::string &path);
/* A path's file name (after its last '/' or '\\'); its folder, up to and
 * with that separator (empty without one); the file name up to its first
 * '.'; the path with everything from the file name's first '.' replaced by
 * ext, as the driver names a memo or index file (empty without '.'). */
std::string FileNameOf(const std::string &path);
std::string FolderOf(const std::string &path);
std::string StemOf(const std::string &path);
std::string Beside(const std::string &table, const std::string &ext);
/* The name a file has in its folder, found without regard to case (the
 * driver's names of memo and index files are the table's name with
 * another extension); the name as given when none is there. */
std::string ActualName(const std::string &folder, const std::string &name);

/* A host day number (Julian Day Number minus one) as YYYY-MM-DD, and back
 * (-1 for a text that is no date; the year, month and day read where
 * asked). */
std::string DayNumberText(int32_t n);
/* Its year, month and day; false for day numbers out of the calendar's range. */
bool DayNumberDate(int32_t n, int *year, int *month, int *day);
int32_t DayNumberOf(const std::string &text, int *year = nullptr, int *month = nullptr, int *day = nullptr);
const char *HostTypeName(uint16_t t);

/* ---- names ----------------------------------------------------------------- */

/* Unique column names: a name equal to an earlier one, compared without
 * regard to case, takes the first free suffix _2, _3, ... */
std::vector<std::string> UniqueNames(const std::vector<std::string> &names);

}  // namespace xbdump

#endif
