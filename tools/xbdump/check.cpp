/* xbdump --check: whether each table is sound and each of its indexes in
 * step with it. The check itself is the engine's (C_ALL/CHECK), reached
 * through the driver's checker exports, which hosts never call; this file
 * finds the tables, asks for the check step by step (showing how far it
 * got on a terminal) and prints what it found, as a table or as JSON.
 *
 * Exit status: 0 when every verdict is ok, collated or not checked and no
 * table has a problem; 1 when a problem was found; 2 for a usage error or a
 * file that cannot be read at all. */
#include <windows.h>

#include <stdio.h>
#include <string.h>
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
#include <filesystem>
#include <string>
#include <vector>

#include "../../C_ALL/check.h"
#include "check.h"
#include "text.h"
#include "xbdump.h"

namespace {

typedef uint32_t Result;
typedef nlohmann::ordered_json Json;

struct CheckOptions {
    std::vector<std::string> paths;
    std::string driver;
    std::string format = "table";
    bool find_index = false;
    std::string index;
    std::string tag;
    std::string codepages;
};

/* The driver's checker exports. */
class Checker {
public:
    bool Load(const std::string &path) {
        module_ = LoadLibraryA(path.c_str());
        return module_ != nullptr;
    }
    ~Checker() {
        if (module_) FreeLibrary(module_);
    }
    template <typename... A>
    Result Call(const char *name, A... args) {
        typedef Result(WINAPI * Fn)(A...);
        FARPROC f = GetProcAddress(module_, name);
        if (!f) {
            snprintf(msg, sizeof msg, "the driver has no export %s", name);
            return 1;
        }
        msg[0] = '\0';
        return ((Fn)(void *)f)(args...);
    }
    char msg[256] = "";

private:
    HMODULE module_ = nullptr;
};

std::string Extension(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

/* Why a path cannot be read, in the system's words; empty when it can. */
std::string ReadFailure(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return "";
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    default: return "cannot be opened";
    }
}

/* The tables of a folder: its DBF and DBC files, by name. */
std::vector<std::string> TablesIn(const std::string &folder) {
    std::vector<std::string> tables;
    std::error_code e;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(folder), e)) {
        std::error_code f;
        if (!entry.is_regular_file(f)) continue;
        std::string name;
        try {
            name = entry.path().filename().string();  // in the code page paths are given in
        } catch (const std::exception &) {
            continue;  // a name that page cannot spell
        }
        const std::string ext = Extension(name);
        if (xbdump::SameName(ext.c_str(), ".DBF") || xbdump::SameName(ext.c_str(), ".DBC")) tables.push_back(name);
    }
    std::sort(tables.begin(), tables.end());
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    for (std::string &t : tables) t = dir + t;
    return tables;
}

/* The index file as the driver looks for it: in the table's folder, unless
 * the name has a folder of its own. */
std::string IndexBeside(const std::string &table, const std::string &index) {
    if (index.find_first_of("/\\") != std::string::npos) return index;
    const size_t cut = table.find_last_of("/\\");
    return (cut == std::string::npos ? std::string() : table.substr(0, cut + 1)) + index;
}

/* ---- what a check found, as text ------------------------------------------ */

struct TagFound {
    CheckIndexReport report;
    std::vector<CheckItem> items;
};

struct TableFound {
    CheckTableReport report;
    std::vector<CheckTableProblem> problems;
    std::vector<TagFound> tags;
};

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

/* A key or value as a reader reads it; null when there is none. */
Json TextValue(const char *text, uint8_t form, bool oem) {
    switch (form) {
    case kTextCodePage: return Trimmed(ToUtf8(text, oem));
    case kTextAscii: return Trimmed(text);
    default: return nullptr;
    }
}

std::string Quoted(const Json &v) { return v.is_null() ? "null" : "\"" + v.get<std::string>() + "\""; }

const char *VerdictName(int32_t v) {
    switch (v) {
    case kCheckOk: return "ok";
    case kCheckCollated: return "collated";
    case kCheckStale: return "stale";
    case kCheckDamaged: return "damaged";
    default: return "not checked";
    }
}

