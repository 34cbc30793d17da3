/* xbdump --check as a user runs it: indexes of every kind built by the
 * project's writers, sound, stale (a field edited after indexing) and
 * damaged (a dropped key, two keys swapped, a record number past the count,
 * a page under two parents), a CDX sorted without regard to case; table
 * problems; the indexes that belong to a table; the real files of other
 * programs; the JSON and table forms; the exit statuses. */
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdx_writer.h"
#include "check.h"
#include "dbf_writer.h"
#include "engine.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "support.h"
#include "xbdump_run.h"
#include "vfp_writer.h"

using namespace xbtest;
using nlohmann::json;

namespace {

std::string Q(const std::string &path) { return Quoted(path); }

/* The JSON lines of a run, by the file name of their table. */
std::map<std::string, json> ByTable(const std::string &out) {
    std::map<std::string, json> tables;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != '{') continue;
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        std::string path = j["table"].get<std::string>();
        tables[path.substr(path.find_last_of("/\\") + 1)] = j;
    }
    return tables;
}

/* ---- the fixtures ---------------------------------------------------------- */

const char *const kNames[12] = {"ALDER", "BIRCH",   "CEDAR", "DAPHNE", "ELM",  "FIR",
                                "GORSE", "JUNIPER", "HAZEL", "IVY",    "KALE", "LARCH"};
const int kDeleted = 7;  // a deleted record keeps its entry, as writers keep it

/* Record r (from 1) of the table: its name, and a number. */
std::string NameOf(int r) { return kNames[(r * 5) % 12]; }
int NumberOf(int r) { return r * 7 - 30; }

struct Entry {
    std::string key;  // bytes as the index stores them
    uint32_t record;
};

enum Variant { kSound, kStale, kDropped, kSwapped, kPastCount, kTwoParents, kNumbers, kDescending };
const char *const kVariantNames[] = {"sound", "stale",      "dropped", "swapped",
                                     "past",  "twoparents", "numbers", "descending"};
const int kStaleRecord = 5, kDroppedRecord = 3, kPastRecord = 40;

/* The entries of the variant in index order (the numbers variant: keys of
 * the number field in the family's form). */
std::vector<Entry> EntriesOf(Variant v, const std::string &kind) {
    std::vector<Entry> e;
    for (int r = 1; r <= 12; ++r) {
        if (v == kDropped && r == kDroppedRecord) continue;
        if (v != kNumbers) {
            e.push_back({NameOf(r), (uint32_t)r});
            continue;
        }
        const double n = NumberOf(r);
        Bytes b = kind == "ndx" ? DbaseDoubleKey(n) : kind == "mdx" ? DbasePackedKey(n) : Bytes();
        std::string key = b.empty() ? (kind == "ntx" ? NtxNumberKey(n, 6) : FoxNumberKey(n))
                                    : std::string(b.begin(), b.end());
        e.push_back({key, (uint32_t)r});
    }
    if (v == kNumbers && (kind == "ndx" || kind == "mdx")) {
        std::sort(e.begin(), e.end(),
                  [](const Entry &a, const Entry &b) { return NumberOf((int)a.record) < NumberOf((int)b.record); });
    } else {
        std::stable_sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    }
    // A descending MDX or NTX keeps its keys in reading order, a FoxPro
    // index keeps them ascending and is read from its last key.
    if (v == kDescending && (kind == "mdx" || kind == "ntx")) std::reverse(e.begin(), e.end());
    if (v == kSwapped) std::swap(e[4], e[5]);
    if (v == kPastCount) e.push_back({"MAPLE", (uint32_t)kPastRecord});
    return e;
}

void WriteTable(const std::string &path, Variant v, bool production) {
    DbfWriter w;
    w.Field("NAME", 'C', 8).Field("N", 'N', 6);
    w.production_index = production ? 1 : 0;
    for (int r = 1; r <= 12; ++r)
        w.Record(
            {v == kStale && r == kStaleRecord ? std::string("ZINNIA") : NameOf(r), std::to_string(NumberOf(r))},
            r == kDeleted);
    w.Write(path);
}

