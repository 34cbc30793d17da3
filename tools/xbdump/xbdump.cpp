/* xbdump: prints what a report engine receives from the xBase driver, and
 * converts xBase tables into SQLite or PostgreSQL.
 *
 * It stands in for the host: it loads the driver library at run time, takes
 * each export by name and calls it with the host's argument lists and
 * records, then prints the field descriptions and the records delivered.
 * Texts arrive in the ANSI (or, with --oem, OEM) character set of the code
 * pages in force (the system's; on Linux the stand-in's: --codepage, or
 * the pair the table names) and are printed as UTF-8.
 *
 * Exit status: 0 done, 1 a failure the driver reported, 2 not a table or a
 * usage error (a path that cannot be opened included). Every usage error
 * is one line that names the problem. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "output.h"
#include "session.h"
#include "values.h"
#include "xbdump.h"

namespace xbdump {
namespace {

int About(Driver &d) {
    uint16_t major = 0, minor = 0;
    d.Call("PhysDbVersionNumber", &major, &minor, d.msg);
    char *name = nullptr;
    d.Call("FetchDatabaseName", &name, d.msg);
    printf("driver: %s %u.%u\n", name ? name : "?", major, minor);
    // The name was handed out by the driver and goes back to it through the matching export, after
    // it has been printed.
    d.Call("FreeDatabaseName", &name, d.msg);
    struct {
        const char *name;
        // Tells whether the export stores its answer in 32 or 16 bits. The variable passed has to
        // be of that size: a 32-bit store into a16 would overwrite what lies beside it.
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
    // The open call uses this variable both ways, with option bits going in and the table's handle
    // coming out. Zero asks for no options.
    uintptr_t context = 0;
    Result r = d.Call("OpenDataFileAndIndexChoiceVer113", "missing.dbf", nullptr, &choice, (void **)&context,
                      nullptr, nullptr, nullptr, nullptr, nullptr, d.msg);
    if (r == 1) printf("message for a missing table: %s\n", ToUtf8(d.msg, false).c_str());
    if (context) d.Call("CloseDataFile", (void **)&context, d.msg);
    return 0;
}


/* A value the user typed for a field, in the host's value format (texts in
 * ANSI: the driver converts them to the table's character set). */
bool HostValueOf(const HostFieldRecord &f, const std::string &text, std::vector<uint8_t> *out) {
    out->clear();
    switch (f.host_type) {
    case kHostInteger: {
        char *end = nullptr;
        long n = strtol(text.c_str(), &end, 10);
        // Text left over after the number makes the whole bound invalid, so "12abc" is refused
        // rather than taken as 12.
        if (!end || *end) return false;
        int32_t v = (int32_t)n;
        out->assign((uint8_t *)&v, (uint8_t *)&v + 4);
        return true;
    }
    case kHostDouble: {
        char *end = nullptr;
        // Scaled by 100, as the host keeps its doubles: "12.5" becomes 1250.0. BuildLookup passes
        // its numbers unscaled, so the two conversions cannot stand in for each other.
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
        // A zero so far may mean false or an unknown word; only the three listed spellings of
        // false are accepted for it.
        if (!v && text != "false" && text != "F" && text != "0") return false;
        out->assign((uint8_t *)&v, (uint8_t *)&v + 2);
        return true;
    }
    // Texts, and types without a case of their own, go out as ANSI with a terminating zero,
    // whatever --oem says, since that option concerns the texts delivered.
    default: *out = FromUtf8(text, false); return true;
    }
}


/* A range request on the index's first key field from --from/--to (or
 * the excluding forms); the request points into this record. */
