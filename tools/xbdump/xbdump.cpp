/* xbdump: prints what a report engine receives from the xBase driver.
 *
 * It stands in for the host: it loads the driver library at run time, takes
 * each export by name and calls it with the host's argument lists and
 * records, then prints the field descriptions and the records delivered.
 * Texts arrive in the ANSI (or, with --oem, OEM) character set of the code
 * pages in force (the system's; on Linux the stand-in's, --codepage) and
 * are printed as UTF-8.
 *
 * Exit status: 0 done, 1 a failure the driver reported, 2 not a table or a
 * usage error (a path that cannot be opened included). */
#include <windows.h>

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "../../driver/codepage.h"
#include "check.h"
#include "host_records.h"
#include "text.h"

namespace {

typedef uint32_t Result;
const size_t kMsgSize = 256;

struct Options {
    std::string table;
    std::string driver;
    std::string format = "csv";
    bool json_array = false;
    std::vector<std::string> fields;
    bool describe = false;
    long long limit = -1;
    bool oem = false;
    bool memo_oem = false;
    std::string memo_format = "hex";
    bool about = false;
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
};

/* ---- the driver, as the host sees it -------------------------------------- */

class Driver {
public:
    bool Load(const std::string &path) {
        module_ = LoadLibraryA(path.c_str());
        return module_ != nullptr;
    }
    ~Driver() {
        if (module_) FreeLibrary(module_);
    }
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

/* ---- text ---------------------------------------------------------------- */

bool SameName(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return false;
    return *a == *b;
}

/* The language-driver byte of a table's header (offset 29); -1 when the
 * file cannot be read that far. */
int LanguageDriverByte(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    unsigned char header[32];
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    return n == sizeof header ? header[29] : -1;
}

/* A dBASE level 7 table's language driver name (header bytes 32-63);
 * false for other tables. */
bool LevelSevenName(const std::string &path, std::string *name) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char header[64];
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n != sizeof header || (header[0] & 0x07) != 0x04 || (header[0] >= 0x30 && header[0] <= 0x32)) return false;
    name->assign((const char *)header + 32, strnlen((const char *)header + 32, 32));
    return true;
}

/* The code page a level 7 table's language driver name gives; 0 for other
 * tables and names that give none. */
unsigned LevelSevenCodePage(const std::string &path, bool *ansi, std::string *name) {
    *ansi = false;
    if (!LevelSevenName(path, name)) return 0;
    return LanguageNameCodePage(name->c_str(), name->size(), ansi);
}

/* Whether the table's texts are stored in OEM: not when its header names a
 * Windows page. */
bool StoredAsOem(const std::string &path) {
    bool ansi = false;
    std::string name;
    if (LevelSevenCodePage(path, &ansi, &name) != 0) return !ansi;
    const int id = LanguageDriverByte(path);
    return id < 0 || LanguageDriverTextsAreOem((uint8_t)id);
}

/* Why a path cannot be opened, in the system's words; empty when it can. */
std::string OpenFailure(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return "";
    }
    DWORD e = GetLastError();
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    default: return "cannot be opened (system error " + std::to_string((unsigned long)e) + ")";
    }
}

/* A host day number (Julian Day Number minus one) as YYYY-MM-DD. */
std::string DayNumberText(int32_t n) {
    long z = (long)n + 1, a = z;
    if (z >= 2299161) {
        long alpha = (long)((z - 1867216.25) / 36524.25);
        a = z + 1 + alpha - alpha / 4;
    }
    long b = a + 1524;
    long c = (long)((b - 122.1) / 365.25);
    long d = (long)(365.25 * c);
    long e = (long)((b - d) / 30.6001);
    long day = b - d - (long)(30.6001 * e);
    long month = e < 14 ? e - 1 : e - 13;
    long year = month > 2 ? c - 4716 : c - 4715;
    char out[32];
    snprintf(out, sizeof out, "%04ld-%02ld-%02ld", year, month, day);
    return out;
}

std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string Base64(const uint8_t *p, size_t n) {
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += set[(v >> 18) & 63];
        out += set[(v >> 12) & 63];
        out += i + 1 < n ? set[(v >> 6) & 63] : '=';
        out += i + 2 < n ? set[v & 63] : '=';
    }
    return out;
}

const char *HostTypeName(uint16_t t) {
    switch (t) {
    case kHostInteger: return "integer";
    case kHostDouble: return "double";
    case kHostBoolean: return "boolean";
    case kHostDate: return "date";
    case kHostText: return "text";
    case kHostTextMemo: return "text memo";
    case kHostBinaryMemo: return "binary memo";
    default: return "other";
    }
}

/* ---- output --------------------------------------------------------------- */

/* One printed value: text, or null. Numbers and logicals are kept as JSON
 * values so that the JSON output types them. */
struct Cell {
    nlohmann::json value;  // null, string, number or boolean
    std::string text;      // as printed in csv and table
};

