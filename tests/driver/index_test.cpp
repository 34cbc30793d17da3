/* Tables read through their indexes with the driver's exports, as a host
 * does: indexes found by the table's name, named by the host or chosen from
 * their description; the descriptions; full index-order reads, text, numeric
 * and date ranges with included and excluded bounds on ascending and
 * descending indexes; and lookups of linked records. Every index kind is
 * written with the project's writers from the same personnel table. */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dbf_writer.h"
#include "index_host.h"
#include "mdx_writer.h"
#include "ntx_writer.h"
#include "people_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

const char *KindName(uint32_t kind) {
    static const char *names[] = {"none", "NDX", "MDX", "NTX", "IDX", "CDX"};
    return kind <= 5 ? names[kind] : "?";
}

/* Where an index of the personnel table lives for a kind: its file and the
 * entry of its description. */
std::string IndexFile(uint32_t kind, const std::string &key) {
    switch (kind) {
    case kPeopleMdx: return "PEOPLE.MDX";
    case kPeopleCdx: return "PEOPLE.CDX";
    case kPeopleNdx: return key + ".NDX";
    case kPeopleNtx: return key + ".NTX";
    default: return key + ".IDX";
    }
}
std::string EntryName(uint32_t kind, const std::string &key) {
    return kind == kPeopleMdx || kind == kPeopleCdx ? key : IndexFile(kind, key);
}

int32_t HostDayOf(const Person &p) { return JulianDay(p.y, p.m, p.d) - 1; }

HostValue Day(int y, int m, int d) { return HostInt(JulianDay(y, m, d) - 1); }

enum Key { kName, kQty, kHired };
const char *KeyName(Key k) { return k == kName ? "NAME" : k == kQty ? "QTY" : "HIRED"; }

/* The key of a person as the host sees it, comparable as a double or text. */
struct KeyValue {
    std::string text;
    double number;
};
KeyValue KeyOf(const Person &p, Key k) {
    if (k == kName) return {p.name, 0};
    if (k == kQty) return {"", (double)p.qty};
    return {"", (double)HostDayOf(p)};
}
KeyValue KeyOfRow(const HostRow &r, Key k) {
    if (k == kName) return {r[1], 0};
    return {"", atof(r[k == kQty ? 2 : 3].c_str())};
}
int Compare(const KeyValue &a, const KeyValue &b, Key k, size_t prefix = 0) {
    if (k != kName) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    std::string x = a.text, y = b.text;
    if (prefix) x = x.substr(0, prefix);
    return x < y ? -1 : x > y ? 1 : 0;
}

/* The live people of a range in reading order: from low (a prefix for
 * text) to high (a prefix too), each bound included or not; descending
 * reads from high values down. */
struct Range {
    bool has_low = false, has_high = false;
    KeyValue low, high;
    bool low_in = true, high_in = true;
};
std::vector<Person> Expected(Key k, bool descending, const Range &r) {
    std::vector<Person> v;
    for (const Person &p : People())
        if (!p.deleted) v.push_back(p);
    std::stable_sort(v.begin(), v.end(), [&](const Person &a, const Person &b) {
        int c = Compare(KeyOf(a, k), KeyOf(b, k), k);
        return descending ? c > 0 : c < 0;
    });
    std::vector<Person> out;
    const int dir = descending ? -1 : 1;
    for (const Person &p : v) {
        KeyValue key = KeyOf(p, k);
        if (r.has_low) {
            int c = dir * Compare(key, r.low, k, r.low.text.size());
            if (c < 0 || (c == 0 && !r.low_in)) continue;
        }
        if (r.has_high) {
            int c = dir * Compare(key, r.high, k, r.high.text.size());
            if (c > 0 || (c == 0 && !r.high_in)) continue;
        }
        out.push_back(p);
    }
    return out;
}

/* The rows delivered hold the expected keys in the expected order and each
 * expected record once. */
void ExpectRows(const std::vector<Person> &want, const std::vector<HostRow> &got, Key k, const std::string &what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    std::vector<int> want_ids, got_ids;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(0, Compare(KeyOf(want[i], k), KeyOfRow(got[i], k), k)) << what << " row " << i;
        want_ids.push_back(want[i].id);
        got_ids.push_back(atoi(got[i][0].c_str()));
    }
    std::sort(want_ids.begin(), want_ids.end());
    std::sort(got_ids.begin(), got_ids.end());
    EXPECT_EQ(want_ids, got_ids) << what;
}

std::vector<int> Ids(const std::vector<HostRow> &rows) {
    std::vector<int> ids;
    for (const HostRow &r : rows) ids.push_back(atoi(r[0].c_str()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

class IndexExports : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ix{host};
    ScratchDir dir;
    std::string table = dir.File("PEOPLE.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", ix.msg));
        WritePeople(table);
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    /* A context on the personnel table through one key of one kind. */
    struct Through {
        DataFileContext *ctx = nullptr;
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
    };
    Through Open(uint32_t kind, const std::string &key) {
        WritePeopleIndexes(dir.path(), kind);
        Through t;
        t.ctx = ix.OpenThrough(table, dir.File(IndexFile(kind, key)), EntryName(kind, key), &t.fields, &t.indexes);
        return t;
    }
    void Done(Through &t) {
        ix.Close(t.ctx);
        ix.FreeIndexes(t.indexes);
        ix.FreeFields(t.fields);
    }
};

const uint32_t kAllKinds[] = {kPeopleNdx, kPeopleMdx, kPeopleNtx, kPeopleIdx, kPeopleCdx};

}  // namespace