struct Range {
    // The converted bounds live here because the request holds just their addresses. The record
    // also points into itself, so it must stay where it was filled: a copy would still refer to
    // the original.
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
        return Say("a bound is not a value of field %s", key_field.name), false;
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
        int year = 0, month = 0, day = 0;
        if (DayNumberOf(o.lookup, &year, &month, &day) < 0 || year < 0 || year > 9999)
            return Say("%s is no date (YYYY-MM-DD)", o.lookup.c_str()), false;
        char t[16];  // the key as the table stores the date: YYYYMMDD
        snprintf(t, sizeof t, "%04d%02d%02d", year, month, day);
        value->assign(t, t + 9);
    } else if (key_type == 'N' || key_type == 'F') {
        char *end = nullptr;
        double x = strtod(o.lookup.c_str(), &end);
        if (!end || end == o.lookup.c_str() || *end) return Say("%s is no number", o.lookup.c_str()), false;
        value->assign((uint8_t *)&x, (uint8_t *)&x + 8);
    } else if (key_type == 'I') {
        char *end = nullptr;
        long long n = strtoll(o.lookup.c_str(), &end, 10);
        if (!end || end == o.lookup.c_str() || *end || n < INT32_MIN || n > INT32_MAX)
            return Say("%s is no integer", o.lookup.c_str()), false;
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


int Dump(Driver &d, const Options &o, Sink *sink) {
    Session s(d, o);
    if (int status = s.Open()) return status;
    if (o.show_indexes) return s.PrintIndexes(sink->file());
    // A tag, a range or a lookup chooses the index; so does an index file
    // named alone, whose order the records are then read in.
    if (!o.tag.empty() || o.Ranged() || o.lookup_given || (!o.index.empty() && !o.describe)) {
        if (int status = s.ChooseIndex()) return status;
    }
    std::vector<int> chosen;
    if (!ChooseFields(o, *s.info, &chosen)) return 2;
    if (o.describe) return Describe(o, *s.info, sink->file()), 0;
    CodePageNote(o);

    const HostIndexEntryRecord *entry = s.chosen_index >= 0 ? &s.indexes->entries[s.chosen_index] : nullptr;
    const HostFieldRecord *key_field = nullptr;
    if (entry && entry->key_field_count > 0 && entry->key_fields && entry->key_fields[0] < s.info->field_count)
        key_field = &s.info->fields[entry->key_fields[0]];
    if ((o.Ranged() || o.lookup_given) && !key_field)
        return Say("the chosen index has no key field to match values against"), 2;
    Range range;
    if (o.Ranged() && !BuildRange(o, *key_field, &range)) return 2;
    uint16_t key_type = key_field ? LookupKeyType(*key_field) : 'C';
    std::vector<uint8_t> lookup_value;
    if (o.lookup_given && !BuildLookup(o, key_type, &lookup_value)) return 2;

    Plan plan = MakePlan(o, s, chosen, o.oem && o.stored_oem, o.memo_oem && o.stored_oem);
    uint16_t range_used = 0;
    Result r;
    if (o.lookup_given) {
        uint16_t link_request[2] = {1, 0};
        uint16_t link_description[2] = {0, (uint16_t)(o.trim ? 1 : 0)};
        r = d.Call("InitDataFileAndIndexForReadV115", (void *)s.context, s.info, link_request, link_description,
                   d.msg);
    } else {
        r = d.Call("InitDataFileForReadingVer17", (void *)s.context, s.info, entry ? (void *)s.indexes : nullptr,
                   o.Ranged() ? range.requests : nullptr, (uint16_t)(o.Ranged() ? 1 : 0), &range_used, d.msg);
    }
    if (r != 0) return r == 7 ? (Say("the driver cannot serve this read (result 7)"), 1) : Fail(d, o.table.c_str());
    if (o.Ranged() && !range_used) Say("the driver reads the whole index for this range");
    std::unique_ptr<RowOutput> out(NewTextOutput(o, sink));
    ReadRequest request;
    request.lookup_value = o.lookup_given ? &lookup_value : nullptr;
    request.key_type = key_type;
    int status = RunRead(d, o, s, plan, request, out.get());
    d.Call("TermDataFileForReading", (void *)s.context, d.msg);
    return status;
}

/* A usage error: one line, exit status 2. */
int Usage(const std::string &problem) {
    Say("%s (see --help)", problem.c_str());
    return 2;
}

/* The options' values checked and taken in; 0, or the exit status of a
 * usage error. */
int CheckOptions(Options &o, const std::string &fields, const std::string &limit) {
    static const char *kFormats[] = {"csv", "json", "table", "postgres"};
    if (std::find_if(std::begin(kFormats), std::end(kFormats), [&](const char *f) { return o.format == f; }) ==
        std::end(kFormats))
        return Usage("--format " + o.format + ": not a format (csv, json, table, postgres)");
    if (o.memo_format != "hex" && o.memo_format != "base64" && o.memo_format != "size")
        return Usage("--memo-format " + o.memo_format + ": not a form (hex, base64, size)");
    if (!limit.empty()) {
        char *end = nullptr;
        errno = 0;
        long long n = strtoll(limit.c_str(), &end, 10);
        if (!end || *end || end == limit.c_str() || errno || n < 0)
            return Usage("--limit " + limit + ": not a number of records (0 or more)");
        o.limit = n;
    }
    for (size_t at = 0; !fields.empty() && at <= fields.size();) {
        size_t comma = fields.find(',', at);
        if (comma == std::string::npos) comma = fields.size();
        if (comma > at) o.fields.push_back(fields.substr(at, comma - at));
        at = comma + 1;
    }
    const bool converting = !o.sqlite.empty() || o.format == "postgres";
    if (o.about) return 0;
    if (o.tables.empty()) return Usage("name a table, or --about");
    if (o.tables.size() > 1 && !converting && !o.info)
        return Usage("one table at a time (two given: " + o.tables[0] + ", " + o.tables[1] +
                     "); --info, --sqlite and --format postgres take several");
    if (!o.index.empty() && o.find_index) return Usage("--index and --find-index: choose one");
    if (o.index.empty() && !o.find_index) {
        const char *needs = !o.tag.empty()            ? "--tag"
                            : !o.from.empty()         ? "--from"
                            : !o.to.empty()           ? "--to"
                            : !o.exclude_from.empty() ? "--exclude-from"
                            : !o.exclude_to.empty()   ? "--exclude-to"
                            : o.lookup_given          ? "--lookup"
                                                      : nullptr;
        if (needs) return Usage(std::string(needs) + " reads through an index: add --index FILE or --find-index");
    }
    if (o.trim && !o.lookup_given) return Usage("--trim goes with --lookup");
    if (o.json_array && o.format != "json") return Usage("--json-array goes with --format json");
    if (converting && (o.IndexRead() || o.describe || o.show_indexes || o.info || !o.fields.empty() || o.recno))
        return Usage(
            "--sqlite and --format postgres convert whole tables: --find-index and --deleted go with them");
    if (!o.sqlite.empty() && o.format != "csv") return Usage("--sqlite and --format: choose one");
    if ((o.force || o.exact) && !converting)
        return Usage("--force and --exact go with --sqlite or --format postgres");
    if (o.deleted && (o.Ranged() || o.lookup_given || !o.tag.empty() || !o.index.empty()))
        return Usage("--deleted reads in record order: it cannot go with an index read");
    // --indexes lists what --find-index attaches when no index is named.
    if (o.show_indexes && o.index.empty()) o.find_index = true;
    o.table = o.tables[0];
    return 0;
}

}  // namespace
}  // namespace xbdump