const char *OrderName(int32_t order) {
    switch (order) {
    case kOrderCaseless: return "letters without regard to case";
    case kOrderAnsiLetters: return "letters without regard to case or accents (code page 1252)";
    case kOrderOemLetters: return "letters without regard to case or accents (code pages 437, 850)";
    case kOrderPrefix: return "a key that is the start of another counts as equal";
    case kOrderPrefixCaseless:
        return "without regard to case, a key that is the start of another counting as equal";
    case kOrderPrefixAnsiLetters:
    case kOrderPrefixOemLetters:
        return "without regard to case or accents, a key that is the start of another counting as equal";
    default: return "";
    }
}

/* A status as "status -206 (xBase error: File corrupted.)". */
std::string StatusText(int32_t status, const char *message) {
    std::string s = "status " + std::to_string(status);
    if (message[0]) s += std::string(" (") + message + ")";
    return s;
}

std::string TableProblemText(const CheckTableReport &t, const CheckTableProblem &p) {
    const std::string record = "record " + std::to_string(p.record);
    const std::string where = record + ", field " + p.field + ": memo block " + std::to_string(p.block);
    switch (p.kind) {
    case kTableRefused: return "its header does not fit its fields: " + StatusText(p.status, p.message);
    case kTableCut:
        return "the header counts " + std::to_string(t.records) + " records, the file holds " +
               std::to_string(p.number);
    case kTableUnreadable:
        return record + " cannot be read, " + StatusText(p.status, p.message) +
               "; the records from it on are not checked";
    case kTableMemoMissing: return "it has memo fields, and " + std::string(p.name) + " is not beside it";
    case kTableMemoUnusable:
        return std::string("its memo file ") + p.name + " cannot be used: " + StatusText(p.status, p.message);
    case kTableMemoOutside: return where + " lies outside the memo file (" + std::to_string(p.number) + " blocks)";
    case kTableMemoInside:
        return where + " does not start a memo: it lies inside the memo of record " + std::to_string(p.number);
    case kTableMemoUnreadable:
        return where + ": the memo runs past the end of the file, " + StatusText(p.status, p.message);
    case kTableProductionMissing:
        return std::string("the header flags a production index, and ") + p.name + " is not beside the table";
    default: return "problem " + std::to_string(p.kind);
    }
}

std::string ItemText(const CheckItem &item, const CheckTableReport &t) {
    const bool oem = t.stored_oem != 0;
    const Json key = TextValue(item.key, item.key_form, oem), field = TextValue(item.field, item.field_form, oem);
    const std::string record = "record " + std::to_string(item.record);
    switch (item.kind) {
    case kItemStale: return record + " has the key " + Quoted(key) + ", its fields give " + Quoted(field);
    case kItemNoEntry:
        return record + " has no entry" + (item.field_form ? " (its key " + Quoted(field) + ")" : std::string());
    case kItemPastCount:
        return "an entry names " + record + ", past the table's " + std::to_string(t.records) + " (key " +
               Quoted(key) + ")";
    case kItemSecondEntry: return record + " has a second entry (key " + Quoted(key) + ")";
    case kItemOutOfOrder: return record + "'s key " + Quoted(key) + " comes before the key before it";
    default: return record;
    }
}

/* What a check of the tag could not look at. */
std::vector<std::string> LeftOut(const CheckIndexReport &r) {
    std::vector<std::string> out;
    if (r.left_out & kLeftCollation)
        out.push_back("keys not compared with records: they hold the weights of the tag's collation");
    else if (r.left_out & kLeftKeys)
        out.push_back(std::string("keys not compared with records: no key of ") + r.expression + " is built");
    const char *why = (r.left_out & kLeftForClause)   ? "FOR clause"
                      : (r.left_out & kLeftCandidate) ? "a candidate key"
                      : (r.left_out & kLeftUnique)    ? "unique keys"
                                                      : nullptr;
    if (why) {
        std::string s = std::string("records without an entry not checked (") + why;
        if ((r.left_out & kLeftForClause) && r.condition[0] && strcmp(r.condition, "?") != 0)
            s += std::string(" ") + r.condition;
        out.push_back(s + ")");
    }
    if (r.left_out & kLeftOrder) out.push_back("the order of its binary keys not checked");
    return out;
}

