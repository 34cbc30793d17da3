/* Lookups and ranges on the keys Visual FoxPro writes beyond a bare field:
 * fields named by their long names, UPPER() of a nullable field (its null
 * byte), keys longer than 100 bytes, BINTOC() keys, numbers on STR() keys
 * (with a decimal comma in force), a logical tag named like a text field,
 * and a range on a field the host described before the table changed.
 * Expected records come from the values written, by hand. */
#include <stdio.h>

#include "cdx_writer.h"
#include "dbf_writer.h"
#include "driver/index_host.h"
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

struct Order {
    int32_t id;
    int y, m, d;          // shipped
    std::string product;  // C 20
    bool postal_null;
    std::string postal;  // C 10, nullable
    std::string note;    // C 200
    int qty;             // N 6
    std::string amount;  // N 8 2, as stored
    bool active;
};

const std::vector<Order> &Orders() {
    static const std::vector<Order> orders = {
        {10248, 1996, 7, 16, "Chai", false, "98122", "first", 12, "12.50", true},
        {10397, 1997, 1, 2, "Chang", true, "", std::string(150, 'x') + "end", -3, "12.50", false},
        {10600, 1997, 7, 29, "chai tea", false, "98033", "first b", 300, "1.49", true},
        {10601, 1997, 1, 2, "Aniseed Syrup", false, "98122-1", "second", 0, "1.50", false},
        {10700, 1997, 7, 10, "Tofu", false, "98052", std::string(120, 'x') + "zz", 7, "100.00", true},
    };
    return orders;
}

std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

std::string Padded(const std::string &s, size_t n) {
    std::string p = s;
    p.resize(n, ' ');
    return p;
}

/* BINTOC() of an integer in width bytes: big-endian, sign bit flipped. */
std::string Bintoc(int64_t v, int width) {
    const uint64_t key = (uint64_t)(v + (int64_t(1) << (8 * width - 1)));
    std::string s;
    for (int i = width - 1; i >= 0; --i) s.push_back((char)(key >> (8 * i)));
    return s;
}

typedef VfpTagSpec<Order> TagSpec;

const std::vector<TagSpec> &Tags() {
    static const std::vector<TagSpec> tags = {
        {"SHIPPED", "shippeddate", 8, '\0',
         [](const Order &o) { return FoxNumberKey((double)JulianDay(o.y, o.m, o.d)); }},
        {"PRODNAME", "UPPER(productname)", 20, ' ', [](const Order &o) { return Padded(Upper(o.product), 20); }},
        {"POSTAL", "UPPER(postalcode)", 11, ' ',
         [](const Order &o) { return VfpNullableKey(Padded(Upper(o.postal), 10), o.postal_null, 11); }},
        {"LONGNOTE", "note", 200, ' ', [](const Order &o) { return Padded(o.note, 200); }},
        {"IDBIN", "BINTOC(orderid)", 4, '\0', [](const Order &o) { return Bintoc(o.id, 4); }},
        {"QTYBIN", "BINTOC(qty,2)", 2, '\0', [](const Order &o) { return Bintoc(o.qty, 2); }},
        {"AMT", "STR(amount,8,2)", 8, ' ',
         [](const Order &o) {
             std::string a = o.amount;
             return std::string(8 - a.size(), ' ') + a;
         }},
        // A logical tag named like the text field NOTE.
        {"NOTE", "active", 1, ' ', [](const Order &o) { return std::string(o.active ? "T" : "F"); }},
    };
    return tags;
}

class VfpKeys : public VfpTagTable {
protected:
    VfpKeys() : VfpTagTable("ORDERS") {}