TEST_F(IndexExports, TheNameSearchFindsMdxNdxNtxCdxButNeverIdx) {
    struct Case {
        std::vector<std::string> files;
        uint8_t production;
        uint32_t kind;
        const char *name;
    } cases[] = {
        {{"PEOPLE.MDX", "PEOPLE.NDX", "PEOPLE.NTX"}, 0, kPeopleMdx, "PEOPLE.mdx"},
        {{"PEOPLE.NDX", "PEOPLE.NTX"}, 0, kPeopleNdx, "PEOPLE.ndx"},
        {{"PEOPLE.NTX", "PEOPLE.CDX"}, 0, kPeopleNtx, "PEOPLE.ntx"},
        {{"PEOPLE.CDX", "PEOPLE.IDX"}, 0, kPeopleCdx, "PEOPLE.cdx"},
        {{"PEOPLE.IDX"}, 0, 0, nullptr},
        // With the production flag only the MDX is tried first; an NDX is not.
        {{"PEOPLE.NDX", "PEOPLE.NTX"}, 1, kPeopleNtx, "PEOPLE.ntx"},
        // A file that is no index of that kind is passed over.
        {{"PEOPLE.NTX!", "PEOPLE.CDX"}, 0, kPeopleCdx, "PEOPLE.cdx"},
    };
    for (const Case &c : cases) {
        ScratchDir d;
        std::string t = d.File("PEOPLE.DBF");
        WritePeople(t);
        if (c.production) {
            Bytes b = ReadBytes(t);
            b[28] = 1;
            WriteBytes(t, b);
        }
        // Each kind's file, copied under the name the case wants.
        for (uint32_t kind : kAllKinds) WritePeopleIndexes(d.path(), kind);
        for (const std::string &f : c.files) {
            std::string source = f.substr(0, f.find('!'));
            std::string ext = source.substr(source.size() - 3);
            std::string from = ext == "NDX" || ext == "NTX" || ext == "IDX" ? "NAME." + ext : source;
            Bytes bytes = ReadBytes(d.File(from));
            if (f.back() == '!') bytes.resize(100);  // damaged
            WriteBytes(d.File("X" + source), bytes);
        }
        // Only the copies named after the table stay beside it.
        for (const char *ext : {"MDX", "NDX", "NTX", "IDX", "CDX"}) {
            std::string p = d.File(std::string("PEOPLE.") + ext);
            if (FileExists(p)) remove(p.c_str());
        }
        for (const std::string &f : c.files) {
            std::string source = f.substr(0, f.find('!'));
            rename(d.File("X" + source).c_str(), d.File(source).c_str());
        }
        DataFileContext *ctx = ix.OpenFound(t);
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(c.kind, ctx->index_kind) << c.files[0];
        if (c.name) {
            ASSERT_EQ(0, ctx->no_index_name);
            EXPECT_STRCASEEQ(c.name, ctx->index_name);
            EXPECT_STREQ(c.name, ctx->index_name) << "the name as the search built it";
        } else {
            EXPECT_EQ(1, ctx->no_index_name);
        }
        EXPECT_EQ(0, ctx->tag_open);  // no tag is opened by the search
        ix.Close(ctx);
    }
    // A table name without '.' finds nothing.
    WritePeople(dir.File("PEOPLE"));
    WritePeopleIndexes(dir.path(), kPeopleMdx);
    DataFileContext *ctx = ix.OpenFound(dir.File("PEOPLE"));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(0u, ctx->index_kind);
    ix.Close(ctx);
}

