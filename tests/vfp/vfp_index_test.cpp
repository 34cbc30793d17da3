/* Visual FoxPro tables read through their CDX tags with the driver's
 * exports: index order, ranges and lookups on integer, currency, double,
 * date-time, text and date tags, nullable fields' keys (their leading null
 * byte, nulls first), and the real tables of other programs. Expected
 * orders come from the values the writer stored, sorted. */
#include "cdx_writer.h"
#include "driver/index_host.h"
#include "memo_writer.h"
#include "support.h"
#include "vfp_tag_table.h"
#include "vfp_writer.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

void *const kNone = nullptr;

struct Rec {
    int32_t id;
    bool qty_null;
    int32_t qty;
    int64_t price;  // ten-thousandths
    double rate;
    int y, m, d, seconds;  // the date-time
    bool name_null;
    std::string name;
    bool born_null;
    std::string born;  // YYYYMMDD
    bool deleted;
};

const std::vector<Rec> &Recs() {
    static const std::vector<Rec> recs = {
        {1, false, 30, 15000, 2.5, 2024, 3, 1, 36000, false, "delta", false, "19900101", false},
        {2, true, 0, -25000, -1.0, 2024, 3, 1, 86399, true, "", true, "", false},
        {3, false, -5, 0, 1e6, 2024, 2, 29, 0, false, "alpha", false, "19800515", false},
        {4, false, 30, 99990000, -0.5, 2024, 3, 2, 0, false, "charlie", false, "20000101", false},
        {5, false, 7, 15000, 2.5, 2023, 12, 31, 43200, false, "bravo", true, "", false},
        {6, false, 8, 1, 3.0, 2024, 3, 1, 39600, false, "echo", false, "19700101", true},
        {-3, false, 0, -1, 0.0, 2024, 3, 1, 0, false, "alpha", false, "19991231", false},
    };
    return recs;
}

int64_t Jd(const Rec &r) { return JulianDay(r.y, r.m, r.d); }
int64_t BornJd(const Rec &r) {
    return JulianDay(std::stoi(r.born.substr(0, 4)), std::stoi(r.born.substr(4, 2)),
                     std::stoi(r.born.substr(6, 2)));
}

/* The tags: each record's key is the order key (null first, then the
 * value). */
typedef VfpTagSpec<Rec> TagSpec;

const std::vector<TagSpec> &Tags() {
    static const std::vector<TagSpec> tags = {
        {"ID", nullptr, 4, '\0', [](const Rec &r) { return VfpIntegerKey(r.id); }},
        {"QTY", nullptr, 5, '\0', [](const Rec &r) { return VfpNullableKey(VfpIntegerKey(r.qty), r.qty_null, 5); }},
        {"PRICE", nullptr, 8, '\0', [](const Rec &r) { return FoxNumberKey((double)r.price / 10000.0); }},
        {"RATE", nullptr, 8, '\0', [](const Rec &r) { return FoxNumberKey(r.rate); }},
        {"STAMP", nullptr, 8, '\0',
         [](const Rec &r) { return VfpDateTimeKey(Jd(r), (uint32_t)r.seconds * 1000u); }},
        {"STAMPDOWN", "STAMP", 8, '\0',
         [](const Rec &r) { return VfpDateTimeKey(Jd(r), (uint32_t)r.seconds * 1000u); }, true},
        {"NAME", nullptr, 9, ' ',
         [](const Rec &r) {
             std::string n = r.name;
             n.resize(8, ' ');
             return VfpNullableKey(n, r.name_null, 9);
         }},
        {"BORN", nullptr, 9, '\0',
         [](const Rec &r) {
             return VfpNullableKey(r.born_null ? "" : FoxNumberKey((double)BornJd(r)), r.born_null, 9);
         }},
    };
    return tags;
}

class VfpIndexExports : public VfpTagTable {
protected:
    VfpIndexExports() : VfpTagTable("TIMES") {}