std::string CsvQuote(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

class Printer {
public:
    Printer(const Options &o, FILE *out, std::vector<std::string> names, std::vector<bool> right)
        : o_(o), out_(out), names_(std::move(names)), right_(std::move(right)) {}

    void Header() {
        if (o_.format == "csv") {
            for (size_t i = 0; i < names_.size(); ++i)
                fprintf(out_, "%s%s", i ? "," : "", CsvQuote(names_[i]).c_str());
            fprintf(out_, "\n");
        } else if (o_.format == "json" && o_.json_array) {
            fprintf(out_, "[");
        }
    }

    void Row(const std::vector<Cell> &cells) {
        if (o_.format == "csv") {
            for (size_t i = 0; i < cells.size(); ++i)
                fprintf(out_, "%s%s", i ? "," : "", CsvQuote(cells[i].text).c_str());
            fprintf(out_, "\n");
        } else if (o_.format == "json") {
            nlohmann::ordered_json obj = nlohmann::ordered_json::object();
            for (size_t i = 0; i < cells.size(); ++i) obj[names_[i]] = cells[i].value;
            std::string line = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (o_.json_array) fprintf(out_, "%s\n  %s", rows_ ? "," : "", line.c_str());
            else
                fprintf(out_, "%s\n", line.c_str());
        } else {
            std::vector<std::string> row;
            for (const Cell &c : cells) row.push_back(c.value.is_null() ? "" : c.text);
            table_.push_back(row);
        }
        ++rows_;
    }

    void Footer() {
        if (o_.format == "json" && o_.json_array) fprintf(out_, "%s]\n", rows_ ? "\n" : "");
        if (o_.format != "table") return;
        std::vector<size_t> width(names_.size());
        auto len = [](const std::string &s) {  // UTF-8 characters
            size_t n = 0;
            for (unsigned char c : s) n += (c & 0xC0) != 0x80;
            return n;
        };
        for (size_t i = 0; i < names_.size(); ++i) width[i] = len(names_[i]);
        for (auto &r : table_)
            for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], std::min<size_t>(len(r[i]), 40));
        auto line = [&](const std::vector<std::string> &r) {
            std::string out;
            for (size_t i = 0; i < r.size(); ++i) {
                std::string cell = r[i];
                for (char &ch : cell)
                    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
                if (len(cell) > 40) {
                    size_t keep = 0, chars = 0;
                    while (keep < cell.size() && chars < 39) {
                        ++keep;
                        while (keep < cell.size() && ((unsigned char)cell[keep] & 0xC0) == 0x80) ++keep;
                        ++chars;
                    }
                    cell = cell.substr(0, keep) + "\xE2\x80\xA6";
                }
                std::string pad(width[i] - std::min(width[i], len(cell)), ' ');
                out += (i ? " | " : "") + (right_[i] && &r != &names_ ? pad + cell : cell + pad);
            }
            while (!out.empty() && out.back() == ' ') out.pop_back();
            fprintf(out_, "%s\n", out.c_str());
        };
        line(names_);
        std::string rule;
        for (size_t i = 0; i < names_.size(); ++i) rule += (i ? "-+-" : "") + std::string(width[i], '-');
        fprintf(out_, "%s\n", rule.c_str());
        for (auto &r : table_) line(r);
        fprintf(out_, "(%zu records)\n", table_.size());
    }

private:
    const Options &o_;
    FILE *out_;
    std::vector<std::string> names_;
    std::vector<bool> right_;  // numbers align right in the table format
    std::vector<std::vector<std::string>> table_;
    size_t rows_ = 0;
};

/* ---- the job -------------------------------------------------------------- */

int Fail(Driver &d, const char *what) {
    fprintf(stderr, "xbdump: %s: %s\n", what, d.msg[0] ? d.msg : "the driver reported a failure");
    return 1;
}