TEST_F(IndexExports, ANamedIndexIsOpenedByItsExtensionThenByEveryKind) {
    WritePeopleIndexes(dir.path(), kPeopleNdx);
    WritePeopleIndexes(dir.path(), kPeopleNtx);
    rename(dir.File("NAME.NDX").c_str(), dir.File("ORDERS.IDX").c_str());
    rename(dir.File("NAME.NTX").c_str(), dir.File("CLIP.DAT").c_str());
    struct Case {
        std::string index;
        uint16_t recognized;
        uint32_t kind;
        const char *name;
    } cases[] = {
        {dir.File("ORDERS.IDX"), 1, kPeopleNdx, "ORDERS.IDX"},  // really an NDX
        {dir.File("CLIP.DAT"), 1, kPeopleNtx, "CLIP.DAT"},
        // Looked for in the table's directory, whatever directory it names.
        {"/elsewhere/QTY.NDX", 1, kPeopleNdx, "QTY.NDX"},
        {"C:\\elsewhere\\QTY.NDX", 1, kPeopleNdx, "QTY.NDX"},
        {"D:QTY.NDX", 1, kPeopleNdx, "QTY.NDX"},
        {dir.File("MISSING.NDX"), 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        uint16_t recognized = 9;
        DataFileContext *ctx = ix.OpenNamed(table, c.index, &recognized);
        EXPECT_EQ(c.recognized, recognized) << c.index;
        if (!c.recognized) {
            EXPECT_EQ(nullptr, ctx) << c.index;  // the table is closed again
            continue;
        }
        ASSERT_NE(nullptr, ctx) << c.index;
        EXPECT_EQ(c.kind, ctx->index_kind) << c.index;
        EXPECT_STREQ(c.name, ctx->index_name) << c.index;
        ix.Close(ctx);
    }
}

TEST_F(IndexExports, AChosenIndexThatCannotBeUsedIsRefused) {
    WritePeopleIndexes(dir.path(), kPeopleMdx);
    WritePeopleIndexes(dir.path(), kPeopleNtx);
    char mdx[] = "PEOPLE.MDX", ntx[] = "GONE.NTX", tag[] = "NOSUCH", good[] = "NAME";
    struct Case {
        uint16_t kind;
        char *file;
        char *tag;
        uint16_t no_tag;
        uint32_t result;
        const char *message;
    } cases[] = {
        {kPeopleMdx, mdx, tag, 0, 1,
         "xBase warning: Index file PEOPLE.MDX (tag NOSUCH) could not be opened for file PEOPLE.DBF."},
        {kPeopleNtx, ntx, nullptr, 1, 1,
         "xBase warning: Index file GONE.NTX could not be opened for file PEOPLE.DBF."},
        {6, mdx, good, 0, 7, ""},
        {kPeopleMdx, mdx, good, 1, 7, ""},  // an MDX choice without tag name
        {kPeopleMdx, mdx, good, 0, 0, ""},
    };
    for (const Case &c : cases) {
        HostIndexEntry e = {};
        e.index_kind = c.kind;
        e.file_name = c.file;
        e.tag_name = c.tag;
        e.no_tag_name = c.no_tag;
        HostIndexInfo info = {};
        info.count = 1;
        info.entries = &e;
        ix.msg[0] = '\0';
        uint32_t result = 9;
        DataFileContext *ctx = ix.OpenChosen(table, &info, 0, &result);
        EXPECT_EQ(c.result, result) << c.message;
        EXPECT_STREQ(c.message, ix.msg);
        if (c.result == 0) {
            ASSERT_NE(nullptr, ctx);
            EXPECT_EQ(1, ctx->tag_open);
            EXPECT_EQ(0, ctx->no_index_name);
            EXPECT_STREQ("PEOPLE.MDX", ctx->index_name);
            ix.Close(ctx);
        } else {
            EXPECT_EQ(nullptr, ctx);
        }
    }
    // Every handle of the refused opens was given back: 125 tables open
    // with their MDX.
    std::vector<DataFileContext *> open;
    for (int i = 0; i < 125; ++i) {
        uint32_t r = 0;
        open.push_back(ix.OpenFound(table, &r));
        ASSERT_EQ(0u, r);
    }
    for (DataFileContext *c : open) ix.Close(c);
}

TEST_F(IndexExports, DescriptionsGiveEveryTagWithItsFileOrderAndKeyFields) {
    for (uint32_t kind : kAllKinds) {
        WritePeopleIndexes(dir.path(), kind);
        uint16_t recognized = 0;
        DataFileContext *ctx = ix.OpenNamed(table, dir.File(IndexFile(kind, "NAME")), &recognized);
        ASSERT_NE(nullptr, ctx) << KindName(kind);
        HostFileInfo *fields = ix.Fields(ctx);
        HostIndexInfo *info = ix.Indexes(ctx, fields);
        ASSERT_NE(nullptr, info);
        const bool tags = kind == kPeopleMdx || kind == kPeopleCdx;
        ASSERT_EQ(kind == kPeopleCdx ? 5 : tags ? 4 : 1, info->count) << KindName(kind);
        for (int i = 0; i < info->count; ++i) {
            const HostIndexEntry &e = info->entries[i];
            const std::string file = IndexFile(kind, "NAME");
            const std::string what = std::string(KindName(kind)) + " entry " + std::to_string(i);
            EXPECT_EQ(0, e.zero0);
            EXPECT_EQ(kind, e.index_kind) << what;
            EXPECT_EQ(0, e.no_file_name) << what;
            EXPECT_STREQ(file.c_str(), e.file_name) << what;
            EXPECT_EQ(1, e.one30) << what;
            if (!tags) {
                EXPECT_EQ(1, e.no_tag_name) << what;
                EXPECT_EQ(nullptr, e.tag_name) << what;
                EXPECT_STREQ(("NAME (" + file + ")").c_str(), e.expression) << what;
                EXPECT_EQ(10, e.key_length) << what;
                continue;
            }
            // An MDX lists its tags in the order of its tag table, a CDX in
            // the order of its tag directory (by name).
            static const char *mdx_order[] = {"NAME", "QTY", "HIRED", "NAMED"};
            static const char *cdx_order[] = {"ACTIVE", "HIRED", "NAME", "NAMED", "QTY"};
            const std::string name = kind == kPeopleMdx ? mdx_order[i] : cdx_order[i];
            const uint16_t field = name == "QTY" ? 2 : name == "HIRED" ? 3 : name == "ACTIVE" ? 4 : 1;
            EXPECT_EQ(0, e.no_tag_name) << what;
            EXPECT_STREQ(name.c_str(), e.tag_name) << what;
            EXPECT_EQ(name == "NAMED" ? 0 : 1, e.ascending) << what;
            ASSERT_EQ(1, e.key_field_count) << what;
            EXPECT_EQ(field, e.key_fields[0]) << what;
            const std::string expression = (name == "NAMED" ? std::string("NAME") : name) + " (" + file + ")";
            EXPECT_STREQ(expression.c_str(), e.expression) << what;
        }
        ix.FreeIndexes(info);
        ix.FreeFields(fields);
        ix.Close(ctx);
    }
    // Without an index: no entries.
    ScratchDir bare;
    WritePeople(bare.File("PEOPLE.DBF"));
    DataFileContext *plain = ix.OpenFound(bare.File("PEOPLE.DBF"));
    HostFileInfo *fields = ix.Fields(plain);
    HostIndexInfo *none = ix.Indexes(plain, fields);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->count);
    ix.FreeIndexes(none);
    ix.FreeFields(fields);
    ix.Close(plain);
}

TEST_F(IndexExports, KeyFieldsComeFromTheKeyExpression) {
    DbfWriter w;
    w.Field("LAST", 'C', 10).Field("FIRST", 'C', 8).Field("HIRED", 'D', 8).Field("A_1", 'N', 4);
    w.Record({"X", "Y", "20000101", "1"});
    w.Write(table);
    struct Case {
        const char *expression;
        std::vector<uint16_t> fields;
    } cases[] = {
        {"LAST+FIRST", {0, 1}}, {"last+first", {0, 1}}, {"UPPER(LAST)+FIRST", {0, 1}}, {"DTOS(HIRED)", {2}},
        {"RECNO()", {}},        {"A_1+A_1", {3, 3}},    {"STR(A_1,4)+LAST", {3, 0}},   {"LAST+X", {0}},
    };
    for (const Case &c : cases) {
        NtxHeaderFields h;
        h.key_size = 18;
        h.expression = c.expression;
        WriteBytes(dir.File("K.NTX"), NtxWriteKeys(h, {{"X         Y       ", 1}}));
        uint16_t recognized = 0;
        DataFileContext *ctx = ix.OpenNamed(table, dir.File("K.NTX"), &recognized);
        ASSERT_NE(nullptr, ctx);
        HostFileInfo *fields = ix.Fields(ctx);
        HostIndexInfo *info = ix.Indexes(ctx, fields);
        ASSERT_EQ(1, info->count);
        const HostIndexEntry &e = info->entries[0];
        std::vector<uint16_t> got(e.key_fields, e.key_fields + e.key_field_count);
        EXPECT_EQ(c.fields, got) << c.expression;
        if (c.fields.empty()) {
            EXPECT_EQ(nullptr, e.key_fields);
        }
        ix.FreeIndexes(info);
        ix.FreeFields(fields);
        ix.Close(ctx);
    }
}