/* A leaf put under two parents: the second entry of the root leads to the
 * first entry's child. */
void TwoParents(const std::string &kind, Bytes *file, uint32_t root, int key_length, int item_length) {
    Bytes &b = *file;
    if (kind == "ndx" || kind == "mdx") {
        const size_t page = (size_t)root * 512, start = kind == "ndx" ? 4 : 8;
        PutLE32(b, page + start + (size_t)item_length, GetLE32(&b[page + start]));
    } else if (kind == "ntx") {
        const size_t page = root;
        const size_t first = page + GetLE16(&b[page + 2]), second = page + GetLE16(&b[page + 4]);
        PutLE32(b, second, GetLE32(&b[first]));
    } else {
        const size_t page = root, child = 12 + (size_t)key_length + 4;
        PutBE32(b, page + (size_t)(key_length + 8) + child, GetBE32(&b[page + child]));
    }
}

/* Writes table STEM.dbf and its index STEM.KIND for the variant; the file
 * offset of the index's root page. */
uint32_t WriteFixture(const ScratchDir &dir, const std::string &kind, Variant v) {
    const std::string stem = std::string(kVariantNames[v]) + "_" + kind;
    const bool numbers = v == kNumbers;
    WriteTable(dir.File(stem + ".dbf"), v, kind == "mdx" || kind == "cdx");
    const std::vector<Entry> entries = EntriesOf(v, kind);
    const int key_length = numbers ? (kind == "mdx" ? 12 : kind == "ntx" ? 6 : 8) : 8;
    const char *expression = numbers ? "N" : "NAME";
    Bytes file;
    uint32_t root = 0;
    int item_length = 0;
    if (kind == "ndx" || kind == "mdx") {
        std::vector<DbaseIndexEntry> e;
        for (const Entry &x : entries) e.push_back({Bytes(x.key.begin(), x.key.end()), x.record});
        if (!numbers)
            for (DbaseIndexEntry &x : e) x.key = DbaseCharKey(std::string(x.key.begin(), x.key.end()), 8);
        DbaseIndexImage image;
        if (kind == "ndx") {
            NdxContents c;
            c.key_length = (uint16_t)key_length;
            c.key_type = numbers ? 1 : 0;
            c.expression = expression;
            c.fill = 3;
            c.entries = e;
            image = BuildNdx(c);
            item_length = key_length + 8;
        } else {
            MdxContents c;
            c.tags.resize(1);
            c.tags[0].name = expression;
            c.tags[0].type = numbers ? 'N' : 'C';
            c.tags[0].key_length = (uint16_t)key_length;
            c.tags[0].expression = expression;
            c.tags[0].fill = 3;
            if (v == kDescending) c.tags[0].switches |= 0x08;
            c.tags[0].entries = e;
            image = BuildMdx(c);
            item_length = key_length + 4;
        }
        file = image.bytes;
        root = image.root_pages[0];
    } else if (kind == "ntx") {
        NtxHeaderFields h;
        h.key_size = key_length;
        h.expression = expression;
        h.descending = v == kDescending;
        std::vector<NtxKey> keys;
        for (const Entry &x : entries) keys.push_back({x.key, x.record});
        file = NtxWriteKeys(h, keys, 3);
        root = GetLE32(&file[4]);
    } else {
        CdxWriterTag t;
        t.name = expression;
        t.expression = expression;
        t.key_length = key_length;
        t.pad = numbers ? '\0' : ' ';
        t.keys_per_leaf = 3;
        t.in_given_order = true;
        t.descending = v == kDescending;
        for (const Entry &x : entries) t.keys.push_back({x.key, x.record});
        CdxImage image = kind == "idx" ? WriteCompactIdx(t) : WriteCdx({t});
        file = image.bytes;
        root = image.trees.back().root;
    }
    if (v == kTwoParents) TwoParents(kind, &file, root, key_length, item_length);
    WriteBytes(dir.File(stem + "." + kind), file);
    return kind == "ndx" || kind == "mdx" ? root * 512 : root;
}