using namespace xbdump;

int main(int argc, char **argv) {
    if (WantsCheck(argc, argv)) return CheckCommand(argc, argv);  // tools/xbdump/check.cpp
    Options o;
    CLI::App app{"xbdump: print an xBase table as the report engine receives it from the driver"};
    app.allow_windows_style_options(false);  // a path may begin with a slash
    app.allow_extras(true);                  // unknown options are said below, in one line
    std::string fields, limit;
    app.add_option("table", o.tables,
                   "the DBF table to read (--info, --sqlite, --format postgres: tables or folders)");
    app.add_option("--driver", o.driver, "the driver library (default: beside xbdump)");
    app.add_option("--format", o.format,
                   "csv (default), json (one object per line), table, or postgres (SQL for psql)");
    app.add_flag("--json-array", o.json_array, "with --format json: one JSON array of objects");
    app.add_option("--fields", fields, "A,B,...: the fields to print, in this order (default: all)");
    app.add_flag("--describe", o.describe, "print the field descriptions the host receives");
    app.add_flag("--info", o.info, "print what the table's header says: version, kind, records, memo file, ...");
    app.add_option("--limit", limit, "print at most N records");
    app.add_flag("--deleted", o.deleted, "include deleted records, with a _deleted column (record order)");
    app.add_flag("--recno", o.recno, "a _recno column: each record's number");
    app.add_flag("--oem", o.oem, "keep text values in the OEM character set (host option 0x4)");
    app.add_flag("--memo-oem", o.memo_oem, "keep memo texts in the OEM character set (host option 0x8)");
    app.add_option("--memo-format", o.memo_format, "binary memos as hex (default), base64 or size");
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
    app.add_option("--sqlite", o.sqlite, "convert the tables (or the tables of folders) into this SQLite database");
    app.add_flag("--force", o.force, "replace an existing --sqlite database (postgres: DROP TABLE IF EXISTS)");
    app.add_flag("--exact", o.exact, "in conversions, numbers with decimals and currency as their digits (text)");
#ifndef _WIN32
    app.add_option("--codepage", o.codepages,
                   "OEM,ANSI: the code page pair in force (default: the pair the table names, else 437,1252; "
                   "or XBDRV_CODEPAGES)");
#endif
    app.set_version_flag("--version", "xbdump " XB_VERSION_TEXT, "print the version");
    app.footer(
        "Exit status: 0 done, 1 a failure the driver reported, 2 not a table or a usage error\n"
        "(a path that does not exist or cannot be opened included).");
    Utf8Arguments arguments(argc, argv);
    try {
        app.parse(arguments.argc(), arguments.argv());
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string what = e.what();
        size_t colon = what.find(':');
        if (what.find("required") != std::string::npos && colon != std::string::npos)
            return Usage(what.substr(0, colon) + " needs a value");
        return Usage(what);
    }
    for (const std::string &extra : app.remaining())
        if (!extra.empty() && extra[0] == '-') return Usage("unknown option " + extra);
    if (!app.remaining().empty()) return Usage("unexpected argument " + app.remaining()[0]);
    if (int status = CheckOptions(o, fields, limit)) return status;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // LF line ends, as on Linux
#endif
    const bool converting = !o.sqlite.empty() || o.format == "postgres";
    if (!o.about && !converting && !o.info) {
        std::string why = OpenFailure(o.table);
        if (why == "a folder, not a file")
            return Say("%s: a folder, not a table (--sqlite and --format postgres convert the tables of a folder)",
                       o.table.c_str()),
                   2;
        if (!why.empty()) return Say("%s: %s", o.table.c_str(), why.c_str()), 2;
        o.stored_oem = StoredAsOem(o.table);
        if (!ChooseCodePages(o)) return 2;
    }
    if (converting) {
        // One code page pair serves the whole conversion: the one the first
        // table that names a page names (Linux; --codepage still rules).
        Options first = o;
        first.table.clear();
        for (const std::string &t : TablesOf(o.tables))
            if (TablePage(t).page) {
                first.table = t;
                break;
            }
        if (!ChooseCodePages(first)) return 2;
    }
    Sink sink;
    if (!sink.Open(o.output)) {
        Say("%s: cannot be written (%s)", o.output.c_str(), strerror(errno));
        return 2;
    }

    Driver d;
    std::string path = o.driver.empty() ? DefaultDriverPath() : o.driver;
    if (!d.Load(path)) {
        Say("cannot load the driver %s", path.c_str());
        return 1;
    }
    d.Call("InitPhysicalDatabase", nullptr);
    if (d.Call("OpenSession", d.msg) != 0) return Fail(d, "session");
    int status;
    if (o.about) status = About(d);
    else if (o.info)
        status = PrintInfo(d, o, o.tables, &sink);
    else if (converting)
        status = Convert(d, o, &sink);
    else
        status = Dump(d, o, &sink);
    d.Call("TermSession", nullptr);
    d.Call("TermPhysicalDatabase", nullptr);
    if (!sink.Close() && status == 0) {
        Say("%s: cannot be written", o.output.empty() ? "the standard output" : o.output.c_str());
        status = 2;
    }
    return status;
}