TEST_F(IndexExports, EveryKindReadsInKeyOrder) {
    for (uint32_t kind : kAllKinds) {
        for (Key k : {kName, kQty, kHired}) {
            Through t = Open(kind, KeyName(k));
            ASSERT_NE(nullptr, t.ctx);
            std::vector<HostRow> rows;
            uint16_t used = 9;
            ASSERT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows, &used)) << ix.msg;
            EXPECT_EQ(0, used);
            ExpectRows(Expected(k, false, {}), rows, k, std::string(KindName(kind)) + " " + KeyName(k));
            Done(t);
        }
        if (kind == kPeopleNdx) continue;
        Through t = Open(kind, "NAMED");
        std::vector<HostRow> rows;
        ASSERT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows)) << ix.msg;
        ExpectRows(Expected(kName, true, {}), rows, kName, std::string(KindName(kind)) + " descending");
        Done(t);
    }
}

TEST_F(IndexExports, RangesStartAtTheLowerKeyAndStopAfterTheUpperBound) {
    struct Case {
        const char *what;
        Key key;
        bool descending;
        HostRange host;
        Range model;
    };
    auto text = [](const char *s) { return KeyValue{s, 0}; };
    auto num = [](double v) { return KeyValue{"", v}; };
    const double d2000 = JulianDay(2000, 1, 1) - 1, d2001 = JulianDay(2001, 1, 1) - 1;
    const double d1999 = JulianDay(1999, 12, 31) - 1;
    std::vector<Case> cases = {
        {"SM to SMZ", kName, false, {HostText("SM"), HostText("SMZ")}, {true, true, text("SM"), text("SMZ")}},
        {"SM to SM", kName, false, {HostText("SM"), HostText("SM")}, {true, true, text("SM"), text("SM")}},
        {"after SMALL up to SN",
         kName,
         false,
         {HostText("SMALL"), HostText("SN"), false, true},
         {true, true, text("SMALL"), text("SN"), false, true}},
        {"B up to, without, SMITH",
         kName,
         false,
         {HostText("B"), HostText("SMITH"), true, false},
         {true, true, text("B"), text("SMITH"), true, false}},
        {"below every key", kName, false, {HostText("A"), HostText("BZ")}, {true, true, text("A"), text("BZ")}},
        {"above every key", kName, false, {HostText("ZZ"), {}}, {true, false, text("ZZ"), {}}},
        {"no lower bound", kName, false, {{}, HostText("JONES")}, {false, true, {}, text("JONES")}},
        {"SMITH exactly",
         kName,
         false,
         {HostText("SMITH"), HostText("SMITH")},
         {true, true, text("SMITH"), text("SMITH")}},
        {"lower bound only", kName, false, {HostText("SMY"), {}}, {true, false, text("SMY"), {}}},
        {"5 to 12", kQty, false, {HostInt(5), HostInt(12)}, {true, true, num(5), num(12)}},
        {"above 5 below 40",
         kQty,
         false,
         {HostInt(5), HostInt(40), false, false},
         {true, true, num(5), num(40), false, false}},
        {"between keys 6 to 11", kQty, false, {HostInt(6), HostInt(11)}, {true, true, num(6), num(11)}},
        {"-100 to 0", kQty, false, {HostInt(-100), HostInt(0)}, {true, true, num(-100), num(0)}},
        {"above 100", kQty, false, {HostInt(100), {}, false, true}, {true, false, num(100), {}, false}},
        {"1999-12-31 to 2000-01-01",
         kHired,
         false,
         {Day(1999, 12, 31), Day(2000, 1, 1)},
         {true, true, num(d1999), num(d2000)}},
        {"after 2000-01-01 to 2001-01-01",
         kHired,
         false,
         {Day(2000, 1, 1), Day(2001, 1, 1), false, true},
         {true, true, num(d2000), num(d2001), false, true}},
        {"descending SN down to SMA",
         kName,
         true,
         {HostText("SN"), HostText("SMA")},
         {true, true, text("SN"), text("SMA")}},
        {"descending below SMITH down to B",
         kName,
         true,
         {HostText("SMITH"), HostText("B"), false, true},
         {true, true, text("SMITH"), text("B"), false, true}},
        {"descending from SMITH down to, without, ADAMS",
         kName,
         true,
         {HostText("SMITH"), HostText("ADAMS"), true, false},
         {true, true, text("SMITH"), text("ADAMS"), true, false}},
        {"descending from between keys",
         kName,
         true,
         {HostText("SMJ"), HostText("A")},
         {true, true, text("SMJ"), text("A")}},
        {"descending from above every key",
         kName,
         true,
         {HostText("ZZZ"), HostText("SN")},
         {true, true, text("ZZZ"), text("SN")}},
        {"descending from below every key", kName, true, {HostText("AA"), {}}, {true, false, text("AA"), {}}},
        {"descending to the end", kName, true, {HostText("C"), {}}, {true, false, text("C"), {}}},
    };
    for (uint32_t kind : kAllKinds) {
        for (const Case &c : cases) {
            if (c.descending && kind == kPeopleNdx) continue;
            Through t = Open(kind, c.descending ? "NAMED" : KeyName(c.key));
            ASSERT_NE(nullptr, t.ctx);
            std::vector<HostRow> rows;
            uint16_t used = 9;
            const std::string what = std::string(KindName(kind)) + ": " + c.what;
            ASSERT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {c.host}, &rows, &used)) << what << ix.msg;
            EXPECT_EQ(1, used) << what;
            ExpectRows(Expected(c.key, c.descending, c.model), rows, c.key, what);
            Done(t);
        }
    }
}