    void WriteFiles() override {
        VfpWriter w;
        w.Field("ID", 'I', 4).Field("QTY", 'I', 4, 0, true).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2);
        w.Field("STAMP", 'T', 8).Field("NAME", 'C', 8, 0, true).Field("BORN", 'D', 8, 0, true);
        w.production_index = 0x01;
        typedef VfpValue V;
        for (const Rec &r : Recs())
            w.Record({V::Int(r.id), r.qty_null ? V::Null() : V::Int(r.qty), V::Int(r.price), V::Real(r.rate),
                      V::DateTime(Jd(r), (uint32_t)r.seconds * 1000u), r.name_null ? V::Null() : V::Text(r.name),
                      r.born_null ? V::Null() : V::Text(r.born)},
                     r.deleted);
        w.Write(table);
        WriteTags(Tags(), Recs());
    }
};

TEST_F(VfpIndexExports, IndexOrderIsTheOrderOfTheStoredValuesWithNullsFirst) {
    // Each tag's live records, ordered by value (null before any value),
    // ties by record number.
    struct Order {
        const char *tag;
        std::function<bool(const Rec &, const Rec &)> before;
    } orders[] = {
        {"ID", [](const Rec &a, const Rec &b) { return a.id < b.id; }},
        {"QTY",
         [](const Rec &a, const Rec &b) {
             if (a.qty_null != b.qty_null) return a.qty_null;
             return !a.qty_null && a.qty < b.qty;
         }},
        {"PRICE", [](const Rec &a, const Rec &b) { return a.price < b.price; }},
        {"RATE", [](const Rec &a, const Rec &b) { return a.rate < b.rate; }},
        {"STAMP", [](const Rec &a, const Rec &b) { return Jd(a) * 86400 + a.seconds < Jd(b) * 86400 + b.seconds; }},
        {"NAME",
         [](const Rec &a, const Rec &b) {
             if (a.name_null != b.name_null) return a.name_null;
             return !a.name_null && a.name < b.name;
         }},
        {"BORN",
         [](const Rec &a, const Rec &b) {
             if (a.born_null != b.born_null) return a.born_null;
             return !a.born_null && a.born < b.born;
         }},
    };
    for (const Order &o : orders) {
        SCOPED_TRACE(o.tag);
        std::vector<Rec> live;
        for (const Rec &r : Recs())
            if (!r.deleted) live.push_back(r);
        std::stable_sort(live.begin(), live.end(), o.before);
        std::vector<int> want;
        for (const Rec &r : live) want.push_back(r.id);
        EXPECT_EQ(Strings(want), Ids(o.tag, {}));
    }
}

TEST_F(VfpIndexExports, RangesOnEachKeyType) {
    HostValue none;
    ExpectRanges({
        {"ID", {HostInt(1), HostInt(4)}, {1, 2, 3, 4}},
        {"ID", {HostInt(1), HostInt(4), false, false}, {2, 3}},
        {"ID", {HostInt(-100), HostInt(0)}, {-3}},
        // A nullable field's range passes over its nulls: a null lies
        // within no range, also one open below.
        {"QTY", {HostInt(0), HostInt(30)}, {-3, 5, 1, 4}},
        {"QTY", {none, HostInt(7)}, {3, -3, 5}},
        {"QTY", {HostInt(-5), none}, {3, -3, 5, 1, 4}},
        {"NAME", {none, HostText("b")}, {3, -3, 5}},
        {"BORN", {none, HostInt(2447892)}, {3, 1}},
        {"PRICE", {HostDouble(1.5), HostDouble(9999), true, false}, {1, 5}},
        {"PRICE", {HostDouble(-2.5), HostDouble(-0.0001)}, {2, -3}},
        {"RATE", {HostDouble(-0.5), HostDouble(2.5)}, {4, -3, 1, 5}},
        // A date-time bound of a date alone covers its whole day.
        {"STAMP", {HostText("2024-03-01"), HostText("2024-03-01")}, {-3, 1, 2}},
        {"STAMP", {HostText("2024-02-29"), HostText("2024-03-02"), false, true}, {-3, 1, 2, 4}},
        {"STAMP", {HostText("2024-02-29"), HostText("2024-03-02"), true, false}, {3, -3, 1, 2}},
        {"STAMP", {HostText("2024-03-01 10:00:00"), HostText("2024-03-01 23:59:59")}, {1, 2}},
        {"STAMP", {HostText("2024-03-01 10:00:00"), HostText("2024-03-01 23:59:59"), false, false}, {}},
        {"NAME", {HostText("alpha"), HostText("bravo")}, {3, -3, 5}},
        {"BORN", {HostInt(2447892), HostInt(2451544)}, {1, -3, 4}},  // 1990-01-01 to 2000-01-01
    });
}