const char *const kKinds[] = {"ndx", "mdx", "ntx", "idx", "cdx"};

class CheckTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

/* Every index kind, sound (also on numbers, and descending), stale and
 * damaged, checked in one folder. */
TEST_F(CheckTest, FindsStaleAndDamagedIndexesOfEveryKind) {
    uint32_t ndx_root = 0;
    for (const char *kind : kKinds)
        for (int v = kSound; v <= kDescending; ++v) {
            if (v == kDescending && std::string(kind) == "ndx") continue;  // no NDX is descending
            const uint32_t root = WriteFixture(dir_, kind, (Variant)v);
            if (v == kTwoParents && std::string(kind) == "ndx") ndx_root = root;
        }
    const ToolRun run = RunXbdump("--check --format json " + Q(dir_.path()));
    EXPECT_EQ(1, run.status) << run.out;
    const std::map<std::string, json> tables = ByTable(run.out);
    for (const char *kind : kKinds) {
        for (int v = kSound; v <= kDescending; ++v) {
            if (v == kDescending && std::string(kind) == "ndx") continue;
            const std::string stem = std::string(kVariantNames[v]) + "_" + kind;
            SCOPED_TRACE(stem);
            ASSERT_EQ(1u, tables.count(stem + ".dbf"));
            const json &t = tables.at(stem + ".dbf");
            EXPECT_EQ(12, t["records"]);
            EXPECT_EQ(11, t["live"]);
            EXPECT_EQ(1, t["deleted"]);
            ASSERT_EQ(1u, t["indexes"].size());
            const json &x = t["indexes"][0];
            const json &items = x["problems"];
            switch (v) {
            case kSound:
            case kNumbers:
            case kDescending:
                EXPECT_EQ("ok", x["verdict"]);
                EXPECT_EQ(12, x["keys"]);
                EXPECT_EQ(0, x["problem_count"]);
                break;
            case kStale:
                EXPECT_EQ("stale", x["verdict"]);
                ASSERT_EQ(1u, items.size());
                EXPECT_EQ(kStaleRecord, items[0]["record"]);
                EXPECT_EQ(NameOf(kStaleRecord), items[0]["key"]);
                EXPECT_EQ("ZINNIA", items[0]["field"]);
                break;
            case kDropped:
                EXPECT_EQ("damaged", x["verdict"]);
                EXPECT_EQ(11, x["keys"]);
                ASSERT_EQ(1u, items.size());
                EXPECT_EQ(kDroppedRecord, items[0]["record"]);
                EXPECT_TRUE(items[0]["key"].is_null());
                EXPECT_EQ(NameOf(kDroppedRecord), items[0]["field"]);
                break;
            case kSwapped: {
                EXPECT_EQ("damaged", x["verdict"]);
                ASSERT_EQ(1u, items.size());
                const Entry moved = EntriesOf(kSwapped, kind)[5];
                EXPECT_EQ((int)moved.record, items[0]["record"]);
                EXPECT_EQ(moved.key, items[0]["key"]);
                break;
            }
            case kPastCount:
                EXPECT_EQ("damaged", x["verdict"]);
                ASSERT_EQ(1u, items.size());
                EXPECT_EQ(kPastRecord, items[0]["record"]);
                EXPECT_EQ("MAPLE", items[0]["key"]);
                EXPECT_TRUE(items[0]["field"].is_null());
                break;
            case kTwoParents:
                EXPECT_EQ("damaged", x["verdict"]);
                // The first leaf's keys (and in an NTX the root's first key),
                // before the walk came into that leaf again.
                EXPECT_EQ(std::string(kind) == "ntx" ? 4 : 3, x["keys"]);
                EXPECT_EQ(1, x["problem_count"]);
                break;
            }
        }
    }
    // The table form says where the walk met the damage: the status, the
    // page the walk stood on (the root), the record last walked.
    const ToolRun text = RunXbdump("--check --index twoparents_ndx.ndx " + Q(dir_.File("twoparents_ndx.dbf")));
    EXPECT_EQ(1, text.status);
    EXPECT_NE(
        std::string::npos,
        text.out.find("twoparents_ndx.ndx: 3 keys: damaged: status -206 (xBase error: File corrupted.), at the "
                      "page at offset " +
                      std::to_string(ndx_root) + ", after the entry of record " +
                      std::to_string(EntriesOf(kTwoParents, "ndx")[2].record) + "\n"))
        << text.out;
}