/* "1 key", "2 keys". */
std::string Count(int64_t n, const char *noun) {
    return std::to_string((long long)n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Join(const std::vector<std::string> &parts, const char *with) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? with : "") + parts[i];
    return s;
}

std::string TagLine(const TableFound &t, const TagFound &g) {
    const CheckIndexReport &r = g.report;
    std::string line = std::string("  ") + r.file + (r.tag[0] ? std::string(" tag ") + r.tag : std::string()) +
                       ": ";
    if (r.verdict == kCheckNotChecked) {
        line += "not checked: ";
        if (r.reason == kReasonOtherTable)
            line += std::string("its key ") + r.expression + " names no field of this table";
        else
            line += "the engine does not read it, " + StatusText(r.status, r.message);
        return line;
    }
    line += Count(r.keys, "key") + ": " + VerdictName(r.verdict);
    std::vector<std::string> notes;
    if (r.verdict == kCheckCollated) notes.push_back(std::string("in the order of ") + OrderName(r.order));
    if (r.status != 0) {
        std::string where = StatusText(r.status, r.message);
        if (r.page >= 0) where += ", at the page at offset " + std::to_string((long long)r.page);
        if (r.after_record > 0) where += ", after the entry of record " + std::to_string(r.after_record);
        notes.push_back(where);
    }
    std::vector<std::string> items;
    for (size_t i = 0; i < g.items.size() && i < 3; ++i) items.push_back(ItemText(g.items[i], t.report));
    if (!items.empty()) notes.push_back(Join(items, "; "));
    const int32_t told = (int32_t)items.size() + (r.status != 0 ? 1 : 0);
    if (r.problem_count > told) notes.push_back(Count(r.problem_count, "problem") + " in all");
    if (!notes.empty()) line += ": " + Join(notes, "; ");
    const std::vector<std::string> left = LeftOut(r);
    if (!left.empty()) line += "; " + Join(left, "; ");
    return line;
}

std::string TableLine(const TableFound &t) {
    const CheckTableReport &r = t.report;
    std::string line = std::string(r.path) + ": ";
    bool refused = false;
    for (const CheckTableProblem &p : t.problems) refused = refused || p.kind == kTableRefused;
    if (!refused)
        line += Count(r.records, "record") + ", " + std::to_string(r.live) + " live, " + std::to_string(r.deleted) +
                " deleted: ";
    if (r.problem_count == 0) return line + "ok";
    std::vector<std::string> texts;
    for (const CheckTableProblem &p : t.problems) texts.push_back(TableProblemText(r, p));
    line += std::to_string(r.problem_count) + (r.problem_count == 1 ? " problem: " : " problems: ") +
            Join(texts, "; ");
    if (r.problem_count > (int32_t)t.problems.size())
        line += "; and " + std::to_string(r.problem_count - (int32_t)t.problems.size()) + " more";
    return line;
}

Json TableJson(const TableFound &t) {
    const CheckTableReport &r = t.report;
    const bool oem = r.stored_oem != 0;
    Json j = Json::object();
    j["table"] = r.path;
    j["records"] = r.records;
    j["live"] = r.live;
    j["deleted"] = r.deleted;
    Json problems = Json::array();
    for (const CheckTableProblem &p : t.problems) problems.push_back(TableProblemText(r, p));
    j["problems"] = problems;
    Json indexes = Json::array();
    for (const TagFound &g : t.tags) {
        Json x = Json::object();
        x["file"] = g.report.file;
        x["tag"] = g.report.tag[0] ? Json(g.report.tag) : Json(nullptr);
        x["keys"] = g.report.keys;
        x["verdict"] = VerdictName(g.report.verdict);
        x["problem_count"] = g.report.problem_count;
        Json items = Json::array();
        for (const CheckItem &item : g.items) {
            Json i = Json::object();
            i["record"] = item.record;
            i["key"] = TextValue(item.key, item.key_form, oem);
            i["field"] = TextValue(item.field, item.field_form, oem);
            items.push_back(i);
        }
        x["problems"] = items;
        indexes.push_back(x);
    }
    j["indexes"] = indexes;
    return j;
}

/* ---- running the checks ------------------------------------------------------ */