    void WriteFiles() override {
        VfpWriter w;
        w.Field("ORDERID", 'I', 4).Field("SHIPPEDDAT", 'D', 8).Field("PRODUCTNAM", 'C', 20);
        w.Field("POSTALCODE", 'C', 10, 0, true).Field("NOTE", 'C', 200).Field("QTY", 'N', 6);
        w.Field("AMOUNT", 'N', 8, 2).Field("ACTIVE", 'L', 1);
        typedef VfpValue V;
        for (const Order &o : Orders()) {
            char date[16];
            snprintf(date, sizeof date, "%04d%02d%02d", o.y, o.m, o.d);
            w.Record({V::Int(o.id), V::Text(date), V::Text(o.product),
                      o.postal_null ? V::Null() : V::Text(o.postal), V::Text(o.note),
                      V::Text(std::to_string(o.qty)), V::Text(o.amount), V::Text(o.active ? "T" : "F")});
        }
        w.Write(table);
        WriteTags(Tags(), Orders());
    }
};

/* The host's day number of a date: the Julian Day Number minus one. */
HostValue Day(int y, int m, int d) { return HostInt((int32_t)JulianDay(y, m, d) - 1); }

TEST_F(VfpKeys, LookupsOnEachKind) {
    ExpectLookups({
        // The long name shippeddate is the field SHIPPEDDAT.
        {"SHIPPED", HostText("19970102"), 'D', {10397, 10601}},
        {"PRODNAME", HostText("CHAI"), 'C', {10248, 10600}},
        {"PRODNAME", HostText("TOFU"), 'C', {10700}},
        // UPPER() of a nullable field: the keys' null byte.
        {"POSTAL", HostText("98122"), 'C', {10248, 10601}},
        {"POSTAL", HostText("98052"), 'C', {10700}},
        {"LONGNOTE", HostText(std::string(150, 'x') + "end"), 'C', {10397}},
        {"LONGNOTE", HostText(std::string(120, 'x')), 'C', {10397, 10700}},
        {"LONGNOTE", HostText("first"), 'C', {10248, 10600}},
        {"IDBIN", HostInt(10600), 'I', {10600}},
        {"IDBIN", LookupDouble(10397.0), 'N', {10397}},
        {"IDBIN", LookupDouble(10397.5), 'N', {}},
        {"QTYBIN", HostInt(-3), 'I', {10397}},
        {"QTYBIN", HostInt(300), 'I', {10600}},
        // A number on STR(amount,8,2) is written with its two decimals.
        {"AMT", LookupDouble(12.5), 'N', {10248, 10397}},
        {"AMT", LookupDouble(1.49), 'N', {10600}},
        {"AMT", LookupDouble(1.495), 'N', {}},
        // The logical tag NOTE: the text field NOTE is no logical field.
        {"NOTE", HostBool(true), 'L', {10248, 10600, 10700}},
        {"NOTE", HostBool(false), 'L', {10397, 10601}},
    });
}

TEST_F(VfpKeys, RangesOnEachKind) {
    HostValue none;
    ExpectRanges({
        {"SHIPPED", {Day(1997, 1, 1), Day(1997, 7, 15)}, {10397, 10601, 10700}},
        {"PRODNAME", {HostText("B"), HostText("CHAI")}, {10248, 10600}},
        {"PRODNAME", {HostText("CHAI"), HostText("CHAI"), true, true}, {10248, 10600}},
        {"POSTAL", {HostText("98000"), HostText("98100")}, {10600, 10700}},
        // The null postal code lies within no range, not even one open below.
        {"POSTAL", {none, HostText("98100")}, {10600, 10700}},
        {"LONGNOTE", {HostText("first"), HostText("first")}, {10248, 10600}},
        {"LONGNOTE", {HostText("s"), none}, {10601, 10397, 10700}},
        {"IDBIN", {HostInt(10300), HostInt(10650)}, {10397, 10600, 10601}},
        {"IDBIN", {HostInt(10600), HostInt(10700), false, true}, {10601, 10700}},
        {"QTYBIN", {HostInt(-5), HostInt(10)}, {10397, 10601, 10700}},
        {"AMT", {HostDouble(1.49), HostDouble(1.50)}, {10600, 10601}},
        {"AMT", {HostDouble(12.5), HostDouble(12.5)}, {10248, 10397}},
    });
}