TEST_F(IndexExports, ARecordWhoseBoundedDateIsNoLongerADateIsBoundedByItsKey) {
    // Another program wrote an invalid date into a record's HIRED after the
    // index took its key: the range decides by the key the index holds, so
    // the record is delivered as before, and none is skipped.
    const HostRange all = {Day(1900, 1, 1), Day(2100, 1, 1)};
    auto read = [&](uint32_t kind, int *delivered, int32_t *skipped) {
        Through t = Open(kind, "HIRED");
        ASSERT_NE(nullptr, t.ctx);
        uint16_t position = 0;
        for (uint16_t i = 0; i < t.fields->field_count; ++i) {
            HostFieldInfo &f = t.fields->fields[i];
            f.read_mark = 1;
            f.host_position = position;
            position = (uint16_t)(position + f.host_length);
        }
        t.fields->read_count = t.fields->field_count;
        HostValuePair pair = {};
        pair.low = (void *)all.low.data();
        pair.high = (void *)all.high.data();
        pair.low_included = pair.high_included = 1;
        HostRangeRequest request = {};
        request.has_condition = 1;
        request.condition_kind = kRangeBetween;
        request.values = &pair;
        void *requests[1] = {&request};
        uint16_t used = 0;
        ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", t.ctx, t.fields, (const HostIndexInfo *)t.indexes,
                                (void *const *)requests, (uint16_t)1, &used, ix.msg))
            << ix.msg;
        *delivered = 0;
        *skipped = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            uint8_t record[4096];
            uint16_t nulls[64] = {}, got = 0;
            int32_t n = 0;
            ASSERT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", t.ctx, record, nulls, (uint8_t *)nullptr,
                                    (uint16_t *)nullptr, &got, &n, ix.msg))
                << ix.msg;
            *skipped += n;
            if (!got) break;
            ++*delivered;
        }
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
        Done(t);
    };
    for (uint32_t kind : kAllKinds) {
        SCOPED_TRACE(KindName(kind));
        WritePeople(table);
        int delivered = 0;
        int32_t skipped = 0;
        read(kind, &delivered, &skipped);
        // The first live person's HIRED (ID N 3, NAME C 10, QTY N 5, then
        // HIRED) holds a 45th of a 13th month now.
        Bytes bytes = ReadBytes(table);
        const Person *p = nullptr;
        for (const Person &q : People())
            if (!q.deleted && !p) p = &q;
        ASSERT_NE(nullptr, p);
        const size_t header = bytes[8] | bytes[9] << 8, length = bytes[10] | bytes[11] << 8;
        const size_t at = header + (size_t)(p->id - 1) * length + 1 + 3 + 10 + 5;
        memcpy(&bytes[at], "20011345", 8);
        WriteBytes(table, bytes);
        int delivered_now = 0;
        int32_t skipped_now = 0;
        read(kind, &delivered_now, &skipped_now);
        EXPECT_EQ(delivered, delivered_now);
        EXPECT_EQ(skipped, skipped_now);
    }
}