/* An MDX of more tags than one pass over the table builds keys for: each
 * tag's keys against its own expression, the table's counts taken once. */
TEST_F(CheckTest, ChecksMoreTagsThanOnePassTakes) {
    WriteTable(dir_.File("tags.dbf"), kStale, true);
    const struct {
        const char *name, *expression;
        uint8_t type;
        uint16_t key_length;
        bool stale;  // the tag's key holds the edited field
    } tags[] = {{"NAME", "NAME", 'C', 8, true},           {"N", "N", 'N', 12, false},
                {"UP", "UPPER(NAME)", 'C', 8, true},      {"NSTR", "STR(N,6)", 'C', 6, false},
                {"BOTH", "STR(N,6)+NAME", 'C', 14, true}, {"LAST", "NAME+STR(N,6)", 'C', 14, true}};
    MdxContents c;
    for (const auto &t : tags) {
        MdxTagContents tag;
        tag.name = t.name;
        tag.expression = t.expression;
        tag.type = t.type;
        tag.key_length = t.key_length;
        std::vector<std::pair<std::string, uint32_t>> keys;
        for (int r = 1; r <= 12; ++r) {
            char number[8];
            snprintf(number, sizeof number, "%6d", NumberOf(r));
            const std::string name = NameOf(r) + std::string(8 - NameOf(r).size(), ' ');
            const std::string key = std::string(t.name) == "NAME" || std::string(t.name) == "UP" ? name
                                    : std::string(t.name) == "NSTR"                              ? number
                                    : std::string(t.name) == "BOTH"                              ? number + name
                                                                                                 : name + number;
            keys.push_back({key, (uint32_t)r});
        }
        if (t.type == 'N') {
            std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
                return NumberOf((int)a.second) < NumberOf((int)b.second);
            });
            for (auto &k : keys) tag.entries.push_back({DbasePackedKey(NumberOf((int)k.second)), k.second});
        } else {
            std::stable_sort(keys.begin(), keys.end());
            for (auto &k : keys) tag.entries.push_back({BytesOf(k.first), k.second});
        }
        c.tags.push_back(tag);
    }
    WriteBytes(dir_.File("tags.mdx"), BuildMdx(c).bytes);
    const ToolRun run = RunXbdump("--check --format json " + Q(dir_.File("tags.dbf")));
    EXPECT_EQ(1, run.status);
    const json t = ByTable(run.out)["tags.dbf"];
    EXPECT_EQ(11, t["live"]);
    EXPECT_EQ(1, t["deleted"]);
    ASSERT_EQ(6u, t["indexes"].size()) << run.out;
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(tags[i].name);
        const json &x = t["indexes"][i];
        EXPECT_EQ(tags[i].name, x["tag"]);
        EXPECT_EQ(tags[i].stale ? "stale" : "ok", x["verdict"]);
        if (tags[i].stale) {
            ASSERT_EQ(1u, x["problems"].size());
            EXPECT_EQ(kStaleRecord, x["problems"][0]["record"]);
        }
    }
}