TEST_F(VfpKeys, NumbersOnTextKeysAreTheSameWithADecimalComma) {
    CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma";
    uint16_t used = 0;
    EXPECT_EQ(Strings({10600, 10601}), Ids("AMT", {{HostDouble(1.49), HostDouble(1.50)}}, &used));
    EXPECT_EQ(1, used);
    EXPECT_EQ(Strings({10600}), Found("AMT", LookupDouble(1.49), 'N'));
}

TEST_F(VfpKeys, TheTagsDescribeTheirFieldsByLongNames) {
    HostFileInfo *fields = nullptr;
    HostIndexInfo *indexes = nullptr;
    DataFileContext *ctx = ih.OpenThrough(table, "ORDERS.CDX", "SHIPPED", &fields, &indexes);
    ASSERT_NE(nullptr, ctx);
    struct Case {
        const char *tag;
        std::vector<uint16_t> fields;
    } cases[] = {{"SHIPPED", {1}}, {"PRODNAME", {2}}, {"POSTAL", {3}}, {"IDBIN", {0}}, {"AMT", {6}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const int n = IndexHost::EntryNamed(indexes, c.tag);
        ASSERT_GE(n, 0);
        const HostIndexEntry &e = indexes->entries[n];
        EXPECT_EQ(std::vector<uint16_t>(e.key_fields, e.key_fields + e.key_field_count), c.fields);
    }
    ih.Close(ctx);
    ih.FreeIndexes(indexes);
    ih.FreeFields(fields);
}

/* A host that described the table before it was rebuilt with a longer NAME
 * field reads with only ID marked and a range on NAME: the range's field no
 * longer fits the description, and the read is refused before a record is
 * read. */
TEST(RangeFields, AFieldTheTableChangedUnderTheDescriptionIsRefusedUnmarked) {
    DriverHost host;
    ASSERT_TRUE(host.loaded());
    char msg[kHostMessageSize] = {};
    ASSERT_EQ(0u, host.Call("OpenSession", msg));
    IndexHost ih{host};
    ScratchDir dir;
    const std::string table = dir.File("PEOPLE.DBF");
    auto write = [&](uint16_t name_length) {
        DbfWriter w;
        w.Field("ID", 'N', 4).Field("NAME", 'C', name_length);
        w.Record({"1", "ann"}).Record({"2", "bob"});
        w.Write(table);
    };
    write(10);
    CdxWriterTag tag;
    tag.name = "NAME";
    tag.expression = "name";
    tag.key_length = 10;
    tag.keys = {{"ann", 1}, {"bob", 2}};
    WriteBytes(dir.File("PEOPLE.CDX"), WriteCdx({tag}).bytes);

    HostFileInfo *fields = nullptr;
    HostIndexInfo *indexes = nullptr;
    DataFileContext *ctx = ih.OpenThrough(table, "PEOPLE.CDX", "NAME", &fields, &indexes);
    ASSERT_NE(nullptr, ctx);
    ih.Close(ctx);
    write(1000);
    uint32_t result = 9;
    ctx = ih.OpenChosen(table, indexes, IndexHost::EntryNamed(indexes, "NAME"), &result);
    ASSERT_EQ(0u, result) << ih.msg;
    for (uint16_t i = 0; i < fields->field_count; ++i) fields->fields[i].read_mark = 0;
    fields->fields[0].read_mark = 1;
    fields->fields[0].host_position = 0;
    fields->read_count = 1;
    HostValuePair pair = {};
    const HostValue low = HostText("a"), high = HostText("b");
    pair.low = (void *)low.data();
    pair.high = (void *)high.data();
    pair.low_included = pair.high_included = 1;
    HostRangeRequest request = {};
    request.has_condition = 1;
    request.condition_kind = kRangeBetween;
    request.values = &pair;
    void *requests[] = {&request};
    uint16_t used = 9;
    EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", ctx, fields, (const HostIndexInfo *)indexes,
                            (void *const *)requests, (uint16_t)1, &used, msg));
    EXPECT_NE(std::string(msg).find("PEOPLE"), std::string::npos) << msg;
    ih.Close(ctx);
    ih.FreeIndexes(indexes);
    ih.FreeFields(fields);
    host.Call("TermSession", kNone);
}

}  // namespace