TEST_F(VfpIndexExports, LookupsOnEachKeyType) {
    ExpectLookups({
        {"ID", HostInt(3), 'I', {3}},
        {"ID", LookupDouble(4.0), 'N', {4}},
        {"ID", LookupDouble(2.5), 'N', {}},
        {"ID", HostInt(6), 'I', {}},  // deleted
        {"QTY", HostInt(30), 'I', {1, 4}},
        {"QTY", HostInt(0), 'I', {-3}},  // not the null
        {"PRICE", LookupDouble(1.5), 'Y', {1, 5}},
        {"RATE", LookupDouble(2.5), 'B', {1, 5}},
        {"RATE", LookupDouble(-0.5), 'N', {4}},
        // A date on a date-time tag finds its whole day; a date-time its second.
        {"STAMP", HostText("20240301"), 'D', {-3, 1, 2}},
        {"STAMP", HostText("2024-03-01 10:00:00"), 'T', {1}},
        {"STAMP", HostText("2024-03-01 10:00:01"), 'T', {}},
        // On a descending tag in its order: latest first.
        {"STAMPDOWN", HostText("20240301"), 'D', {2, 1, -3}},
        {"STAMPDOWN", HostText("2024-03-01 23:59:59"), 'T', {2}},
        {"STAMPDOWN", HostText("20240302"), 'D', {4}},
        {"NAME", HostText("alpha"), 'C', {3, -3}},
        {"NAME", HostText("ch"), 'C', {4}},
        {"BORN", HostText("19991231"), 'D', {-3}},
    });
}

/* A Visual FoxPro database container: a table named .DBC, its memos in
 * the .DCT beside it and its compound index in the .DCX, found by the
 * table's name or named by the host, and read as the tags it holds. */
TEST_F(VfpIndexExports, DatabaseContainersKeepTheirMemosInTheDctAndTheirTagsInTheDcx) {
    struct Object {
        int32_t id, parent;
        std::string type, name, property;
    } objects[] = {{1, 1, "Database", "Database", "version 9"},
                   {2, 1, "Folder", "Tables", ""},
                   {3, 1, "Table", "orders", "path orders.dbf"},
                   {4, 3, "Field", "id", "type I"},
                   {5, 1, "Table", "customers", "path customers.dbf"}};
    FptWriter dct(64);
    VfpWriter w;
    w.Field("OBJECTID", 'I', 4).Field("PARENTID", 'I', 4).Field("OBJECTTYPE", 'C', 10);
    w.Field("OBJECTNAME", 'C', 128).Field("PROPERTY", 'M', 4);
    std::vector<uint32_t> blocks;
    for (const Object &o : objects) {
        blocks.push_back(o.property.empty() ? 0 : dct.Add(BytesOf(o.property)));
        w.Record({VfpValue::Int(o.id), VfpValue::Int(o.parent), VfpValue::Text(o.type), VfpValue::Text(o.name),
                  VfpValue::Int(blocks.back())});
    }
    w.Write(dir.File("SALES.DBC"));
    WriteBytes(dir.File("SALES.DCT"), dct.Build());
    // The container's own tags: STR(PARENTID) is ten characters wide.
    CdxWriterTag by_type, by_name;
    by_type.name = "OBJECTTYPE";
    by_type.expression = "STR(PARENTID)+OBJECTTYPE";
    by_type.key_length = 20;
    by_name.name = "OBJECTNAME";
    by_name.expression = "STR(PARENTID)+OBJECTTYPE+LOWER(OBJECTNAME)";
    by_name.key_length = 148;
    for (size_t i = 0; i < sizeof objects / sizeof *objects; ++i) {
        const Object &o = objects[i];
        char parent[16];
        snprintf(parent, sizeof parent, "%10d", o.parent);
        std::string type = o.type, name = o.name;
        type.resize(10, ' ');
        name.resize(128, ' ');
        by_type.keys.push_back({parent + type, (uint32_t)(i + 1)});
        by_name.keys.push_back({parent + type + name, (uint32_t)(i + 1)});
    }
    WriteBytes(dir.File("SALES.DCX"), WriteCdx({by_type, by_name}).bytes);
    const std::string dbc = dir.File("SALES.DBC");

    // Found by the table's name, with its memo file: no warning.
    uint32_t r = 9;
    DataFileContext *ctx = ih.OpenFound(dbc, &r);
    ASSERT_EQ(0u, r) << ih.msg;
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((uint32_t)kIndexCdx, ctx->index_kind);
    EXPECT_STREQ("SALES.dcx", ctx->index_name);
    EXPECT_EQ((uint32_t)kMemoFpt, ctx->memo_kind);
    EXPECT_NE(0, ctx->memo_handle);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i]) continue;
        uint8_t ref[6];
        const uint16_t type = kHostTextMemo;
        memcpy(ref, &type, 2);
        memcpy(ref + 2, &blocks[i], 4);
        uintptr_t value = 0;
        ASSERT_EQ(0u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, &value, msg)) << msg;
        EXPECT_EQ(objects[i].property, value ? std::string((const char *)value) : "");
        host.Call("FreePersistentMemoField", kNone, &value, msg);
    }
    HostFileInfo *fields = ih.Fields(ctx);
    HostIndexInfo *indexes = ih.Indexes(ctx, fields);
    ASSERT_NE(nullptr, indexes);
    ASSERT_EQ(2, indexes->count);
    EXPECT_STREQ("OBJECTNAME", indexes->entries[0].tag_name);
    EXPECT_STREQ("OBJECTTYPE", indexes->entries[1].tag_name);
    ih.FreeIndexes(indexes);
    ih.Close(ctx);

    // Named by the host: the compound index, not a single-key one.
    uint16_t recognized = 0;
    ctx = ih.OpenNamed(dbc, "SALES.DCX", &recognized);
    ASSERT_EQ(1, recognized);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((uint32_t)kIndexCdx, ctx->index_kind);
    ih.Close(ctx);
    ih.FreeFields(fields);

    // Read through a tag, with every record's memo field at hand.
    EXPECT_EQ(Strings({1, 2, 5, 3, 4}), ih.FirstFieldsRead(dbc, "SALES.DCX", "OBJECTNAME", {}));
    EXPECT_EQ(Strings({3, 5}),
              ih.FirstFieldsFound(dbc, "SALES.DCX", "OBJECTTYPE", HostText("         1Table"), 'C'));
}

