/* A table as the host opens it: the context, its field and index
 * descriptions, the index chosen, the memo file, and the host's record
 * buffer laid out for the fields a read prints. */
#ifndef XBDUMP_SESSION_H
#define XBDUMP_SESSION_H

#include <string>
#include <vector>

#include "xbdump.h"

namespace xbdump {

/* The memo file beside an open table, as the context holds it (host
 * interface offsets 12 and 16). */
struct MemoFile {
    bool needed = false;     // the table has memo fields
    bool usable = false;     // the driver holds a memo file it can read
    std::string looked_for;  // the file the table's kind names (table.dbt, table.fpt)
    std::string found;       // the one of them that is there, if any
    std::string attached;    // the file the driver reads, when usable
};

struct Session {
    Driver &d;
    const Options &o;
    uintptr_t context = 0;
    HostFileRecord *info = nullptr;
    HostIndexRecord *indexes = nullptr;
    int chosen_index = -1;
    MemoFile memo;
    std::string index_file;    // the index attached, when xbdump chose it among the files named like the table
    std::string open_warning;  // the driver's warning at the open (result 1), other than the memo file's

    Session(Driver &driver, const Options &options) : d(driver), o(options) {}
    ~Session() { Close(); }
    void Close();

    /* Opens the table, with the index the options name; 0 or an exit
     * status. quiet_memo: the missing memo file is left unsaid. */
    int Open(bool quiet_memo = false);
    /* The index description (fetched once); 0 or an exit status. */
    int FetchIndexes();
    /* Reopens the table with the chosen index entry, as a host does after
     * showing its user the list: by tag name, or the only entry. */
    int ChooseIndex();
    int PrintIndexes(FILE *out);
    /* The file names an index named like the table could have, in the
     * order the driver tries them. */
    std::vector<std::string> IndexCandidates() const;
    std::string Directory() const;

private:
    int OpenWith(const std::string &index, bool find_index, bool quiet_memo);
    int Reopen(int entry);
    void NoteMemoFile(bool quiet);
};

/* The fields to print, in the order asked for; false (with a message) when
 * one is missing. */
bool ChooseFields(const Options &o, const HostFileRecord &info, std::vector<int> *chosen);
void Describe(const Options &o, const HostFileRecord &info, FILE *out);
/* --info: what the table's header and the driver say of each table. */
class Sink;
int PrintInfo(Driver &d, const Options &o, const std::vector<std::string> &tables, Sink *sink);

}  // namespace xbdump

#endif