TEST_F(IndexExports, RangesThatCannotBeBuiltReadTheWholeIndex) {
    // A numeric range on the first field of a two-field index, and a range
    // whose key would not fit the reading state's key areas.
    DbfWriter w;
    w.Field("QTY", 'N', 5).Field("LONG1", 'C', 200).Field("LONG2", 'C', 100);
    for (int i = 1; i <= 6; ++i) w.Record({std::to_string(7 - i), "L" + std::to_string(i), "M"});
    w.Write(table);
    struct Case {
        const char *expression;
        int key_size;
        std::vector<HostRange> ranges;
    } cases[] = {
        {"STR(QTY,5)+LONG1", 100, {{HostInt(2), HostInt(3)}}},
        // 200 + 100 bytes of lower key: more than the reading state holds.
        {"LONG1+LONG2", 100, {{HostText("L2"), HostText("L2")}, {HostText("M"), HostText("M")}}},
    };
    for (const Case &c : cases) {
        NtxHeaderFields h;
        h.key_size = c.key_size;
        h.expression = c.expression;
        std::vector<NtxKey> keys;
        for (int i = 1; i <= 6; ++i) keys.push_back({std::string(1, (char)('0' + i)), (uint32_t)(7 - i)});
        WriteBytes(dir.File("K.NTX"), NtxWriteKeys(h, keys, 3));
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ix.OpenThrough(table, dir.File("K.NTX"), "K.NTX", &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        std::vector<HostRow> rows;
        uint16_t used = 9;
        ASSERT_EQ(0u, ix.ReadAll(ctx, fields, indexes, c.ranges, &rows, &used)) << ix.msg;
        EXPECT_EQ(0, used) << c.expression;
        ASSERT_EQ(6u, rows.size()) << c.expression;  // in key order: records 6 down to 1
        for (int i = 0; i < 6; ++i) EXPECT_EQ(std::to_string(i + 1), rows[i][0]) << c.expression;
        ix.Close(ctx);
        ix.FreeIndexes(indexes);
        ix.FreeFields(fields);
    }
}

TEST_F(IndexExports, LookupsDeliverEveryMatchingRecordOnce) {
    struct Case {
        const char *what;
        Key key;
        bool descending;
        HostValue value;
        char type;
        uint16_t trim;
        std::vector<int> ids;
    };
    std::vector<Case> cases = {
        // Record 1, the first SMITH, is deleted: the next match stands in.
        {"SMITH", kName, false, HostText("SMITH"), 'C', 0, {5, 9}},
        {"SM, a prefix", kName, false, HostText("SM"), 'C', 0, {3, 5, 8, 9}},
        {"SM with blanks, trimmed", kName, false, HostText("SM   "), 'c', 1, {3, 5, 8, 9}},
        {"blanks only, trimmed", kName, false, HostText("   "), 'C', 1, {}},
        {"SMB, between keys", kName, false, HostText("SMB"), 'C', 0, {}},
        {"longer than the key", kName, false, HostText("SMITHSONIAN-X"), 'C', 0, {}},
        {"ZUSE, the last key", kName, false, HostText("ZUSE"), 'C', 0, {10}},
        {"12", kQty, false, LookupDouble(12), 'N', 0, {2, 6, 9}},
        {"11, between keys", kQty, false, LookupDouble(11), 'N', 0, {}},
        {"-3", kQty, false, LookupDouble(-3), 'F', 0, {4}},
        {"2000-01-01", kHired, false, HostText("20000101"), 'D', 0, {6, 9}},
        {"1999-12-31", kHired, false, HostText("19991231"), 'd', 0, {2, 8}},
        {"2010-01-01", kHired, false, HostText("20100101"), 'D', 0, {}},
        {"descending SMITH", kName, true, HostText("SMITH"), 'C', 0, {5, 9}},
        {"descending SM", kName, true, HostText("SM"), 'C', 0, {3, 5, 8, 9}},
        {"descending SMB, between keys", kName, true, HostText("SMB"), 'C', 0, {}},
        {"descending ZZ, above every key", kName, true, HostText("ZZ"), 'C', 0, {}},
        {"descending ADAMS, the last key", kName, true, HostText("ADAMS"), 'C', 0, {4}},
    };
    for (uint32_t kind : kAllKinds) {
        for (const Case &c : cases) {
            if (c.descending && kind == kPeopleNdx) continue;
            Through t = Open(kind, c.descending ? "NAMED" : KeyName(c.key));
            ASSERT_NE(nullptr, t.ctx);
            const std::string what = std::string(KindName(kind)) + ": " + c.what;
            ASSERT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, c.trim)) << what << ix.msg;
            EXPECT_EQ(c.descending ? 1 : 0, t.ctx->descending) << what;
            HostValue before = c.value;
            std::vector<HostRow> rows;
            ASSERT_EQ(0u, ix.Lookup(t.ctx, t.fields, c.value, c.type, &rows)) << what << ix.msg;
            EXPECT_EQ(c.ids, Ids(rows)) << what;
            for (const HostRow &r : rows) {
                KeyValue k = KeyOfRow(r, c.key);
                if (c.key == kName) {
                    std::string v((const char *)c.value.data());
                    v.erase(v.find_last_not_of(' ') + 1);
                    EXPECT_EQ(0u, k.text.find(v)) << what;  // every record delivered matches
                }
            }
            // The same lookup again starts over.
            std::vector<HostRow> again;
            ASSERT_EQ(0u, ix.Lookup(t.ctx, t.fields, c.value, c.type, &again)) << what;
            EXPECT_EQ(c.ids, Ids(again)) << what;
            host.Call("TermDataFileForReading", t.ctx, ix.msg);
            Done(t);
        }
    }
}

TEST_F(IndexExports, LogicalLookupsOnACdxTagMatchTheFieldOfTheTagsName) {
    Through t = Open(kPeopleCdx, "ACTIVE");
    ASSERT_NE(nullptr, t.ctx);
    struct Case {
        HostValue value;
        std::vector<int> ids;
    } cases[] = {
        {HostBool(true), {3, 5, 7, 9, 10}},  // record 1, the first true key, is deleted
        {HostBool(false), {2, 4, 6, 8}},
        {HostText("?"), {}},  // no value
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, 0)) << ix.msg;
        std::vector<HostRow> rows;
        ASSERT_EQ(0u, ix.Lookup(t.ctx, t.fields, c.value, 'L', &rows)) << ix.msg;
        EXPECT_EQ(c.ids, Ids(rows));
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
    }
    Done(t);
}

TEST_F(IndexExports, LookupsNeedAnIndexAndAnOpenTag) {
    // A table found with its MDX by name has no open tag: lookups cannot be
    // prepared on it, nor reads positioned in it.
    WritePeopleIndexes(dir.path(), kPeopleMdx);
    DataFileContext *ctx = ix.OpenFound(table);
    ASSERT_EQ((uint32_t)kPeopleMdx, ctx->index_kind);
    HostFileInfo *fields = ix.Fields(ctx);
    EXPECT_EQ(7u, ix.PrepareLookups(ctx, fields, 0));
    EXPECT_EQ(nullptr, ctx->read_state);
    HostIndexInfo *info = ix.Indexes(ctx, fields);
    std::vector<HostRow> rows;
    EXPECT_EQ(1u, ix.ReadAll(ctx, fields, info, {}, &rows));
    EXPECT_STREQ("xBase error: Invalid tag handle.", ix.msg);
    ix.FreeIndexes(info);
    ix.Close(ctx);

    // Without an index a prepared lookup cannot be served; a read without an
    // index description goes in record order.
    ctx = ix.OpenFound(dir.File("PEOPLE.DBF"));
    ix.Close(ctx);
    ScratchDir plain;
    WritePeople(plain.File("P.DBF"));
    ctx = ix.OpenFound(plain.File("P.DBF"));
    ASSERT_EQ(0u, ctx->index_kind);
    EXPECT_EQ(7u, ix.PrepareLookups(ctx, fields, 0));
    rows.clear();
    ASSERT_EQ(0u, ix.ReadAll(ctx, fields, nullptr, {{HostText("A"), HostText("B")}}, &rows));
    ASSERT_EQ(9u, rows.size());
    EXPECT_EQ("2", rows[0][0]);
    ix.Close(ctx);
    ix.FreeFields(fields);
}