struct Tally {
    int tables = 0, tables_with_problems = 0, tags = 0;
    int verdicts[5] = {0, 0, 0, 0, 0};
    int status = 0;
    void Worst(int s) {
        if (s > status) status = s;
    }
};

/* Shows how far a check got, on a terminal. */
class Progress {
public:
    Progress() : on_(isatty(fileno(stderr)) != 0) {}
    void Show(const std::string &table, uint32_t done, uint32_t total) {
        if (!on_ || total < kShownFrom) return;
        fprintf(stderr, "\rchecking %s: %u%%", table.c_str(),
                (unsigned)((uint64_t)done * 100 / (total ? total : 1)));
        shown_ = true;
    }
    void Clear() {
        if (shown_) fprintf(stderr, "\r%*s\r", 60, "");
        shown_ = false;
    }

private:
    static const uint32_t kShownFrom = 200000;
    bool on_;
    bool shown_ = false;
};

/* Checks one table; false (with the message printed) when it cannot be
 * checked at all. */
bool CheckTable(Checker &c, const CheckOptions &o, const std::string &table, TableFound *found) {
    std::string why = ReadFailure(table);
    if (!why.empty()) {
        fprintf(stderr, "xbdump: %s: %s\n", table.c_str(), why.c_str());
        return false;
    }
    std::string index;
    if (!o.index.empty()) {
        index = IndexBeside(table, o.index);
        why = ReadFailure(index);
        if (!why.empty()) {
            fprintf(stderr, "xbdump: %s: %s\n", index.c_str(), why.c_str());
            return false;
        }
    }
    void *check = nullptr;
    if (c.Call("CheckerOpen", table.c_str(), index.empty() ? nullptr : index.c_str(),
               o.tag.empty() ? nullptr : o.tag.c_str(), &check, c.msg) != 0) {
        fprintf(stderr, "xbdump: %s: %s\n", index.empty() || o.tag.empty() ? table.c_str() : index.c_str(), c.msg);
        return false;
    }
    Progress progress;
    uint16_t finished = 0;
    bool ok = true;
    while (!finished) {
        uint32_t done = 0, total = 0;
        if (c.Call("CheckerStep", check, (uint32_t)65536, &done, &total, &finished, c.msg) != 0) {
            fprintf(stderr, "xbdump: %s: %s\n", table.c_str(), c.msg);
            ok = false;
            break;
        }
        progress.Show(table, done, total);
    }
    progress.Clear();
    if (ok && c.Call("CheckerTable", check, &found->report, c.msg) == 0) {
        for (int32_t i = 0; i < found->report.problems_kept; ++i) {
            CheckTableProblem p;
            if (c.Call("CheckerTableProblem", check, i, &p, c.msg) == 0) found->problems.push_back(p);
        }
        for (int32_t i = 0; i < found->report.index_count; ++i) {
            TagFound g;
            if (c.Call("CheckerIndex", check, i, &g.report, c.msg) != 0) continue;
            for (int32_t k = 0; k < g.report.item_count; ++k) {
                CheckItem item;
                if (c.Call("CheckerItem", check, i, k, &item, c.msg) == 0) g.items.push_back(item);
            }
            found->tags.push_back(g);
        }
    } else if (ok) {
        fprintf(stderr, "xbdump: %s: %s\n", table.c_str(), c.msg);
        ok = false;
    }
    c.Call("CheckerClose", &check, c.msg);
    return ok;
}