int About(Driver &d) {
    uint16_t major = 0, minor = 0;
    d.Call("PhysDbVersionNumber", &major, &minor, d.msg);
    char *name = nullptr;
    d.Call("FetchDatabaseName", &name, d.msg);
    printf("driver: %s %u.%u\n", name ? name : "?", major, minor);
    d.Call("FreeDatabaseName", &name, d.msg);
    struct {
        const char *name;
        bool wide;
    } caps[] = {{"CanRecognizeDataFile", false},
                {"CanFetchDataFileInfo", false},
                {"CanFetchDataFileIndexInfo", true},
                {"CanFetchNRecurringRecords", false},
                {"CanReadRangeOfValues", false},
                {"CanReadSortedOrder", false},
                {"CanBuildIndex", true}};
    for (auto &c : caps) {
        uint32_t a32 = 0;
        uint16_t a16 = 0;
        Result r = c.wide ? d.Call(c.name, &a32, d.msg) : d.Call(c.name, &a16, d.msg);
        printf("%-26s %u%s\n", c.name, c.wide ? a32 : a16, r ? " (no answer)" : "");
    }
    uint16_t f = 0, g = 0;
    d.Call("CanUseFileLocking", &f, &g, d.msg);
    printf("%-26s %u %u\n", "CanUseFileLocking", f, g);
    // A message in the host's language: a table chosen with its index that
    // cannot be opened.
    HostIndexEntryRecord entry = {};
    entry.index_kind = 1;
    entry.no_tag_name = 1;
    entry.file_name = (char *)"missing.ndx";
    HostIndexRecord choice = {};
    choice.count = 1;
    choice.entries = &entry;
    uintptr_t context = 0;
    Result r = d.Call("OpenDataFileAndIndexChoiceVer113", "missing.dbf", nullptr, &choice, (void **)&context,
                      nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
    if (r == 1) printf("message for a missing table: %s\n", ToUtf8(d.msg, false).c_str());
    if (context) d.Call("CloseDataFile", (void **)&context, d.msg);
    return 0;
}

/* One delivered value as printed. */
Cell CellOf(Driver &d, const Options &o, uintptr_t context, const HostFieldRecord &f, const uint8_t *v,
            int *status) {
    Cell c;
    switch (f.host_type) {
    case kHostText:
        c.text = ToUtf8((const char *)v, f.host_length, o.oem && o.stored_oem);
        c.value = c.text;
        break;
    case kHostInteger: {
        int32_t n;
        memcpy(&n, v, 4);
        c.text = std::to_string(n);
        c.value = n;
        break;
    }
    case kHostDouble: {
        double x;
        memcpy(&x, v, 8);
        char buf[64];
        // Currency always has four decimals, whatever its descriptor says;
        // doubles (binary 'B' and 'O' values) print whole, their decimals
        // byte being no part of the value.
        const int decimals = f.xbase_type == 'Y' ? 4 : (int)f.decimals;
        if (f.xbase_type == 'B' || f.xbase_type == 'O') snprintf(buf, sizeof buf, "%.15g", x / 100.0);
        else
            snprintf(buf, sizeof buf, "%.*f", decimals, x / 100.0);
        c.text = buf;
        c.value = nlohmann::json::parse(buf, nullptr, false);
        if (c.value.is_discarded()) c.value = x / 100.0;
        break;
    }
    case kHostBoolean: {
        uint16_t b;
        memcpy(&b, v, 2);
        c.text = b ? "true" : "false";
        c.value = b != 0;
        break;
    }
    case kHostDate: {
        int32_t n;
        memcpy(&n, v, 4);
        if (n >= 0) {
            c.text = DayNumberText(n);
            c.value = c.text;
        }
        break;
    }
    case kHostTextMemo:
    case kHostBinaryMemo: {
        HostMemoRef ref;
        memcpy(&ref, v, sizeof ref);
        uintptr_t value = 0;
        Result m = d.Call("FetchPersistentMemoField", (void *)context, v, &value, d.msg);
        if (m != 0) {
            *status = m == 1 ? Fail(d, "memo") : 1;
            break;
        }
        if (value && ref.type == kHostBinaryMemo) {
            HGLOBAL block = (HGLOBAL)value;
            size_t n = GlobalSize(block);
            const uint8_t *p = (const uint8_t *)GlobalLock(block);
            if (o.memo_format == "size") c.text = std::to_string(n) + " bytes";
            else
                c.text = std::to_string(n) + " bytes " + (o.memo_format == "base64" ? Base64(p, n) : Hex(p, n));
            GlobalUnlock(block);
            c.value = c.text;
        } else if (value) {
            c.text = ToUtf8((const char *)value, o.memo_oem && o.stored_oem);
            c.value = c.text;
        } else if (ref.block > 0) {
            c.value = "";
        }
        d.Call("FreePersistentMemoField", nullptr, &value, d.msg);
        break;
    }
    default: break;
    }
    return c;
}

/* A host day number from a YYYY-MM-DD text (the Julian calendar before
 * 15 October 1582), or -1 when the text is no date. */
int32_t DayNumberOf(const std::string &text) {
    int y, m, d;
    char tail;
    if (sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return -1;
    int yy = y, mm = m;
    if (mm < 3) {
        yy -= 1;
        mm += 12;
    }
    long b = 0;
    if (d + 100L * mm + 10000L * yy >= 15821015L) {
        long a = yy / 100;
        b = 2 - a + a / 4;
    }
    return (int32_t)((long)(365.25 * yy) + (long)(30.6001 * (mm + 1)) + d + 1720994L + b);
}

/* A value the user typed for a field, in the host's value format (texts in
 * ANSI: the driver converts them to the table's character set). */
bool HostValueOf(const HostFieldRecord &f, const std::string &text, std::vector<uint8_t> *out) {
    out->clear();
    switch (f.host_type) {
    case kHostInteger: {
        char *end = nullptr;
        long n = strtol(text.c_str(), &end, 10);
        if (!end || *end) return false;
        int32_t v = (int32_t)n;
        out->assign((uint8_t *)&v, (uint8_t *)&v + 4);
        return true;
    }
    case kHostDouble: {
        char *end = nullptr;
        double x = strtod(text.c_str(), &end) * 100.0;
        if (!end || *end) return false;
        out->assign((uint8_t *)&x, (uint8_t *)&x + 8);
        return true;
    }
    case kHostDate: {
        int32_t n = DayNumberOf(text);
        if (n < 0) return false;
        out->assign((uint8_t *)&n, (uint8_t *)&n + 4);
        return true;
    }
    case kHostBoolean: {
        uint16_t v = text == "true" || text == "T" || text == "1";
        if (!v && text != "false" && text != "F" && text != "0") return false;
        out->assign((uint8_t *)&v, (uint8_t *)&v + 2);
        return true;
    }
    default: *out = FromUtf8(text, false); return true;
    }
}

struct Session {
    Driver &d;
    const Options &o;
    uintptr_t context = 0;
    HostFileRecord *info = nullptr;
    HostIndexRecord *indexes = nullptr;
    int chosen_index = -1;

    Session(Driver &driver, const Options &options) : d(driver), o(options) {}
    ~Session() {
        if (indexes) d.Call("FreeDataFileIndexInfo", &indexes, d.msg);
        if (info) d.Call("FreeDataFileInfo", &info, d.msg);
        if (context) d.Call("CloseDataFile", (void **)&context, d.msg);
    }

    /* Opens the table, with the index the options name; 0 or an exit status. */
    int Open() {
        uint16_t recognized = 0;
        context = (o.oem ? 0x4 : 0) | (o.memo_oem ? 0x8 : 0);  // option bits for the open
        Result r;
        if (!o.index.empty())
            r = d.Call("OpenDataAndIndexFileIfRecogV113", o.table.c_str(), o.index.c_str(), &recognized,
                       (void **)&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
        else
            r = d.Call("OpenDataFileIfRecognizedVer113", o.table.c_str(), (uint16_t)(o.find_index ? 1 : 0),
                       &recognized, (void **)&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, d.msg);
        if (r != 0 && r != 1) context = 0;
        if (r == 4) return fprintf(stderr, "xbdump: %s: the table is encrypted\n", o.table.c_str()), 1;
        if (r == 2) return fprintf(stderr, "xbdump: %s: out of memory\n", o.table.c_str()), 1;
        if (r == 0 && !recognized) {
            context = 0;
            std::string why;
            if (!o.index.empty() && !(why = OpenFailure(IndexPath())).empty())
                return fprintf(stderr, "xbdump: %s: %s\n", IndexPath().c_str(), why.c_str()), 2;
            if (!o.index.empty())
                return fprintf(stderr, "xbdump: %s with index %s is not a table and index this driver can read\n",
                               o.table.c_str(), o.index.c_str()),
                       2;
            return fprintf(stderr, "xbdump: %s is not a table this driver can read\n", o.table.c_str()), 2;
        }
        if (r == 1) {
            // The table is open; a warning such as a missing memo file came with it.
            fprintf(stderr, "xbdump: %s\n", ToUtf8(d.msg, false).c_str());
            if (!context) return 1;
        } else if (r != 0) {
            return fprintf(stderr, "xbdump: %s: open failed with result %u\n", o.table.c_str(), r), 1;
        }
        if (d.Call("FetchDataFileInfo", (void *)context, nullptr, &info, d.msg) != 0 || !info) {
            info = nullptr;
            return Fail(d, o.table.c_str());
        }
        return 0;
    }

    /* The index file as the driver looks for it: in the table's directory. */
    std::string IndexPath() const {
        size_t cut = o.table.find_last_of("/\\");
        return (cut == std::string::npos ? std::string() : o.table.substr(0, cut + 1)) + o.index;
    }

    int FetchIndexes() {
        if (indexes) return 0;
        if (d.Call("FetchDataFileIndexInfo", (void *)context, info, &indexes, d.msg) != 0) {
            indexes = nullptr;
            return Fail(d, "index description");
        }
        return 0;
    }

    /* Reopens the table with the chosen index entry, as a host does after
     * showing its user the list: by tag name, or the only entry. */
    int ChooseIndex() {
        if (int s = FetchIndexes()) return s;
        for (int i = 0; i < indexes->count && chosen_index < 0; ++i) {
            const HostIndexEntryRecord &e = indexes->entries[i];
            if (o.tag.empty() ? indexes->count == 1 : (e.tag_name && SameName(e.tag_name, o.tag.c_str())))
                chosen_index = i;
        }
        if (chosen_index < 0) {
            if (o.tag.empty()) {
                std::string tags;
                for (int i = 0; i < indexes->count; ++i) {
                    const HostIndexEntryRecord &e = indexes->entries[i];
                    if (!e.tag_name) continue;
                    if (!tags.empty()) tags += ", ";
                    tags += ToUtf8(e.tag_name, false);
                }
                const std::string file = o.index.empty() ? std::string("the index") : o.index;
                if (tags.empty())
                    return fprintf(stderr, "xbdump: %s holds no tag to read through\n", file.c_str()), 2;
                return fprintf(stderr, "xbdump: %s holds the tags %s: choose one with --tag\n", file.c_str(),
                               tags.c_str()),
                       2;
            }
            return fprintf(stderr, "xbdump: the index has no tag %s (see --indexes)\n", o.tag.c_str()), 2;
        }
        indexes->chosen = (uint16_t)chosen_index;
        if (info) d.Call("FreeDataFileInfo", &info, d.msg);
        info = nullptr;
        uintptr_t old = context;
        d.Call("CloseDataFile", (void **)&old, d.msg);
        context = (o.oem ? 0x4 : 0) | (o.memo_oem ? 0x8 : 0);
        Result r = d.Call("OpenDataFileAndIndexChoiceVer113", o.table.c_str(), nullptr, indexes, (void **)&context,
                          nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
        if (r != 0) {
            context = 0;
            if (r == 7) return fprintf(stderr, "xbdump: the driver cannot use that index entry (result 7)\n"), 1;
            return Fail(d, o.table.c_str());
        }
        if (d.Call("FetchDataFileInfo", (void *)context, nullptr, &info, d.msg) != 0 || !info) {
            info = nullptr;
            return Fail(d, o.table.c_str());
        }
        return 0;
    }

    int PrintIndexes(FILE *out) {
        if (int s = FetchIndexes()) return s;
        fprintf(out, "%-14s %-10s %-40s %6s %-20s %s\n", "file", "tag", "expression", "length", "key fields",
                "order");
        for (int i = 0; i < indexes->count; ++i) {
            const HostIndexEntryRecord &e = indexes->entries[i];
            std::string fields;
            for (int k = 0; k < e.key_field_count && e.key_fields; ++k) {
                int n = e.key_fields[k];
                if (!fields.empty()) fields += ",";
                fields += n < info->field_count ? ToUtf8(info->fields[n].name, false) : std::to_string(n);
            }
            fprintf(out, "%-14s %-10s %-40s %6u %-20s %s\n", e.file_name ? ToUtf8(e.file_name, false).c_str() : "-",
                    e.tag_name ? ToUtf8(e.tag_name, false).c_str() : "-",
                    e.expression ? ToUtf8(e.expression, false).c_str() : "", e.key_length, fields.c_str(),
                    e.ascending ? "ascending" : "descending");
        }
        return 0;
    }
};

/* The fields to print, in the order asked for; false (with a message) when
 * one is missing. */
bool ChooseFields(const Options &o, const HostFileRecord &info, std::vector<int> *chosen) {
    if (o.fields.empty()) {
        for (int i = 0; i < info.field_count; ++i) chosen->push_back(i);
        return true;
    }
    for (const std::string &want : o.fields) {
        int found = -1;
        for (int i = 0; i < info.field_count && found < 0; ++i)
            if (SameName(info.fields[i].name, want.c_str())) found = i;
        if (found < 0) return fprintf(stderr, "xbdump: %s has no field %s\n", o.table.c_str(), want.c_str()), false;
        chosen->push_back(found);
    }
    return true;
}

/* A note on stderr when the code page the table's header names is not the
 * page in force for its texts (OEM for DOS pages, ANSI for Windows pages). */
void CodePageNote(const Options &o) {
    bool ansi = false;
    std::string name;
    unsigned page = LevelSevenCodePage(o.table, &ansi, &name);
    if (page == 0) {
        int id = LanguageDriverByte(o.table);
        const LanguageDriver *d = id <= 0 ? nullptr : LanguageDriverOf((uint8_t)id);
        if (!d || d->code_page == 0) return;
        page = d->code_page;
        ansi = d->ansi;
    }
    if (const char *foreign = ForeignCodePageName(page)) {
        fprintf(stderr,
                "xbdump: note: %s names code page %u (%s), which the driver cannot convert: texts are "
                "delivered as stored\n",
                o.table.c_str(), page, foreign);
        return;
    }
    unsigned in_force = ansi ? GetACP() : GetOEMCP();
    if (page != in_force)
        fprintf(stderr, "xbdump: note: %s names code page %u; the %s page in force is %u\n", o.table.c_str(), page,
                ansi ? "ANSI" : "OEM", in_force);
}

/* What kind of page the table names: OEM, ANSI, or one Windows lacks. */
std::string PageKind(unsigned page, bool ansi) {
    if (const char *foreign = ForeignCodePageName(page)) return std::string(foreign) + ", not a Windows page";
    return ansi ? "ANSI" : "OEM";
}

/* The code page the table's header names (its language-driver byte). */
void PrintCodePage(const Options &o, FILE *out) {
    // A level 7 table names its language driver; byte 29 serves when the
    // name gives no page.
    bool ansi = false;
    std::string name;
    if (const unsigned page = LevelSevenCodePage(o.table, &ansi, &name)) {
        fprintf(out, "code page: %u, %s (language driver %s)\n", page, PageKind(page, ansi).c_str(), name.c_str());
        CodePageNote(o);
        return;
    }
    int id = LanguageDriverByte(o.table);
    const LanguageDriver *d = id < 0 ? nullptr : LanguageDriverOf((uint8_t)id);
    if (id <= 0) {
        fprintf(out, "code page: none named (language driver 0x00)\n");
        return;
    }
    if (!d) {
        fprintf(out, "code page: unknown (language driver 0x%02X)\n", id);
        return;
    }
    if (d->code_page == 0) {
        fprintf(out, "code page: the system's ANSI page (language driver 0x%02X)\n", id);
        return;
    }
    fprintf(out, "code page: %u, %s (language driver 0x%02X)\n", d->code_page,
            PageKind(d->code_page, d->ansi).c_str(), id);
    CodePageNote(o);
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

/* The host's record buffer: the fields it reads marked in table order,
 * each value placed after the previous one. */
struct Layout {
    std::vector<int> in_table_order;  // the fields read
    std::vector<uint8_t> record, link;
    std::vector<uint16_t> nulls, link_nulls;

    size_t SlotOf(int field) const {
        return (size_t)(std::find(in_table_order.begin(), in_table_order.end(), field) - in_table_order.begin());
    }
};

Layout LayOut(HostFileRecord *info, const std::vector<int> &chosen) {
    Layout l;
    l.in_table_order.assign(chosen.begin(), chosen.end());
    std::sort(l.in_table_order.begin(), l.in_table_order.end());
    l.in_table_order.erase(std::unique(l.in_table_order.begin(), l.in_table_order.end()), l.in_table_order.end());
    size_t buffer_size = 0;
    for (int i = 0; i < info->field_count; ++i) info->fields[i].read_mark = 0;
    for (int i : l.in_table_order) {
        HostFieldRecord &f = info->fields[i];
        f.read_mark = 1;
        f.host_offset = (uint16_t)buffer_size;
        f.link_mark = 0;
        buffer_size += f.host_length + (size_t)8;
    }
    info->read_count = (uint16_t)l.in_table_order.size();
    info->link_count = 0;
    info->host14 = info->host18 = 0;
    l.record.resize(buffer_size + 16);
    l.link.resize(16);
    l.nulls.resize(l.in_table_order.size() + 1);
    l.link_nulls.resize(1);
    return l;
}

/* A range request on the index's first key field from --from/--to (or
 * the excluding forms); the request points into this record. */
struct Range {
    std::vector<uint8_t> low, high;
    RangeValues pair = {};
    RangeRequest request = {};
    void *requests[1] = {&request};
};

bool BuildRange(const Options &o, const HostFieldRecord &key_field, Range *r) {
    const std::string &lo = !o.from.empty() ? o.from : o.exclude_from;
    const std::string &hi = !o.to.empty() ? o.to : o.exclude_to;
    if ((!lo.empty() && !HostValueOf(key_field, lo, &r->low)) ||
        (!hi.empty() && !HostValueOf(key_field, hi, &r->high)))
        return fprintf(stderr, "xbdump: a bound is not a value of field %s\n", key_field.name), false;
    r->pair.low = lo.empty() ? nullptr : r->low.data();
    r->pair.low_included = o.exclude_from.empty() ? 1 : 0;
    r->pair.high = hi.empty() ? nullptr : r->high.data();
    r->pair.high_included = o.exclude_to.empty() ? 1 : 0;
    r->request.has_condition = 1;
    r->request.kind = 1;
    r->request.values = &r->pair;
    return true;
}

/* The key type letter a linked table gives for its key field: the field's
 * own letter, except that numbers the host holds as integers (Visual
 * FoxPro integers) come as 'I' and other numbers (currency, doubles) as
 * 'N', each in that form. */
uint16_t LookupKeyType(const HostFieldRecord &f) {
    if (f.host_type == kHostInteger && f.xbase_type == 'I') return 'I';
    if (f.host_type == kHostInteger || f.host_type == kHostDouble) return 'N';
    return f.xbase_type;
}

/* The lookup value as a linked table would pass it: in the engine's form
 * of the key type, texts as the table stores them (OEM unless the table
 * names a Windows page). */
bool BuildLookup(const Options &o, uint16_t key_type, std::vector<uint8_t> *value) {
    if (key_type == 'D') {
        int32_t n = DayNumberOf(o.lookup);
        if (n < 0) return fprintf(stderr, "xbdump: %s is no date (YYYY-MM-DD)\n", o.lookup.c_str()), false;
        std::string t = o.lookup.substr(0, 4) + o.lookup.substr(5, 2) + o.lookup.substr(8, 2);
        value->assign(t.begin(), t.end());
        value->push_back(0);
    } else if (key_type == 'N' || key_type == 'F') {
        char *end = nullptr;
        double x = strtod(o.lookup.c_str(), &end);
        if (!end || end == o.lookup.c_str() || *end)
            return fprintf(stderr, "xbdump: %s is no number\n", o.lookup.c_str()), false;
        value->assign((uint8_t *)&x, (uint8_t *)&x + 8);
    } else if (key_type == 'I') {
        char *end = nullptr;
        long long n = strtoll(o.lookup.c_str(), &end, 10);
        if (!end || end == o.lookup.c_str() || *end || n < INT32_MIN || n > INT32_MAX)
            return fprintf(stderr, "xbdump: %s is no integer\n", o.lookup.c_str()), false;
        int32_t v = (int32_t)n;
        value->assign((uint8_t *)&v, (uint8_t *)&v + 4);
    } else if (key_type == 'L') {
        uint16_t v = o.lookup == "true" || o.lookup == "T";
        value->assign((uint8_t *)&v, (uint8_t *)&v + 2);
    } else {
        *value = FromUtf8(o.lookup, o.stored_oem);
    }
    value->resize(value->size() + 256, 0);  // room the driver may use for the found key
    return true;
}

/* Where the progress display goes: a terminal, or nowhere. */
FILE *ProgressStream(const Options &o) {
    if (isatty(fileno(stderr))) return stderr;
    if (!o.output.empty() && isatty(fileno(stdout))) return stdout;
    return nullptr;
}

/* Reads record after record (by lookup or in order) and prints each. */
int ReadLoop(Driver &d, const Options &o, uintptr_t context, const HostFileRecord &info,
             const std::vector<int> &chosen, Layout &l, const std::vector<uint8_t> *lookup_value, uint16_t key_type,
             FILE *out) {
    uint32_t total = 0;
    d.Call("NRecurringRecordsToRead", (void *)context, &total, d.msg);
    FILE *progress = ProgressStream(o);
    std::vector<std::string> names;
    std::vector<bool> right;
    for (int i : chosen) {
        names.push_back(ToUtf8(info.fields[i].name, false));
        right.push_back(info.fields[i].host_type == kHostInteger || info.fields[i].host_type == kHostDouble);
    }
    Printer printer(o, out, names, right);
    printer.Header();
    long long delivered = 0;
    int status = 0;
    while (o.limit < 0 || delivered < o.limit) {
        std::fill(l.nulls.begin(), l.nulls.end(), 0);
        std::fill(l.record.begin(), l.record.end(), 0);
        uint16_t got = 0;
        uint32_t skipped = 0;
        Result r;
        if (lookup_value)
            r = d.Call("LookupMatchingRecurringRecVer15", (void *)context, lookup_value->data(), nullptr, key_type,
                       (uint16_t)(delivered == 0 ? 1 : 0), l.record.data(), l.nulls.data(), l.link.data(),
                       l.link_nulls.data(), &got, d.msg);
        else
            r = d.Call("ReadNextRecurringRecordVer15", (void *)context, l.record.data(), l.nulls.data(),
                       l.link.data(), l.link_nulls.data(), &got, &skipped, d.msg);
        if (r != 0) {
            status = r == 7 ? (fprintf(stderr, "xbdump: the driver cannot serve this read (result 7)\n"), 1)
                            : Fail(d, o.table.c_str());
            break;
        }
        if (!got) break;
        ++delivered;
        if (progress && delivered % 1000 == 0) fprintf(progress, "\r%lld of %u records", delivered, total);
        std::vector<Cell> cells;
        for (int i : chosen) {
            const HostFieldRecord &f = info.fields[i];
            cells.push_back(
                l.nulls[l.SlotOf(i)] ? Cell() : CellOf(d, o, context, f, l.record.data() + f.host_offset, &status));
        }
        printer.Row(cells);
    }
    if (progress && delivered >= 1000) fprintf(progress, "\r%lld of %u records\n", delivered, total);
    printer.Footer();
    return status;
}

int Dump(Driver &d, const Options &o, FILE *out) {
    Session s(d, o);
    if (int status = s.Open()) return status;
    bool ranged = !o.from.empty() || !o.to.empty() || !o.exclude_from.empty() || !o.exclude_to.empty();
    bool lookup = o.lookup_given;
    if (o.show_indexes) return s.PrintIndexes(out);
    // A tag, a range or a lookup chooses the index; so does an index file
    // named alone, whose order the records are then read in.
    if (!o.tag.empty() || ranged || lookup || (!o.index.empty() && !o.describe)) {
        if (int status = s.ChooseIndex()) return status;
    }
    std::vector<int> chosen;
    if (!ChooseFields(o, *s.info, &chosen)) return 2;
    if (o.describe) return Describe(o, *s.info, out), 0;
    CodePageNote(o);
    Layout layout = LayOut(s.info, chosen);

    const HostIndexEntryRecord *entry = s.chosen_index >= 0 ? &s.indexes->entries[s.chosen_index] : nullptr;
    const HostFieldRecord *key_field = nullptr;
    if (entry && entry->key_field_count > 0 && entry->key_fields && entry->key_fields[0] < s.info->field_count)
        key_field = &s.info->fields[entry->key_fields[0]];
    if ((ranged || lookup) && !key_field)
        return fprintf(stderr, "xbdump: the chosen index has no key field to match values against\n"), 2;
    Range range;
    if (ranged && !BuildRange(o, *key_field, &range)) return 2;
    uint16_t key_type = key_field ? LookupKeyType(*key_field) : 'C';
    std::vector<uint8_t> lookup_value;
    if (lookup && !BuildLookup(o, key_type, &lookup_value)) return 2;

    uint16_t range_used = 0;
    Result r;
    if (lookup) {
        uint16_t link_request[2] = {1, 0};
        uint16_t link_description[2] = {0, (uint16_t)(o.trim ? 1 : 0)};
        r = d.Call("InitDataFileAndIndexForReadV115", (void *)s.context, s.info, link_request, link_description,
                   d.msg);
    } else {
        r = d.Call("InitDataFileForReadingVer17", (void *)s.context, s.info, entry ? (void *)s.indexes : nullptr,
                   ranged ? range.requests : nullptr, (uint16_t)(ranged ? 1 : 0), &range_used, d.msg);
    }
    if (r != 0)
        return r == 7 ? (fprintf(stderr, "xbdump: the driver cannot serve this read (result 7)\n"), 1)
                      : Fail(d, o.table.c_str());
    if (ranged && !range_used) fprintf(stderr, "xbdump: the driver reads the whole index for this range\n");
    int status = ReadLoop(d, o, s.context, *s.info, chosen, layout, lookup ? &lookup_value : nullptr, key_type,
                          out);
    d.Call("TermDataFileForReading", (void *)s.context, d.msg);
    return status;
}

std::string DefaultDriverPath() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    size_t cut = p.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
#ifdef _WIN32
    return dir + "xbdrv.dll";
#else
    return dir + "libxbdrv.so";
#endif
}

}  // namespace

int main(int argc, char **argv) {
    if (WantsCheck(argc, argv)) return CheckCommand(argc, argv);  // tools/xbdump/check.cpp
    Options o;
    CLI::App app{"xbdump: print an xBase table as the report engine receives it from the driver"};
    app.allow_windows_style_options(false);  // a path may begin with a slash
    app.add_option("table", o.table, "the DBF table to read");
    app.add_option("--driver", o.driver, "the driver library (default: beside xbdump)");
    app.add_option("--format", o.format, "csv (default), json (one object per line) or table")
        ->check(CLI::IsMember({"csv", "json", "table"}));
    app.add_flag("--json-array", o.json_array, "with --format json: one JSON array of objects");
    std::string fields;
    app.add_option("--fields", fields, "A,B,...: the fields to print, in this order (default: all)");
    app.add_flag("--describe", o.describe, "print the field descriptions the host receives");
    app.add_option("--limit", o.limit, "print at most N records");
    app.add_flag("--oem", o.oem, "keep text values in the OEM character set (host option 0x4)");
    app.add_flag("--memo-oem", o.memo_oem, "keep memo texts in the OEM character set (host option 0x8)");
    app.add_option("--memo-format", o.memo_format, "binary memos as hex (default), base64 or size")
        ->check(CLI::IsMember({"hex", "base64", "size"}));
    app.add_flag("--about", o.about, "print the driver's version, capabilities and a sample message");
    app.add_flag("--check", "check tables and their indexes instead (see --check --help)");  // check.cpp
    app.add_flag("--find-index", o.find_index,
                 "attach the index named like the table (.mdx/.ndx, .ntx, .cdx; .dcx for a .dbc)");
    app.add_option("--index", o.index, "attach this index file (looked for in the table's directory)");
    app.add_option("--tag", o.tag, "read through this tag (MDX, CDX) of the attached index");
    app.add_flag("--indexes", o.show_indexes, "print the index descriptions the host receives");
    app.add_option("--from", o.from, "lower bound on the index's first key field (included)");
    app.add_option("--to", o.to, "upper bound on the index's first key field (included)");
    app.add_option("--exclude-from", o.exclude_from, "lower bound, excluded");
    app.add_option("--exclude-to", o.exclude_to, "upper bound, excluded");
    app.add_option("--lookup", o.lookup, "print every record whose index key matches this value")
        ->each([&](const std::string &) { o.lookup_given = true; });
    app.add_flag("--trim", o.trim, "with --lookup: trailing blanks of the value do not count");
    app.add_option("--output", o.output, "write the records (or descriptions) to this file");
#ifndef _WIN32
    app.add_option("--codepage", o.codepages,
                   "OEM,ANSI: the code page pair in force (default 437,1252, or XBDRV_CODEPAGES)");
#endif
    app.set_version_flag("--version", "xbdump " XB_VERSION_TEXT, "print the version");
    app.footer(
        "Exit status: 0 done, 1 a failure the driver reported, 2 not a table or a usage error\n"
        "(a path that does not exist or cannot be opened included).");
    Utf8Arguments arguments(argc, argv);
    CLI11_PARSE(app, arguments.argc(), arguments.argv());
#ifndef _WIN32
    if (!o.codepages.empty()) {
        // The stand-in (here and in the driver) reads the pair at its first use.
        setenv("XBDRV_CODEPAGES", o.codepages.c_str(), 1);
        unsigned oem = 0, ansi = 0;
        if (sscanf(o.codepages.c_str(), "%u,%u", &oem, &ansi) != 2 || GetOEMCP() != oem || GetACP() != ansi) {
            fprintf(stderr, "xbdump: --codepage %s: not a supported pair (%s)\n", o.codepages.c_str(),
                    kCodePagePairs);
            return 2;
        }
    }
#else
    _setmode(_fileno(stdout), _O_BINARY);  // LF line ends, as on Linux
#endif
    for (size_t at = 0; !fields.empty() && at <= fields.size();) {
        size_t comma = fields.find(',', at);
        if (comma == std::string::npos) comma = fields.size();
        if (comma > at) o.fields.push_back(fields.substr(at, comma - at));
        at = comma + 1;
    }
    if (!o.about && o.table.empty()) {
        fprintf(stderr, "xbdump: name a table, or --about (see --help)\n");
        return 2;
    }
    if (!o.about) {
        std::string why = OpenFailure(o.table);
        if (!why.empty()) return fprintf(stderr, "xbdump: %s: %s\n", o.table.c_str(), why.c_str()), 2;
        o.stored_oem = StoredAsOem(o.table);
    }
    FILE *out = stdout;
    if (!o.output.empty() && !(out = fopen(o.output.c_str(), "wb"))) {
        fprintf(stderr, "xbdump: %s: cannot be written (%s)\n", o.output.c_str(), strerror(errno));
        return 2;
    }

    Driver d;
    std::string path = o.driver.empty() ? DefaultDriverPath() : o.driver;
    if (!d.Load(path)) {
        fprintf(stderr, "xbdump: cannot load the driver %s\n", path.c_str());
        return 1;
    }
    d.Call("InitPhysicalDatabase", nullptr);
    if (d.Call("OpenSession", d.msg) != 0) return Fail(d, "session");
    int status = o.about ? About(d) : Dump(d, o, out);
    d.Call("TermSession", nullptr);
    d.Call("TermPhysicalDatabase", nullptr);
    if (out != stdout && fclose(out) != 0 && status == 0) {
        fprintf(stderr, "xbdump: %s: cannot be written\n", o.output.c_str());
        status = 2;
    }
    return status;
}