/* A CDX whose writer sorted its keys without regard to case is collated,
 * not damaged; the same keys with one pair swapped are damaged. */
TEST_F(CheckTest, TellsACollatedOrderFromABrokenOne) {
    const std::vector<std::string> names = {"apple", "Banana", "cherry", "Date", "eel", "Fig"};
    for (bool broken : {false, true}) {
        const std::string stem = broken ? "broken" : "collated";
        DbfWriter w;
        w.Field("NAME", 'C', 8);
        for (const std::string &n : names) w.Record({n});
        w.Write(dir_.File(stem + ".dbf"));
        CdxWriterTag t;
        t.name = t.expression = "NAME";
        t.key_length = 8;
        t.in_given_order = true;
        for (size_t i = 0; i < names.size(); ++i)
            t.keys.push_back({names[i] + std::string(8 - names[i].size(), ' '), (uint32_t)i + 1});
        if (broken) std::swap(t.keys[1], t.keys[4]);  // "eel" before "Banana"
        WriteBytes(dir_.File(stem + ".cdx"), WriteCdx({t}).bytes);
    }
    const ToolRun run = RunXbdump("--check " + Q(dir_.File("collated.dbf")) + " " + Q(dir_.File("broken.dbf")));
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.out.find("  collated.cdx tag NAME: 6 keys: collated: in the order of letters without regard to "
                           "case\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  broken.cdx tag NAME: 6 keys: damaged: ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("record 2's key \"Banana\" comes before the key before it"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("2 tables, 2 indexes and tags: 1 collated, 1 damaged\n")) << run.out;
}

/* Dates before 1901 and after 2100 as DTOS() text keys and as day-number
 * keys: sound tags check ok; a stale tag shows both dates as they are. */
TEST_F(CheckTest, ReadsDatesOfEveryCentury) {
    const int dates[][3] = {{1899, 12, 31}, {1900, 1, 1}, {1900, 3, 1}, {2101, 3, 1}};
    DbfWriter w;
    w.Field("BORN", 'D', 8);
    for (const auto &d : dates) {
        char text[16];
        snprintf(text, sizeof text, "%04d%02d%02d", d[0], d[1], d[2]);
        w.Record({text});
    }
    w.production_index = 1;
    w.Write(dir_.File("dates.dbf"));
    CdxWriterTag text, day, stale;
    text.name = "TEXT";
    text.expression = "DTOS(BORN)";
    text.key_length = 8;
    day.name = "DAY";
    stale.name = "STALE";
    day.expression = stale.expression = "BORN";
    day.key_length = stale.key_length = 8;
    day.pad = stale.pad = '\0';
    for (uint32_t r = 1; r <= 4; ++r) {
        const int *d = dates[r - 1];
        char digits[16];
        snprintf(digits, sizeof digits, "%04d%02d%02d", d[0], d[1], d[2]);
        text.keys.push_back({digits, r});
        day.keys.push_back({FoxNumberKey(JulianDay(d[0], d[1], d[2])), r});
        // Record 2's key: the day of record 3.
        const int *k = r == 2 ? dates[2] : d;
        stale.keys.push_back({FoxNumberKey(JulianDay(k[0], k[1], k[2])), r});
    }
    WriteBytes(dir_.File("dates.cdx"), WriteCdx({text, day, stale}).bytes);
    const ToolRun run = RunXbdump("--check --format json " + Q(dir_.File("dates.dbf")));
    EXPECT_EQ(1, run.status);
    const json t = ByTable(run.out)["dates.dbf"];
    std::map<std::string, json> tags;
    for (const json &x : t["indexes"]) tags[x["tag"].get<std::string>()] = x;
    ASSERT_EQ(3u, tags.size()) << run.out;
    EXPECT_EQ("ok", tags["TEXT"]["verdict"]);
    EXPECT_EQ("ok", tags["DAY"]["verdict"]);
    const json &x = tags["STALE"];
    EXPECT_EQ("stale", x["verdict"]);
    ASSERT_EQ(1u, x["problems"].size());
    EXPECT_EQ(2, x["problems"][0]["record"]);
    EXPECT_EQ("19000301", x["problems"][0]["key"]);
    EXPECT_EQ("19000101", x["problems"][0]["field"]);
}

/* Problems of tables: memo references outside the memo file and inside
 * another memo, a header that counts records the file lacks, a production
 * index the header flags and no file has, a memo file that is not there,
 * a record length the fields do not take;
 * and the indexes that belong to a table (an NDX beside the production
 * MDX; the DCX of a database container). */
TEST_F(CheckTest, ReportsTableProblemsAndFindsTheIndexesThatBelong) {
    {
        DbfWriter w;
        w.version = 0x83;
        w.Field("NAME", 'C', 8).Field("NOTE", 'M', 10);
        Dbt3Writer dbt;
        const uint32_t two_blocks = dbt.Add(BytesOf(std::string(600, 'x')));  // blocks 1 and 2
        w.Record({"a", std::to_string(two_blocks)});
        w.Record({"b", "99"});
        w.Record({"c", std::to_string(two_blocks + 1)});
        w.Record({"d", ""});
        w.Write(dir_.File("memos.dbf"));
        WriteBytes(dir_.File("memos.dbt"), dbt.Build());
        w.Write(dir_.File("nomemo.dbf"));
        DbfWriter cut = w;
        cut.version = 0x03;
        cut.fields.pop_back();
        cut.record_count = 10;
        cut.Write(dir_.File("cut.dbf"));
        DbfWriter flagged = cut;
        flagged.record_count = -1;
        flagged.production_index = 1;
        flagged.Write(dir_.File("flagged.dbf"));
        DbfWriter length = flagged;
        length.production_index = 0;
        length.record_length = 12;  // the fields take 9
        length.Write(dir_.File("length.dbf"));
    }
    // A production MDX and an NDX of the table's name: both are checked.
    WriteFixture(dir_, "mdx", kSound);
    {
        NdxContents c;
        c.key_length = 8;
        c.expression = "NAME";
        for (const Entry &e : EntriesOf(kSound, "ndx")) c.entries.push_back({DbaseCharKey(e.key, 8), e.record});
        WriteBytes(dir_.File("sound_mdx.ndx"), BuildNdx(c).bytes);
    }
    // A database container and its index.
    {
        VfpWriter v;
        v.production_index = 0x05;
        v.Field("OBJECTNAME", 'C', 10);
        v.Record({VfpValue::Text("orders")});
        v.Write(dir_.File("data.dbc"));
        CdxWriterTag t;
        t.name = "OBJECTNAME";
        t.expression = "OBJECTNAME";
        t.key_length = 10;
        t.keys.push_back({"orders    ", 1});
        WriteBytes(dir_.File("data.dcx"), WriteCdx({t}).bytes);
    }
    const ToolRun run = RunXbdump("--check " + Q(dir_.path()));
    EXPECT_EQ(1, run.status);
    for (const std::string &line :
         {std::string("cut.dbf: 10 records, 4 live, 0 deleted: 1 problem: the header counts 10 records, the file "
                      "holds 4\n"),
          std::string("data.dbc: 1 record, 1 live, 0 deleted: ok\n  data.dcx tag OBJECTNAME: 1 key: ok\n"),
          std::string("flagged.dbf: 4 records, 4 live, 0 deleted: 1 problem: the header flags a production index, "
                      "and flagged.mdx or flagged.cdx is not beside the table\n"),
          std::string("length.dbf: 1 problem: its header does not fit its fields: status -232 (xBase error: "
                      "Invalid record length.)\n"),
          std::string(
              "memos.dbf: 4 records, 4 live, 0 deleted: 2 problems: record 3, field NOTE: memo block 2 does "
              "not start a memo: it lies inside the memo of record 1; record 2, field NOTE: memo block 99 "
              "lies outside the memo file (3 blocks)\n"),
          std::string("nomemo.dbf: 4 records, 4 live, 0 deleted: 1 problem: it has memo fields, and nomemo.dbt is "
                      "not beside it\n"),
          std::string("sound_mdx.dbf: 12 records, 11 live, 1 deleted: ok\n  sound_mdx.mdx tag NAME: 12 keys: ok\n  "
                      "sound_mdx.ndx: 12 keys: ok\n"),
          std::string("7 tables, 3 indexes and tags: 3 ok; 5 tables with problems\n")}) {
        EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\nin:\n" << run.out;
    }
}

/* A table name of two dots: its memo file and indexes are named from the
 * first, as the driver names them. */
TEST_F(CheckTest, FindsTheFilesBesideATableAsTheDriverDoes) {
    DbfWriter w;
    w.version = 0x83;
    w.Field("NAME", 'C', 8).Field("NOTE", 'M', 10);
    Dbt3Writer dbt;
    w.Record({"a", std::to_string(dbt.Add(BytesOf("a memo")))});
    w.Write(dir_.File("a.b.dbf"));
    WriteBytes(dir_.File("a.dbt"), dbt.Build());
    NtxHeaderFields h;
    h.key_size = 8;
    h.expression = "NAME";
    WriteBytes(dir_.File("a.ntx"), NtxWriteKeys(h, {{"a       ", 1}}));
    const ToolRun run = RunXbdump("--check " + Q(dir_.File("a.b.dbf")));
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("a.b.dbf: 1 record, 1 live, 0 deleted: ok\n  a.ntx: 1 key: ok\n"))
        << run.out;
}