/* The real Visual FoxPro tables with their CDX files: integer tags in
 * index order, ranges and lookups, a lookup on a text tag, and every tag's
 * order against its field's values sorted. The values are python3-dbfread's
 * reading of the tables. */
class VfpRealIndexes : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ih{host};
    char msg[kHostMessageSize] = {};
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }
};

TEST_F(VfpRealIndexes, IntegerTagsGiveOrderRangesAndLookups) {
    XB_REAL_FIXTURE(root, "vfp-cdx/");
    // contacts: CONTACT_ID 1..5 with CONTACT_TY 2, 1, 2, 1, 1; the tag
    // TYPE_ID keys the field by its long name CONTACT_TYPE_ID.
    struct Case {
        const char *table, *tag;
        std::vector<HostRange> ranges;
        bool lookup;
        HostValue value;
        std::vector<int> ids;                 // the first field of each record delivered
        char type = 'I';                      // of a lookup's value
        std::vector<std::string> texts = {};  // instead of ids
    } cases[] = {
        {"calls.dbf", "CALL_ID", {}, false, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"calls.dbf", "CONTACT_ID", {{HostInt(2), HostInt(3)}}, false, {}, {6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"calls.dbf", "CALL_ID", {{HostInt(15), HostValue()}}, false, {}, {15, 16}},
        {"calls.dbf", "CONTACT_ID", {}, true, HostInt(2), {6, 7, 8, 9, 10, 11}},
        {"calls.dbf", "CONTACT_ID", {}, true, HostInt(5), {16}},
        {"contacts.dbf", "TYPE_ID", {}, false, {}, {2, 4, 5, 1, 3}},
        {"contacts.dbf", "TYPE_ID", {}, true, HostInt(2), {1, 3}},
        {"contacts.dbf", "CONTACT_ID", {{HostInt(2), HostInt(4), false, true}}, false, {}, {3, 4}},
        {"types.dbf", "TYPE_ID", {}, true, HostInt(1), {1}},
        // A text tag of a Visual FoxPro table, as in any other table.
        {"setup.dbf", "KEY_NAME", {}, true, HostText("CONTACT"), {}, 'C', {"CONTACTS", "CONTACT_TYPES"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.tag);
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        std::string cdx = c.table;
        cdx = cdx.substr(0, cdx.find('.')) + ".CDX";
        DataFileContext *ctx = ih.OpenThrough(root + c.table, cdx, c.tag, &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        std::vector<HostRow> rows;
        if (c.lookup) {
            EXPECT_EQ(0u, ih.PrepareLookups(ctx, fields, 0)) << ih.msg;
            EXPECT_EQ(0u, ih.Lookup(ctx, fields, c.value, c.type, &rows)) << ih.msg;
            host.Call("TermDataFileForReading", ctx, msg);
        } else {
            uint16_t used = 0;
            EXPECT_EQ(0u, ih.ReadAll(ctx, fields, indexes, c.ranges, &rows, &used)) << ih.msg;
            EXPECT_EQ(c.ranges.empty() ? 0 : 1, used);
        }
        std::vector<std::string> ids;
        for (const HostRow &r : rows) ids.push_back(r[0]);
        EXPECT_EQ(c.texts.empty() ? Strings(c.ids) : c.texts, ids);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
    }
}

TEST_F(VfpRealIndexes, EveryTagGivesTheRecordsInTheOrderOfTheirSortedValues) {
    XB_REAL_FIXTURE(root, "vfp-cdx/");
    // Each record's first field and the tagged field, in record order, as
    // python3-dbfread reads them; the tag's order is these records sorted
    // by the tagged field (numbers by value, text byte by byte), equal
    // values in record order.
    struct Tagged {
        const char *table, *tag;
        bool text;
        std::vector<std::pair<std::string, std::string>> records;
    } tagged[] = {
        {"calls.dbf",
         "CALL_ID",
         false,
         {{"1", "1"},
          {"2", "2"},
          {"3", "3"},
          {"4", "4"},
          {"5", "5"},
          {"6", "6"},
          {"7", "7"},
          {"8", "8"},
          {"9", "9"},
          {"10", "10"},
          {"11", "11"},
          {"12", "12"},
          {"13", "13"},
          {"14", "14"},
          {"15", "15"},
          {"16", "16"}}},
        {"calls.dbf",
         "CONTACT_ID",
         false,
         {{"1", "1"},
          {"2", "1"},
          {"3", "1"},
          {"4", "1"},
          {"5", "1"},
          {"6", "2"},
          {"7", "2"},
          {"8", "2"},
          {"9", "2"},
          {"10", "2"},
          {"11", "2"},
          {"12", "3"},
          {"13", "3"},
          {"14", "3"},
          {"15", "4"},
          {"16", "5"}}},
        {"contacts.dbf", "CONTACT_ID", false, {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}},
        {"contacts.dbf", "TYPE_ID", false, {{"1", "2"}, {"2", "1"}, {"3", "2"}, {"4", "1"}, {"5", "1"}}},
        {"types.dbf", "TYPE_ID", false, {{"1", "1"}, {"2", "2"}}},
        {"setup.dbf",
         "KEY_NAME",
         true,
         {{"CALLS", "CALLS"}, {"CONTACTS", "CONTACTS"}, {"CONTACT_TYPES", "CONTACT_TYPES"}}},
    };
    for (Tagged &t : tagged) {
        SCOPED_TRACE(std::string(t.table) + " " + t.tag);
        const bool text = t.text;
        std::stable_sort(t.records.begin(), t.records.end(), [text](const auto &a, const auto &b) {
            return text ? a.second < b.second : std::stoll(a.second) < std::stoll(b.second);
        });
        std::vector<std::string> want;
        for (const auto &r : t.records) want.push_back(r.first);
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        std::string cdx = t.table;
        cdx = cdx.substr(0, cdx.find('.')) + ".CDX";
        DataFileContext *ctx = ih.OpenThrough(root + t.table, cdx, t.tag, &fields, &indexes);
        ASSERT_NE(nullptr, ctx);
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ih.ReadAll(ctx, fields, indexes, {}, &rows)) << ih.msg;
        std::vector<std::string> got;
        for (const HostRow &r : rows) got.push_back(r[0]);
        EXPECT_EQ(want, got);
        ih.Close(ctx);
        ih.FreeIndexes(indexes);
        ih.FreeFields(fields);
    }
}

}  // namespace
