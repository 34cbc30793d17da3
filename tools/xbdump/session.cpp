/* A table as the host opens it: the open with its index, the index chosen
 * from the description, the memo file, the field descriptions, --info. */
#include "session.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "output.h"
#include "values.h"

namespace xbdump {

// LoadLibraryA takes the path as narrow text in the process's ANSI code page. On failure module_
// stays null, which is what the destructor tests before it frees anything.
bool Driver::Load(const std::string &path) {
    module_ = LoadLibraryA(path.c_str());
    return module_ != nullptr;
}

// Sessions close their handles through this object, so they must be closed before the driver is
// destroyed.
Driver::~Driver() {
    if (module_) FreeLibrary(module_);
}

// Prefers the text the last call left in d.msg, so it must run before another call that is given
// the same buffer. It always returns 1, which callers hand on as the exit status; files or choices
// that cannot be used mostly return 2 instead.
int Fail(Driver &d, const char *what) {
    Say("%s: %s", what, d.msg[0] ? ToUtf8(d.msg, false).c_str() : "the driver reported a failure");
    return 1;
}

namespace {

/* The context's memo kind and handle (host interface offsets 12 and 16). */
void ContextMemo(uintptr_t context, uint32_t *kind, int32_t *handle) {
    // The context value is itself an address, so it must come from a successful open: the option
    // bits put there before an open are not one. memcpy makes no demand on the alignment of the
    // two fields.
    const uint8_t *c = (const uint8_t *)context;
    memcpy(kind, c + 12, 4);
    memcpy(handle, c + 16, 4);
}

// Negative both when the file cannot be opened and when it is empty, since fgetc then gives EOF.
// FoxProKind answers false to either, so the caller falls back to .dbt.
int VersionByte(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    int c = fgetc(f);
    fclose(f);
    return c;
}

bool FoxProKind(int version) {
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 || version == 0xFB;
}

}  // namespace

// The two descriptions are released before the context they were fetched from. Everything is
// zeroed afterwards, so a second Close does nothing, FetchIndexes fetches afresh, and OpenWith may
// follow.
void Session::Close() {
    if (indexes) d.Call("FreeDataFileIndexInfo", &indexes, d.msg);
    if (info) d.Call("FreeDataFileInfo", &info, d.msg);
    if (context) d.Call("CloseDataFile", (void **)&context, d.msg);
    indexes = nullptr;
    info = nullptr;
    context = 0;
}

std::string Session::Directory() const { return FolderOf(o.table); }

// Builds names only, without looking at the disk; callers sort out missing files with OpenFailure.
// The order matters: ChooseIndex stops at the first file with the wanted tag, so an .mdx wins over
// a .cdx that has it too.
std::vector<std::string> Session::IndexCandidates() const {
    std::vector<std::string> out;
    for (const char *ext : {".mdx", ".ndx", ".ntx", ".cdx", ".dcx"}) {
        std::string p = Beside(o.table, ext);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

int Session::Open(bool quiet_memo) { return OpenWith(o.index, o.find_index, quiet_memo); }

// Opens the table, fetches the field description and settles the memo state, in that order. It
// overwrites context and info without releasing them, so an open session must go through Close
// first. On success it returns 0; after a failure context may still be set, if only the
// description could not be fetched, and Close clears that up.
int Session::OpenWith(const std::string &index, bool find_index, bool quiet_memo) {
    uint16_t recognized = 0;
    // context works in both directions: it carries the option bits in and the driver's handle out.
    // With both options set it goes in as 0xC.
    context = (o.oem ? 0x4 : 0) | (o.memo_oem ? 0x8 : 0);  // option bits for the open
    Result r;
    if (!index.empty())
        r = d.Call("OpenDataAndIndexFileIfRecogV113", o.table.c_str(), index.c_str(), &recognized,
                   (void **)&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
    else
        r = d.Call("OpenDataFileIfRecognizedVer113", o.table.c_str(), (uint16_t)(find_index ? 1 : 0), &recognized,
                   (void **)&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
    // Without this the option bits could remain in context after a failed open, and Close would
    // pass them to the driver as a handle.
    if (r != 0 && r != 1) context = 0;
    if (r == 4) return Say("%s: the table is encrypted", o.table.c_str()), 1;
    if (r == 2) return Say("%s: out of memory", o.table.c_str()), 1;
    // The call itself succeeded but the file was not recognized. With a named index the cause may
    // be the index file, so that is tested first: an index that cannot be opened gets its own
    // message, and only then is the pair blamed.
    if (r == 0 && !recognized) {
        context = 0;
        const std::string index_path = Directory() + index;
        std::string why;
        if (!index.empty() && !(why = OpenFailure(index_path)).empty())
            return Say("%s: %s", index_path.c_str(), why.c_str()), 2;
        if (!index.empty())
            return Say("%s with index %s is not a table and index this driver can read", o.table.c_str(),
                       index.c_str()),
                   2;
        return Say("%s is not a table this driver can read", o.table.c_str()), 2;
    }
    // Result 1 covers both a warning and a failure; a context of zero marks the failure. With a
    // context the open goes on and the message is kept as a warning.
    if (r == 1 && !context) return Fail(d, o.table.c_str());
    if (r != 0 && r != 1) return Say("%s: open failed with result %u", o.table.c_str(), r), 1;
    // Copied now because the next driver call is given the same message buffer.
    const std::string warning = r == 1 ? ToUtf8(d.msg, false) : std::string();
    if (d.Call("FetchDataFileInfo", (void *)context, nullptr, &info, d.msg) != 0 || !info) {
        info = nullptr;
        return Fail(d, o.table.c_str());
    }
    // Needs both info, to see whether there are memo fields, and context, to see whether the
    // driver attached a memo file.
    NoteMemoFile(quiet_memo);
    // When memo fields exist but their file is unusable, the driver's warning is dropped:
    // NoteMemoFile has its own, more exact message for that. Otherwise it is stored in
    // open_warning even when nothing is to be printed.
    if (!warning.empty() && (memo.usable || !memo.needed)) {
        // A warning such as a field of a type the driver cannot read.
        open_warning = warning;
        if (!quiet_memo) Say("%s", warning.c_str());
    }
    return 0;
}

// Works out the memo state from scratch: whether any field needs a memo file, whether the driver
// attached one, and if not, which file should have been there. The state is filled in even when
// quiet; only the warnings are left out.
void Session::NoteMemoFile(bool quiet) {
    memo = MemoFile();
    for (int i = 0; i < info->field_count; ++i)
        if (info->fields[i].host_type == kHostTextMemo || info->fields[i].host_type == kHostBinaryMemo)
            memo.needed = true;
    if (!memo.needed) return;
    uint32_t kind = 0;
    int32_t handle = 0;
    ContextMemo(context, &kind, &handle);
    // The driver's own context decides, not the presence of a file: both a kind and a handle must
    // be set.
    memo.usable = kind != 0 && handle != 0;
    if (memo.usable) {
        memo.attached = Beside(o.table, kind == 5 ? ".fpt" : ".dbt");
        return;
    }
    // The table's version byte tells which extension to expect. The other extension is tried
    // second, so a FoxPro table beside a .dbt reports that file as unusable rather than a missing
    // .fpt.
    const bool fox = FoxProKind(VersionByte(o.table));
    const std::string own = Beside(o.table, fox ? ".fpt" : ".dbt"), other = Beside(o.table, fox ? ".dbt" : ".fpt");
    memo.looked_for = own;
    if (!own.empty() && OpenFailure(own).empty()) memo.found = own;
    else if (!other.empty() && OpenFailure(other).empty())
        memo.found = other;
    if (quiet) return;
    if (own.empty()) {
        Say("warning: %s has no extension to name its memo file by: memo fields print empty", o.table.c_str());
    } else if (memo.found.empty()) {
        // The text built for the second case is a temporary, which lives until the end of the
        // whole Say call, so its c_str() is still valid there.
        const std::string why = OpenFailure(own);
        Say("warning: memo file %s %s: memo fields print empty", FileNameOf(own).c_str(),
            why == "no such file" ? "not found" : ("cannot be read (" + why + ")").c_str());
    } else {
        // A negative size means the length is not known, so it falls through to the general
        // message instead of being called too short.
        const long long size = FileSize(memo.found);
        if (size >= 0 && size < 512)
            Say("warning: memo file %s is too short to be a memo file (%lld bytes): memo fields print empty",
                FileNameOf(memo.found).c_str(), size);
        else
            Say("warning: memo file %s is no memo file the driver can read: memo fields print empty",
                FileNameOf(memo.found).c_str());
    }
}

// Fetches once and keeps the result until Close, so callers may ask for it freely. It needs an
// open session, as both context and info go into the call.
int Session::FetchIndexes() {
    if (indexes) return 0;
    if (d.Call("FetchDataFileIndexInfo", (void *)context, info, &indexes, d.msg) != 0) {
        indexes = nullptr;
        return Fail(d, "index description");
    }
    return 0;
}

namespace {

// With an empty tag the index must have exactly one entry, and that one is taken; with two or more
// the choice is ambiguous and the result is -1. With a tag the first matching name wins. A null
// description also gives -1.
int FindTag(const HostIndexRecord *indexes, const std::string &tag) {
    for (int i = 0; indexes && i < indexes->count; ++i) {
        const HostIndexEntryRecord &e = indexes->entries[i];
        if (tag.empty() ? indexes->count == 1 : (e.tag_name && SameName(e.tag_name, tag.c_str()))) return i;
    }
    return -1;
}

// Entries without a tag name are skipped, so an empty result means no named tags, not necessarily
// no entries.
std::string TagList(const HostIndexRecord *indexes) {
    std::string tags;
    for (int i = 0; indexes && i < indexes->count; ++i) {
        const HostIndexEntryRecord &e = indexes->entries[i];
        if (!e.tag_name) continue;
        if (!tags.empty()) tags += ", ";
        tags += ToUtf8(e.tag_name, false);
    }
    return tags;
}

}  // namespace

// Looks for the tag in the index already attached, then, if --find-index was given without a named
// index, in the other files named like the table. Whichever file has it is left open, and Reopen
// then selects the entry. Returns 0, or the status of a message already printed.
int Session::ChooseIndex() {
    if (int s = FetchIndexes()) return s;
    chosen_index = FindTag(indexes, o.tag);
    if (chosen_index < 0 && o.find_index && o.index.empty()) {
        // The index the driver found by the table's name lacks the tag (or
        // there is none): another file named like the table may have it.
        std::string attached = indexes && indexes->count > 0 && indexes->entries[0].file_name
                                   ? ToUtf8(indexes->entries[0].file_name, false)
                                   : std::string();
        std::string seen;  // what each file holds, for the message
        if (!attached.empty())
            seen = attached + (TagList(indexes).empty() ? ": no tags" : ": tags " + TagList(indexes));
        std::vector<std::string> unreadable;
        for (const std::string &path : IndexCandidates()) {
            const std::string name = FileNameOf(path);
            // The attached index was searched before the loop, and its tags are already in seen.
            if (SameName(name.c_str(), attached.c_str())) continue;
            const std::string why = OpenFailure(path);
            if (why == "no such file") continue;
            if (!why.empty()) {
                unreadable.push_back(name + " cannot be read (" + why + ")");
                continue;
            }
            // The candidate is opened in this same session, so the current one must be closed
            // first. Memo warnings stay quiet from here on, as the first open had its chance to
            // give them.
            Close();
            if (OpenWith(name, false, true) != 0 || FetchIndexes() != 0) {
                Close();
                // Goes back to the original open, so that the session is usable again for the next
                // candidate or the final message. The index description went with Close and has to
                // be fetched again.
                if (int s = OpenWith(o.index, o.find_index, true)) return s;
                if (int s = FetchIndexes()) return s;
                unreadable.push_back(name + " is no index this driver can read");
                continue;
            }
            const int found = FindTag(indexes, o.tag);
            if (found >= 0) {
                // On a match the session stays open on the candidate: chosen_index counts within
                // its description, which Reopen uses next.
                index_file = name;
                chosen_index = found;
                break;
            }
            if (!seen.empty()) seen += "; ";
            seen += name + (TagList(indexes).empty() ? ": no tags" : ": tags " + TagList(indexes));
            Close();
            if (int s = OpenWith(o.index, o.find_index, true)) return s;
            if (int s = FetchIndexes()) return s;
        }
        if (chosen_index < 0) {
            // Files that could not be read come first, then what each readable one holds, for
            // example "A.ndx cannot be read (...); A.mdx: tags NAME, CITY".
            std::string why;
            for (const std::string &u : unreadable) why += (why.empty() ? "" : "; ") + u;
            if (!seen.empty()) why += (why.empty() ? "" : "; ") + seen;
            if (why.empty()) why = "no index file named like the table";
            if (o.tag.empty()) return Say("--find-index: no index to read through (%s)", why.c_str()), 2;
            return Say("--find-index: no index named like the table has a tag %s (%s)", o.tag.c_str(), why.c_str()),
                   2;
        }
    }
    // Reached without --find-index, or when an index was named explicitly: no other file is
    // searched then, and the message lists what this one offers.
    if (chosen_index < 0) {
        const std::string file = o.index.empty() ? std::string("the index") : o.index;
        const std::string tags = TagList(indexes);
        if (o.tag.empty()) {
            if (tags.empty()) return Say("%s holds no tag to read through", file.c_str()), 2;
            return Say("%s holds the tags %s: choose one with --tag", file.c_str(), tags.c_str()), 2;
        }
        return Say("%s has no tag %s%s", file.c_str(), o.tag.c_str(),
                   tags.empty() ? "" : (" (its tags: " + tags + ")").c_str()),
               2;
    }
    return Reopen(chosen_index);
}

// Swaps the open context for one that reads through the given entry. The index description is
// kept, because it is what tells the driver the choice; the field description belongs to the old
// context and is fetched again. Pointers into the old info are invalid afterwards.
int Session::Reopen(int entry) {
    indexes->chosen = (uint16_t)entry;
    if (info) d.Call("FreeDataFileInfo", &info, d.msg);
    info = nullptr;
    uintptr_t old = context;
    d.Call("CloseDataFile", (void **)&old, d.msg);
    // The option bits have to be set again, since context held a handle until now; otherwise the
    // texts would arrive in a different code page than at the first open.
    context = (o.oem ? 0x4 : 0) | (o.memo_oem ? 0x8 : 0);
    Result r = d.Call("OpenDataFileAndIndexChoiceVer113", o.table.c_str(), nullptr, indexes, (void **)&context,
                      nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
    if (r != 0 && r != 1) {
        context = 0;
        if (r == 7) return Say("the driver cannot use that index entry (result 7)"), 1;
        return Fail(d, o.table.c_str());
    }
    if (r == 1 && !context) return Fail(d, o.table.c_str());
    if (d.Call("FetchDataFileInfo", (void *)context, nullptr, &info, d.msg) != 0 || !info) {
        info = nullptr;
        return Fail(d, o.table.c_str());
    }
    // Quiet, since this is the same table opened a second time.
    NoteMemoFile(true);
    return 0;
}

// Needs an open session, as it looks up field names in info. An empty list is no error: the reason
// is given as a message and the result is still 0.
int Session::PrintIndexes(FILE *out) {
    if (int s = FetchIndexes()) return s;
    fprintf(out, "%-14s %-10s %-40s %6s %-20s %s\n", "file", "tag", "expression", "length", "key fields", "order");
    for (int i = 0; i < indexes->count; ++i) {
        const HostIndexEntryRecord &e = indexes->entries[i];
        std::string fields;
        for (int k = 0; k < e.key_field_count && e.key_fields; ++k) {
            int n = e.key_fields[k];
            if (!fields.empty()) fields += ",";
            // Key fields are counted from zero in table order. A number past the last field is
            // printed as it is: with fields NAME and AGE, the keys 0 and 2 print as "NAME,2".
            fields += n < info->field_count ? ToUtf8(info->fields[n].name, false) : std::to_string(n);
        }
        fprintf(out, "%-14s %-10s %-40s %6u %-20s %s\n", e.file_name ? ToUtf8(e.file_name, false).c_str() : "-",
                e.tag_name ? ToUtf8(e.tag_name, false).c_str() : "-",
                e.expression ? ToUtf8(e.expression, false).c_str() : "", e.key_length, fields.c_str(),
                e.ascending ? "ascending" : "descending");
    }
    if (indexes->count == 0) {
        // Say why nothing is listed: no file named like the table, or one
        // that cannot be read.
        std::string why;
        for (const std::string &path : IndexCandidates()) {
            std::string failure = OpenFailure(path);
            if (failure == "no such file") continue;
            why += (why.empty() ? "" : "; ") + FileNameOf(path) +
                   (failure.empty() ? " is no index this driver can read" : " cannot be read (" + failure + ")");
        }
        // Left out when an index was named, as the reasons gathered concern the files named like
        // the table.
        if (o.index.empty())
            Say("no index attached (%s)", why.empty() ? "no index file named like the table" : why.c_str());
    }
    return 0;
}

// Appends field numbers in the order asked for, not in table order, and keeps repeats: for a table
// with NAME and CITY, asking for CITY,NAME gives 1, 0. At the first unknown name it prints a
// message and returns false, with the earlier matches left in chosen.
bool ChooseFields(const Options &o, const HostFileRecord &info, std::vector<int> *chosen) {
    if (o.fields.empty()) {
        for (int i = 0; i < info.field_count; ++i) chosen->push_back(i);
        return true;
    }
    for (const std::string &want : o.fields) {
        int found = -1;
        for (int i = 0; i < info.field_count && found < 0; ++i)
            if (SameName(ToUtf8(info.fields[i].name, false).c_str(), want.c_str())) found = i;
        if (found < 0) return Say("%s has no field %s", o.table.c_str(), want.c_str()), false;
        chosen->push_back(found);
    }
    return true;
}

void Describe(const Options &o, const HostFileRecord &info, FILE *out) {
    fprintf(out, "%-10s %-4s %-11s %6s %6s %8s %8s\n", "name", "type", "host type", "length", "size", "position",
            "decimals");
    for (int i = 0; i < info.field_count; ++i) {
        const HostFieldRecord &f = info.fields[i];
        fprintf(out, "%-10s %-4c %-11s %6u %6u %8u %8u\n", ToUtf8(f.name, false).c_str(), (char)f.xbase_type,
                HostTypeName(f.host_type), f.host_length, f.value_size, f.position, f.decimals);
    }
    PrintCodePage(o, out);
}

/* ---- --info --------------------------------------------------------------------- */

namespace {

// Exact values are matched first because the low three bits alone are too coarse: 0xFB ends in 3
// and would come out as plain "dBASE". The masks serve the rest, so 0x8C, ending in 4, is level 7.
const char *KindOf(int v) {
    switch (v) {
    case 0x02: return "FoxBASE";
    case 0x03: return "dBASE III (or FoxPro, Clipper) without memo file";
    case 0x83: return "dBASE III with memo file";
    case 0x8B: return "dBASE IV with memo file";
    case 0x8E: return "dBASE IV with SQL table";
    case 0x43:
    case 0x63:
    case 0xCB: return "dBASE IV SQL table";
    case 0xE5: return "HiPer-SIx with SMT memo file";
    case 0xF5: return "FoxPro 2 with memo file";
    case 0xFB: return "FoxBASE with memo file";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro with autoincrement";
    case 0x32: return "Visual FoxPro with varchar or varbinary";
    default:
        if ((v & 0x07) == 0x04) return "dBASE level 7";
        if ((v & 0x07) == 0x03) return "dBASE";
        return "unknown";
    }
}

// Low byte first: the bytes 0x21 0x01 give 0x0121, or 289.
uint16_t Le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* The block size a memo file's header gives. */
long MemoBlockSize(const std::string &path, bool fpt, int version) {
    // The file as the driver found it, whatever the case of its name.
    const std::string folder = FolderOf(path);
    FILE *f = fopen((folder + ActualName(folder, FileNameOf(path))).c_str(), "rb");
    if (!f) return -1;
    uint8_t h[32] = {0};
    size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    // The block size sits within the first 24 bytes for either kind, so a shorter file gives -1,
    // which the caller prints as an empty cell.
    if (n < 24) return -1;
    // FPT headers store this with the high byte first, unlike the DBT field below: 0x00 0x40 is
    // 64.
    if (fpt) return (long)(h[6] << 8 | h[7]);
    // dBASE III DBTs have 512-byte blocks; dBASE IV and level 7 ones name
    // theirs at offset 20.
    if (version == 0x83) return 512;
    long size = Le16(h + 20);
    return size ? size : 512;
}

}  // namespace

// Prints one row per table through the same writers as a normal read. A table that cannot be
// opened gets a message and no row, the others go on, and the highest status is returned. Each row
// must push its cells in the order of kNames, one for each name, with an empty cell where there is
// no value.
int PrintInfo(Driver &d, const Options &base, const std::vector<std::string> &tables, Sink *sink) {
    static const char *kNames[] = {"table",           "version",          "kind",      "records",   "last_update",
                                   "header_length",   "record_length",    "code_page", "memo_file", "memo_kind",
                                   "memo_block_size", "production_index", "fields"};
    Plan plan;
    for (const char *n : kNames) {
        Column c;
        c.name = c.raw_name = n;
        plan.columns.push_back(c);
    }
    // The numeric columns by their place in kNames; these indexes must move along if a name is
    // inserted.
    plan.columns[3].right = plan.columns[5].right = plan.columns[6].right = plan.columns[10].right =
        plan.columns[12].right = true;
    int status = 0;
    std::vector<std::vector<std::pair<CellKind, std::string>>> rows;
    for (const std::string &table : tables) {
        Options o = base;
        o.table = table;
        std::string why = OpenFailure(table);
        if (!why.empty()) {
            Say("%s: %s", table.c_str(), why.c_str());
            status = 2;
            continue;
        }
        // Part of the row comes straight from the file's header, the rest from the driver. The
        // buffer starts as zeros, so a short file leaves zeros rather than stray bytes.
        uint8_t h[32] = {0};
        FILE *f = fopen(table.c_str(), "rb");
        size_t n = f ? fread(h, 1, sizeof h, f) : 0;
        if (f) fclose(f);
        Session s(d, o);
        // Quiet, because the memo columns of the row tell the same thing.
        if (int st = s.Open(true)) {
            status = std::max(status, st);
            continue;
        }
        uint32_t count = 0;
        d.Call("NRecurringRecordsToRead", (void *)s.context, &count, d.msg);
        std::vector<std::pair<CellKind, std::string>> row;
        auto text = [&](const std::string &t) { row.push_back({CellKind::kText, t}); };
        auto number = [&](long long v) { row.push_back({CellKind::kNumber, std::to_string(v)}); };
        auto none = [&]() { row.push_back({CellKind::kNull, ""}); };
        text(table);
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02X", n > 0 ? h[0] : 0);
        text(hex);
        text(KindOf(h[0]));
        number(count);
        if (n >= 4 && h[2] >= 1 && h[2] <= 12 && h[3] >= 1 && h[3] <= 31) {
            // The year byte counts from 1900; writers of the last century
            // stored years past 1999 from 2000 as well.
            char date[16];
            // A year byte of 124 gives 2024 directly; 24 gives 1924, which is before 1980 and
            // becomes 2024 too; 95 stays 1995.
            int year = 1900 + h[1];
            if (year < 1980) year += 100;
            snprintf(date, sizeof date, "%04d-%02d-%02d", year, h[2], h[3]);
            text(date);
        } else {
            none();
        }
        number(Le16(h + 8));
        number(Le16(h + 10));
        const NamedPage page = TablePage(table);
        if (page.page) text(std::to_string(page.page) + (page.ansi ? " (ANSI)" : " (OEM)"));
        else
            none();
        if (s.memo.needed) {
            uint32_t kind = 0;
            int32_t handle = 0;
            ContextMemo(s.context, &kind, &handle);
            const bool fpt = kind == 5;
            // The attached file if the driver uses one, else the unusable one that was found, else
            // the name that was expected. The next cell tells these apart as FPT or DBT,
            // "unusable" and "missing".
            const std::string &path = s.memo.usable          ? s.memo.attached
                                      : s.memo.found.empty() ? s.memo.looked_for
                                                             : s.memo.found;
            text(path.empty() ? "-" : ActualName(FolderOf(path), FileNameOf(path)));
            text(s.memo.usable ? (fpt ? "FPT" : "DBT") : (s.memo.found.empty() ? "missing" : "unusable"));
            long block = s.memo.usable ? MemoBlockSize(path, fpt, h[0]) : -1;
            if (block > 0) number(block);
            else
                none();
        } else {
            none();
            none();
            none();
        }
        // Only the lowest bit of byte 28 counts here; a value of 0x02 prints false.
        row.push_back({CellKind::kBoolean, (h[28] & 0x01) ? "true" : "false"});
        number(s.info->field_count);
        rows.push_back(row);
    }
    // The rows through the writers of the chosen format.
    std::unique_ptr<RowOutput> writer(NewTextOutput(base, sink));
    // Begin, Format, Write and End run in turn on this thread with a single batch holding all
    // rows. The batch only points at rows, which therefore has to outlive these calls.
    writer->Begin(plan);
    Batch b;
    b.count = rows.size();
    b.extra = &rows;  // the writers take prepared cells from here
    writer->Format(plan, &b);
    writer->Write(plan, &b);
    writer->End(plan, rows.size());
    return status;
}

}  // namespace xbdump