/* The JSON form, member by member as documented. */
TEST_F(CheckTest, WritesOneJsonObjectPerTable) {
    WriteFixture(dir_, "ntx", kStale);
    const ToolRun run = RunXbdump("--check --format json " + Q(dir_.File("stale_ntx.dbf")));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(
        "{\"table\":" + json(dir_.File("stale_ntx.dbf")).dump() +
            ",\"records\":12,\"live\":11,\"deleted\":1,\"problems\":[],\"indexes\":[{\"file\":\"stale_ntx.ntx\","
            "\"tag\":null,\"keys\":12,\"verdict\":\"stale\",\"problem_count\":1,\"problems\":[{\"record\":5,"
            "\"key\":\"" +
            NameOf(5) + "\",\"field\":\"ZINNIA\"}]}]}\n",
        run.out);
}

/* Exit statuses: 0 sound, 1 a problem, 2 a usage error or a file that
 * cannot be read at all. */
TEST_F(CheckTest, ExitsZeroOneOrTwo) {
    WriteFixture(dir_, "cdx", kSound);
    WriteFixture(dir_, "cdx", kStale);
    WriteText(dir_.File("text.dbf"), "not a table at all, just some words in a file\n");
    const std::string sound = Q(dir_.File("sound_cdx.dbf"));
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"--check " + sound, 0},
        {"--check --find-index " + sound, 0},
        {"--check --index sound_cdx.cdx --tag NAME " + sound, 0},
        {"--check " + Q(dir_.File("stale_cdx.dbf")), 1},
        {"--check " + sound + " " + Q(dir_.File("stale_cdx.dbf")), 1},
        {"--check", 2},
        {"--check --tag NAME " + sound, 2},
        {"--check --find-index --index sound_cdx.cdx " + sound, 2},
        {"--check --format csv " + sound, 2},
        {"--check --index sound_cdx.cdx --tag NOSUCH " + sound, 2},
        {"--check --index nosuch.cdx " + sound, 2},
        {"--check " + Q(dir_.File("nosuch.dbf")), 2},
        {"--check " + Q(dir_.File("text.dbf")), 2},
        {"--check --index sound_cdx.cdx " + Q(dir_.path()), 2},
    };
    for (const auto &c : cases) {
        const ToolRun r = RunXbdump(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.out;
    }
}