TEST_F(IndexExports, DescribingAChosenTagKeepsItOpenForReading) {
    for (uint32_t kind : {kPeopleMdx, kPeopleCdx}) {
        Through t = Open(kind, "QTY");
        ASSERT_NE(nullptr, t.ctx);
        HostIndexInfo *again = ix.Indexes(t.ctx, t.fields);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(kind == kPeopleCdx ? 5 : 4, again->count) << KindName(kind);
        EXPECT_EQ(1, t.ctx->tag_open) << KindName(kind);
        std::vector<HostRow> rows;
        ASSERT_EQ(0u, ix.ReadAll(t.ctx, t.fields, t.indexes, {}, &rows)) << ix.msg;
        ExpectRows(Expected(kQty, false, {}), rows, kQty, KindName(kind));
        ix.FreeIndexes(again);
        Done(t);
    }
}

TEST_F(IndexExports, DamagedIndexesEndTheReadWithAStatus) {
    // The personnel indexes on NAME with their last page cut off: the tree
    // names a page the file no longer holds. Positioning on it fails with the
    // engine's message; stepping into it fails too, after the records before
    // it; FoxPro files shorter than their header says are no index.
    struct Case {
        uint32_t kind;
        size_t cut;
        uint16_t recognized;
        uint32_t read_result;
        const char *message;
        size_t rows;
    } cases[] = {
        {kPeopleNdx, 512, 1, 1, "xBase error: File read failure.", 0},
        {kPeopleNtx, 1024, 1, 1, "xBase error: File pointer reposition failed.", 7},
        // The MDX's last page belongs to another tag: NAME reads whole.
        {kPeopleMdx, 512, 1, 0, "", 9},
        {kPeopleCdx, 512, 0, 0, "", 0},
        {kPeopleIdx, 512, 0, 0, "", 0},
    };
    for (const Case &c : cases) {
        WritePeopleIndexes(dir.path(), c.kind);
        const std::string file = dir.File(IndexFile(c.kind, "NAME"));
        Bytes b = ReadBytes(file);
        b.resize(b.size() - c.cut);
        WriteBytes(file, b);
        uint16_t recognized = 9;
        DataFileContext *first = ix.OpenNamed(table, file, &recognized);
        EXPECT_EQ(c.recognized, recognized) << KindName(c.kind);
        if (!first) continue;
        HostFileInfo *fields = ix.Fields(first);
        HostIndexInfo *indexes = ix.Indexes(first, fields);
        ix.Close(first);
        uint32_t result = 9;
        DataFileContext *ctx = ix.OpenChosen(table, indexes,
                                             IndexHost::EntryNamed(indexes, EntryName(c.kind, "NAME")), &result);
        EXPECT_EQ(0u, result) << KindName(c.kind) << ix.msg;
        std::vector<HostRow> rows;
        ix.msg[0] = '\0';
        EXPECT_EQ(c.read_result, ix.ReadAll(ctx, fields, indexes, {}, &rows)) << KindName(c.kind);
        EXPECT_STREQ(c.message, ix.msg) << KindName(c.kind);
        EXPECT_EQ(c.rows, rows.size()) << KindName(c.kind);
        ix.Close(ctx);
        ix.FreeIndexes(indexes);
        ix.FreeFields(fields);
    }
}

#ifdef _WIN32
namespace {
/* Bytes placed at the very end of an accessible page, with an inaccessible
 * page after them: reading past them faults. */
class GuardedValue {
public:
    explicit GuardedValue(const HostValue &v) {
        base_ = (uint8_t *)VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
        data_ = base_ + kPage - v.size();
        memcpy(data_, v.data(), v.size());
    }
    ~GuardedValue() { VirtualFree(base_, 0, MEM_RELEASE); }
    uint8_t *data() const { return data_; }

private:
    static const size_t kPage = 4096;
    uint8_t *base_, *data_;
};
}  // namespace
#else
#include <sys/mman.h>
namespace {
class GuardedValue {
public:
    explicit GuardedValue(const HostValue &v) {
        base_ = (uint8_t *)mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base_ + kPage, kPage, PROT_NONE);
        data_ = base_ + kPage - v.size();
        memcpy(data_, v.data(), v.size());
    }
    ~GuardedValue() { munmap(base_, 2 * kPage); }
    uint8_t *data() const { return data_; }

private:
    static const size_t kPage = 4096;
    uint8_t *base_, *data_;
};
}  // namespace
#endif