int Run(Checker &c, const CheckOptions &o) {
    std::vector<std::string> tables;
    for (const std::string &p : o.paths) {
        if (xbdump::IsFolder(p)) {
            if (!o.index.empty())
                return fprintf(stderr, "xbdump: --index names an index of one table, not of a folder's\n"), 2;
            const std::vector<std::string> in = TablesIn(p);
            tables.insert(tables.end(), in.begin(), in.end());
        } else {
            tables.push_back(p);
        }
    }
    Tally tally;
    for (const std::string &table : tables) {
        TableFound found;
        if (!CheckTable(c, o, table, &found)) {
            tally.Worst(2);
            continue;
        }
        ++tally.tables;
        bool problems = found.report.problem_count > 0;
        if (problems) ++tally.tables_with_problems;
        for (const TagFound &g : found.tags) {
            ++tally.tags;
            ++tally.verdicts[g.report.verdict >= 0 && g.report.verdict <= 4 ? g.report.verdict : 4];
            problems = problems || g.report.verdict == kCheckStale || g.report.verdict == kCheckDamaged;
        }
        if (problems) tally.Worst(1);
        if (o.format == "json") {
            printf("%s\n", TableJson(found).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            printf("%s\n", TableLine(found).c_str());
            for (const TagFound &g : found.tags) printf("%s\n", TagLine(found, g).c_str());
        }
        fflush(stdout);
    }
    if (o.format != "json") {
        std::vector<std::string> counts;
        for (int v = 0; v <= 4; ++v)
            if (tally.verdicts[v]) counts.push_back(std::to_string(tally.verdicts[v]) + " " + VerdictName(v));
        std::string line = std::to_string(tally.tables) + (tally.tables == 1 ? " table, " : " tables, ") +
                           std::to_string(tally.tags) + (tally.tags == 1 ? " index or tag" : " indexes and tags");
        if (!counts.empty()) line += ": " + Join(counts, ", ");
        if (tally.tables_with_problems)
            line += "; " + std::to_string(tally.tables_with_problems) +
                    (tally.tables_with_problems == 1 ? " table with problems" : " tables with problems");
        printf("%s\n", line.c_str());
    }
    return tally.status;
}

}  // namespace

bool WantsCheck(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) return false;
        if (strcmp(argv[i], "--check") == 0) return true;
    }
    return false;
}

int CheckCommand(int argc, char **argv) {
    CheckOptions o;
    bool check = false;
    CLI::App app{"xbdump --check: whether tables are sound and their indexes in step with them"};
    app.allow_windows_style_options(false);  // a path may begin with a slash
    app.add_flag("--check", check, "check tables and their indexes")->required();
    app.add_option("path", o.paths, "tables, or folders whose tables to check")->required();
    app.add_option("--driver", o.driver, "the driver library (default: beside xbdump)");
    app.add_option("--format", o.format, "table (default) or json (one object per line and table)")
        ->check(CLI::IsMember({"table", "json"}));
    auto *find = app.add_flag("--find-index", o.find_index,
                              "check every index that belongs to the table (the default)");
    auto *index = app.add_option("--index", o.index,
                                 "check this index file only (looked for in the table's folder)");
    app.add_option("--tag", o.tag, "with --index: check this tag of an MDX or CDX only")->needs(index);
    find->excludes(index);
#ifndef _WIN32
    app.add_option("--codepage", o.codepages,
                   "OEM,ANSI: the code page pair in force (default 437,1252, or XBDRV_CODEPAGES)");
#endif
    app.footer(
        "Exit status: 0 every verdict ok, collated or not checked; 1 a problem found;\n"
        "2 a usage error or a file that cannot be read at all.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        fprintf(stderr, "xbdump: %s (see --help)\n", e.what());
        return 2;
    }
#ifndef _WIN32
    if (!o.codepages.empty()) {
        setenv("XBDRV_CODEPAGES", o.codepages.c_str(), 1);
        unsigned oem = 0, ansi = 0;
        if (sscanf(o.codepages.c_str(), "%u,%u", &oem, &ansi) != 2 || GetOEMCP() != oem || GetACP() != ansi) {
            fprintf(stderr, "xbdump: --codepage %s: not a supported pair\n", o.codepages.c_str());
            return 2;
        }
    }
#else
    _setmode(_fileno(stdout), _O_BINARY);  // LF line ends, as on Linux
#endif
    Checker c;
    const std::string path = o.driver.empty() ? xbdump::DefaultDriverPath() : o.driver;
    if (!c.Load(path)) {
        fprintf(stderr, "xbdump: cannot load the driver %s\n", path.c_str());
        return 2;
    }
    c.Call("InitPhysicalDatabase", nullptr);
    if (c.Call("OpenSession", c.msg) != 0) {
        fprintf(stderr, "xbdump: session: %s\n", c.msg);
        return 2;
    }
    const int status = Run(c, o);
    c.Call("TermSession", nullptr);
    c.Call("TermPhysicalDatabase", nullptr);
    return status;
}