/* A check refused for a tag the index does not hold leaves no file open. */
TEST_F(CheckTest, ClosesTheIndexOfATagNotThere) {
    for (const char *kind : {"mdx", "cdx"}) {
        SCOPED_TRACE(kind);
        WriteFixture(dir_, kind, kSound);
        ASSERT_EQ(0, EngineInit(255, 256));
        const int32_t open = EngineOpenCount();
        const std::string stem = dir_.File(std::string("sound_") + kind);
        CheckRun *run = nullptr;
        EXPECT_GT(0, CheckOpen(&run, (stem + ".dbf").c_str(), (stem + "." + kind).c_str(), "NOSUCH"));
        EXPECT_EQ(open, EngineOpenCount());
        EngineShutdown();
    }
}

/* No false alarm on real files: every index checks ok or collated, except
 * the two Clipper NTX files whose keys the table's fields no longer hold
 * (decoded by hand: record 1 is Evans Robert with customer number 2, the
 * NTX files say Evans Todd and 1; record 2 Borne Maria, the index Byrne;
 * record 3 Duffy Robert, the index Duffy Joseph); and each table problem
 * is true of the file. */
TEST_F(CheckTest, RealFilesHoldNoFalseAlarm) {
    XB_REAL_FIXTURE(real, "");
    const struct {
        std::string folder;
        int status;
    } folders[] = {{"cdx", 0},     {"dbase3", 0},   {"dbase3memo", 0},  {"dbase3memo2", 0}, {"dbase4-mdx", 0},
                   {"dbase7", 1},  {"foxpro2", 0},  {"foxpro5", 0},     {"ndx", 0},         {"ntx", 0},
                   {"vfp-cdx", 0}, {"vfp9-bs1", 0}, {"vfp-collated", 0}};
    int indexes = 0;
    for (const auto &f : folders) {
        const ToolRun run = RunXbdump("--check --format json " + Q(real + "/" + f.folder));
        EXPECT_EQ(f.status, run.status) << f.folder << "\n" << run.out;
        for (const auto &t : ByTable(run.out)) {
            SCOPED_TRACE(t.first);
            std::vector<std::string> problems;
            for (const json &p : t.second["problems"]) problems.push_back(p.get<std::string>());
            if (t.first == "INVENT.DBF")
                EXPECT_EQ(std::vector<std::string>{"the header flags a production index, and INVENT.MDX is not "
                                                   "beside the table"},
                          problems);
            else if (t.first == "DB7.DBF")
                EXPECT_EQ(std::vector<std::string>{"it has memo fields, and DB7.DBT is not beside it"}, problems);
            else
                EXPECT_TRUE(problems.empty());
            for (const json &x : t.second["indexes"]) {
                ++indexes;
                EXPECT_TRUE(x["verdict"] == "ok" || x["verdict"] == "collated") << x.dump();
            }
        }
    }
    EXPECT_EQ(22, indexes);
    const struct {
        const char *index;
        std::vector<int> records;
    } stale[] = {{"CUSTNAME.NTX", {2, 3, 1}}, {"CUSTNUM.NTX", {1}}};
    for (const auto &s : stale) {
        const ToolRun run = RunXbdump("--check --format json --index " + std::string(s.index) + " " +
                                      Q(real + "/ntx/CUSTOMER.DBF"));
        EXPECT_EQ(1, run.status);
        const json t = ByTable(run.out)["CUSTOMER.DBF"];
        ASSERT_EQ(1u, t["indexes"].size()) << run.out;
        EXPECT_EQ("stale", t["indexes"][0]["verdict"]);
        std::vector<int> records;
        for (const json &p : t["indexes"][0]["problems"]) records.push_back(p["record"]);
        EXPECT_EQ(s.records, records);
    }
}

}  // namespace