TEST_F(IndexExports, SearchKeysAreReadFromTheHostOnlyUpToTheValuesEnd) {
    // Host values that end right before memory the driver may not touch: a
    // short text, a date text, a double and a logical word. Lookups and
    // ranges build their keys from them without reading further.
    for (uint32_t kind : kAllKinds) {
        Through t = Open(kind, "NAME");
        ASSERT_NE(nullptr, t.ctx);
        ASSERT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, 0)) << ix.msg;
        GuardedValue sm(HostText("SM"));
        uint8_t record[512];
        uint16_t nulls[64] = {}, got = 0;
        ASSERT_EQ(0u, host.Call("LookupMatchingRecurringRecVer15", t.ctx, (char *)sm.data(), (void *)nullptr,
                                (uint16_t)'C', (uint16_t)1, record, nulls, (uint8_t *)nullptr, (uint16_t *)nullptr,
                                &got, ix.msg));
        EXPECT_EQ(1, got) << KindName(kind);
        GuardedValue logical(HostBool(true));
        host.Call("LookupMatchingRecurringRecVer15", t.ctx, (char *)logical.data(), (void *)nullptr, (uint16_t)'L',
                  (uint16_t)1, record, nulls, (uint8_t *)nullptr, (uint16_t *)nullptr, &got, ix.msg);
        host.Call("TermDataFileForReading", t.ctx, ix.msg);

        // A range whose bounds end at the guard.
        GuardedValue low(HostText("S")), high(HostText("SMZ"));
        HostValuePair pair = {};
        pair.low = low.data();
        pair.low_included = 1;
        pair.high = high.data();
        pair.high_included = 1;
        HostRangeRequest request = {};
        request.has_condition = 1;
        request.condition_kind = kRangeBetween;
        request.values = &pair;
        void *requests[1] = {&request};
        uint16_t used = 0;
        ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", t.ctx, t.fields, (const HostIndexInfo *)t.indexes,
                                (void *const *)requests, (uint16_t)1, &used, ix.msg))
            << ix.msg;
        EXPECT_EQ(1, used);
        int32_t skipped = 0;
        int n = 0;
        while (host.Call("ReadNextRecurringRecordVer15", t.ctx, record, nulls, (uint8_t *)nullptr,
                         (uint16_t *)nullptr, &got, &skipped, ix.msg) == 0 &&
               got)
            ++n;
        EXPECT_EQ(4, n) << KindName(kind);  // SMALL, SMITH twice, SMYTHE
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
        Done(t);
    }
    for (uint32_t kind : kAllKinds) {
        Through t = Open(kind, "QTY");
        ASSERT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, 0)) << ix.msg;
        GuardedValue twelve(LookupDouble(12));
        std::vector<HostRow> rows;
        uint8_t record[512];
        uint16_t nulls[64] = {}, got = 0;
        ASSERT_EQ(0u, host.Call("LookupMatchingRecurringRecVer15", t.ctx, (char *)twelve.data(), (void *)nullptr,
                                (uint16_t)'N', (uint16_t)1, record, nulls, (uint8_t *)nullptr, (uint16_t *)nullptr,
                                &got, ix.msg));
        EXPECT_EQ(1, got) << KindName(kind);
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
        Done(t);
        t = Open(kind, "HIRED");
        ASSERT_EQ(0u, ix.PrepareLookups(t.ctx, t.fields, 0)) << ix.msg;
        HostValue date(HostText("20000101"));
        date.pop_back();  // eight characters and no terminator
        GuardedValue day(date);
        ASSERT_EQ(0u, host.Call("LookupMatchingRecurringRecVer15", t.ctx, (char *)day.data(), (void *)nullptr,
                                (uint16_t)'D', (uint16_t)1, record, nulls, (uint8_t *)nullptr, (uint16_t *)nullptr,
                                &got, ix.msg));
        EXPECT_EQ(1, got) << KindName(kind);
        host.Call("TermDataFileForReading", t.ctx, ix.msg);
        Done(t);
    }
}

TEST_F(IndexExports, RangesOnTwoKeyFieldsBoundEachField) {
    // LAST+FIRST: the first field's range is one value, so the second
    // field's range narrows it further; both bounds are checked per record.
    DbfWriter w;
    w.Field("LAST", 'C', 10).Field("FIRST", 'C', 8);
    const std::vector<std::pair<std::string, std::string>> names = {{"SMITH", "ANNA"}, {"SMITH", "BOB"},
                                                                    {"SMITH", "ZOE"},  {"SMYTHE", "AL"},
                                                                    {"JONES", "MAX"},  {"SMITH", "MARY"}};
    for (auto &n : names) w.Record({n.first, n.second});
    w.Write(table);
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string k = names[i].first;
        k.resize(10, ' ');
        std::string f = names[i].second;
        f.resize(8, ' ');
        keys.push_back({k + f, (uint32_t)(i + 1)});
    }
    std::sort(keys.begin(), keys.end());
    NtxHeaderFields h;
    h.key_size = 18;
    h.expression = "LAST+FIRST";
    std::vector<NtxKey> ntx;
    for (auto &k : keys) ntx.push_back({k.first, k.second});
    WriteBytes(dir.File("LF.NTX"), NtxWriteKeys(h, ntx, 2));
    MdxContents m;
    MdxTagContents t;
    t.name = "LF";
    t.expression = "LAST+FIRST";
    t.key_length = 18;
    t.fill = 2;
    for (auto &k : keys) t.entries.push_back({Bytes(k.first.begin(), k.first.end()), k.second});
    m.tags.push_back(t);
    WriteBytes(dir.File("PEOPLE.MDX"), BuildMdx(m).bytes);

    struct Case {
        std::vector<HostRange> ranges;
        std::vector<std::string> firsts;
    } cases[] = {
        {{{HostText("SMITH"), HostText("SMITH")}, {HostText("B"), HostText("M")}}, {"BOB", "MARY"}},
        {{{HostText("SMITH"), HostText("SMITH")}, {HostText("B"), HostText("MARY"), true, false}}, {"BOB"}},
        {{{HostText("SMITH"), HostText("SMITH")}, {HostText("BOB"), {}, false, true}}, {"MARY", "ZOE"}},
        // The first field's range is not one value: the second one only
        // lengthens the lower key (JONES M), and only the first bounds the
        // end; what lies between is the host's to filter.
        {{{HostText("JONES"), HostText("SMITH")}, {HostText("M"), HostText("A")}},
         {"MAX", "ANNA", "BOB", "MARY", "ZOE"}},
        {{{HostText("JONES"), HostText("SMITH")}, {HostText("N"), HostText("A")}}, {"ANNA", "BOB", "MARY", "ZOE"}},
    };
    for (const char *file : {"LF.NTX", "PEOPLE.MDX"}) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = ix.OpenThrough(table, dir.File(file),
                                              std::string(file) == "LF.NTX" ? "LF.NTX" : "LF", &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(2, indexes->entries[0].key_field_count);
        for (const Case &c : cases) {
            std::vector<HostRow> rows;
            uint16_t used = 0;
            ASSERT_EQ(0u, ix.ReadAll(ctx, fields, indexes, c.ranges, &rows, &used)) << ix.msg;
            EXPECT_EQ(1, used);
            std::vector<std::string> firsts;
            for (const HostRow &r : rows) firsts.push_back(r[1]);
            EXPECT_EQ(c.firsts, firsts) << file;
        }
        ix.Close(ctx);
        ix.FreeIndexes(indexes);
        ix.FreeFields(fields);
    }
}
