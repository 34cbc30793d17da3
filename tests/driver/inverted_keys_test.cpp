/* Keys that hold their field inverted, as Clipper-family programs write a
 * descending order: -QTY (the number negated) and DESCEND(NAME) (each byte
 * of the text b as 256 - b, a zero byte kept). Their descriptions say
 * descending; ranges and lookups build their keys in that form; inverted
 * forms the driver does not build (DESCEND() of a date, or of a part of
 * the key) are searched by the record's field through every key, and a key
 * with no field to compare is read whole with no range in force. Each NTX
 * is written with the project's writer from the personnel table; the
 * expected records come from the table's values. */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "index_host.h"
#include "mdx_writer.h"
#include "ntx_writer.h"
#include "people_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

std::string Padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

/* DESCEND() of a text: every byte b as 256 - b. */
std::string Descend(const std::string &text) {
    std::string out = text;
    for (char &c : out) c = (char)(uint8_t)(256 - (uint8_t)c);
    return out;
}

std::string DateText(const Person &p) {
    char text[16];
    snprintf(text, sizeof text, "%04d%02d%02d", p.y, p.m, p.d);
    return text;
}

/* An index file of the personnel table: its expression, key size and the
 * key each person has. */
struct Inverted {
    const char *file;
    const char *expression;
    int key_size;
    std::function<std::string(const Person &)> key;
};

const Inverted kFiles[] = {
    {"MINUSQTY.NTX", "-QTY", 5, [](const Person &p) { return NtxNumberKey(-p.qty, 5); }},
    {"DESCNAME.NTX", "DESCEND(NAME)", 10, [](const Person &p) { return Descend(Padded(p.name, 10)); }},
    // Clipper's DESCEND() of a date is a number; its form is not built.
    {"DESCDATE.NTX", "DESCEND(HIRED)", 8,
     [](const Person &p) { return NtxNumberKey(-(double)JulianDay(p.y, p.m, p.d), 8); }},
    {"DESCBOTH.NTX", "DESCEND(NAME)+STR(QTY,5)", 15,
     [](const Person &p) {
         char qty[8];
         snprintf(qty, sizeof qty, "%5d", p.qty);
         return Descend(Padded(p.name, 10)) + qty;
     }},
    {"DESCACT.NTX", "DESCEND(ACTIVE)", 1, [](const Person &p) { return Descend(p.active ? "T" : "F"); }},
};

/* The live people in the order of the file's keys (byte order; equal keys
 * in record order). */
std::vector<Person> InKeyOrder(const Inverted &f) {
    std::vector<Person> v;
    for (const Person &p : People())
        if (!p.deleted) v.push_back(p);
    std::stable_sort(v.begin(), v.end(), [&](const Person &a, const Person &b) { return f.key(a) < f.key(b); });
    return v;
}

std::vector<std::string> Ids(const std::vector<Person> &people) {
    std::vector<std::string> ids;
    for (const Person &p : people) ids.push_back(std::to_string(p.id));
    return ids;
}

std::vector<std::string> IdsWhere(const Inverted &f, const std::function<bool(const Person &)> &keep) {
    std::vector<Person> v;
    for (const Person &p : InKeyOrder(f))
        if (keep(p)) v.push_back(p);
    return Ids(v);
}

HostValue Day(int y, int m, int d) { return HostInt(JulianDay(y, m, d) - 1); }

class InvertedKeys : public ::testing::Test {
protected:
    DriverHost host;
    IndexHost ix{host};
    ScratchDir dir;
    std::string table = dir.File("PEOPLE.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", ix.msg));
        WritePeople(table);
        for (const Inverted &f : kFiles) {
            NtxHeaderFields h;
            h.key_size = f.key_size;
            h.expression = f.expression;
            std::vector<NtxKey> keys;
            for (const Person &p : People()) keys.push_back({f.key(p), (uint32_t)p.id});
            std::stable_sort(keys.begin(), keys.end(),
                             [](const NtxKey &a, const NtxKey &b) { return a.key < b.key; });
            // Three keys a page: trees of several levels.
            WriteBytes(dir.File(f.file), NtxWriteKeys(h, keys, 3));
        }
    }
    void TearDown() override { host.Call("TermSession", (void *)nullptr); }

    std::vector<std::string> Read(const char *file, const std::vector<HostRange> &ranges, uint16_t *used) {
        return ix.FirstFieldsRead(table, file, file, ranges, used);
    }
};

const Inverted &FileOf(const char *name) {
    for (const Inverted &f : kFiles)
        if (strcmp(f.file, name) == 0) return f;
    return kFiles[0];
}

}  // namespace

TEST_F(InvertedKeys, AreDescribedDescendingInTheirFields) {
    struct Case {
        const char *file;
        std::vector<uint16_t> key_fields;  // ID 0, NAME 1, QTY 2, HIRED 3, ACTIVE 4
    } cases[] = {{"MINUSQTY.NTX", {2}}, {"DESCNAME.NTX", {1}}, {"DESCDATE.NTX", {3}}, {"DESCBOTH.NTX", {1, 2}}};
    for (const Case &c : cases) {
        uint16_t recognized = 0;
        DataFileContext *ctx = ix.OpenNamed(table, c.file, &recognized);
        ASSERT_NE(nullptr, ctx) << c.file;
        HostFileInfo *fields = ix.Fields(ctx);
        HostIndexInfo *info = ix.Indexes(ctx, fields);
        ASSERT_EQ(1, info->count) << c.file;
        const HostIndexEntry &e = info->entries[0];
        EXPECT_EQ(0, e.ascending) << c.file;
        EXPECT_EQ(std::vector<uint16_t>(e.key_fields, e.key_fields + e.key_field_count), c.key_fields) << c.file;
        ix.FreeIndexes(info);
        ix.FreeFields(fields);
        ix.Close(ctx);
    }
}

/* Ranges run from the higher value down, as on every descending index:
 * the low value is where the read starts. */
TEST_F(InvertedKeys, RangesAreBoundedInTheKeysOwnForm) {
    const Inverted &qty = FileOf("MINUSQTY.NTX"), &name = FileOf("DESCNAME.NTX");
    auto qty_in = [&](double high, double low, bool high_in, bool low_in) {
        return IdsWhere(qty, [=](const Person &p) {
            return (p.qty < high || (high_in && p.qty == high)) && (p.qty > low || (low_in && p.qty == low));
        });
    };
    auto prefix = [](const std::string &s, size_t n) { return s.substr(0, n); };
    struct Case {
        const char *what, *file;
        std::vector<HostRange> ranges;
        std::vector<std::string> ids;
    } cases[] = {
        {"the whole index", "MINUSQTY.NTX", {}, Ids(InKeyOrder(qty))},
        {"12 down to 5", "MINUSQTY.NTX", {{HostInt(12), HostInt(5)}}, qty_in(12, 5, true, true)},
        {"12 down to 5, both excluded",
         "MINUSQTY.NTX",
         {{HostInt(12), HostInt(5), false, false}},
         qty_in(12, 5, false, false)},
        {"from 12 down", "MINUSQTY.NTX", {{HostInt(12), HostValue()}}, qty_in(12, -1e9, true, true)},
        {"down to 40", "MINUSQTY.NTX", {{HostValue(), HostInt(40)}}, qty_in(1e9, 40, true, true)},
        {"from beyond every key", "MINUSQTY.NTX", {{HostInt(100000), HostInt(50)}}, qty_in(1e9, 50, true, true)},
        {"SMZ down to SM",
         "DESCNAME.NTX",
         {{HostText("SMZ"), HostText("SM")}},
         IdsWhere(name, [&](const Person &p) { return prefix(p.name, 3) <= "SMZ" && prefix(p.name, 2) >= "SM"; })},
        {"from SMITH down",
         "DESCNAME.NTX",
         {{HostText("SMITH"), HostValue()}},
         IdsWhere(name, [&](const Person &p) { return prefix(p.name, 5) <= "SMITH"; })},
        {"down to S, excluded",
         "DESCNAME.NTX",
         {{HostValue(), HostText("S"), true, false}},
         IdsWhere(name, [&](const Person &p) { return prefix(p.name, 1) > "S"; })},
    };
    for (const Case &c : cases) {
        uint16_t used = 9;
        EXPECT_EQ(c.ids, Read(c.file, c.ranges, &used)) << c.what;
        EXPECT_EQ(c.ranges.empty() ? 0 : 1, used) << c.what;
    }
}

TEST_F(InvertedKeys, LookupsFindTheKeysOfTheirValues) {
    const Inverted &qty = FileOf("MINUSQTY.NTX"), &name = FileOf("DESCNAME.NTX");
    struct Case {
        const char *file;
        HostValue value;
        char type;
        std::vector<std::string> ids;
    } cases[] = {
        {"MINUSQTY.NTX", LookupDouble(12), 'N', IdsWhere(qty, [](const Person &p) { return p.qty == 12; })},
        {"MINUSQTY.NTX", LookupDouble(-3), 'N', IdsWhere(qty, [](const Person &p) { return p.qty == -3; })},
        {"MINUSQTY.NTX", LookupDouble(6), 'N', {}},
        {"DESCNAME.NTX", HostText("SMITH"), 'C', IdsWhere(name, [](const Person &p) { return p.name == "SMITH"; })},
        {"DESCNAME.NTX", HostText("SM"), 'C',
         IdsWhere(name, [](const Person &p) { return p.name.compare(0, 2, "SM") == 0; })},
        {"DESCNAME.NTX", HostText("SMA"), 'C', {"8"}},
        {"DESCNAME.NTX", HostText("SMO"), 'C', {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ids, ix.FirstFieldsFound(table, c.file, c.file, c.value, c.type)) << c.file;
}

/* DESCEND() of a date and a DESCEND() of part of the key: every key is read
 * and the record's field compared; the records come in the index's order. */
TEST_F(InvertedKeys, FormsNotBuiltAreSearchedByTheirField) {
    const Inverted &date = FileOf("DESCDATE.NTX"), &both = FileOf("DESCBOTH.NTX");
    auto hired = [](const Person &p) { return DateText(p); };
    {
        uint16_t used = 9;
        EXPECT_EQ(IdsWhere(date, [&](const Person &p) { return hired(p) <= "20000315" && hired(p) >= "19991231"; }),
                  Read("DESCDATE.NTX", {{Day(2000, 3, 15), Day(1999, 12, 31)}}, &used));
        EXPECT_EQ(1, used);
        EXPECT_EQ(IdsWhere(both, [](const Person &p) { return p.name.compare(0, 2, "SM") == 0; }),
                  Read("DESCBOTH.NTX", {{HostText("SMZ"), HostText("SM")}}, &used));
        EXPECT_EQ(1, used);
    }
    EXPECT_EQ(IdsWhere(date, [&](const Person &p) { return hired(p) == "20000101"; }),
              ix.FirstFieldsFound(table, "DESCDATE.NTX", "DESCDATE.NTX", HostText("20000101"), 'D'));
    // Equal names in the order of their quantities.
    EXPECT_EQ((std::vector<std::string>{"9", "5"}),
              ix.FirstFieldsFound(table, "DESCBOTH.NTX", "DESCBOTH.NTX", HostText("SMITH"), 'C'));
}

/* A key the driver neither builds nor can compare by a field: a range
 * reads the whole index and says no range is in force, a lookup cannot be
 * prepared. */
TEST_F(InvertedKeys, AKeyWithoutAFieldToCompareIsNeverAnsweredEmpty) {
    const Inverted &active = FileOf("DESCACT.NTX");
    uint16_t used = 9;
    EXPECT_EQ(Ids(InKeyOrder(active)), Read("DESCACT.NTX", {{HostBool(true), HostBool(true)}}, &used));
    EXPECT_EQ(0, used);
    HostFileInfo *fields = nullptr;
    HostIndexInfo *indexes = nullptr;
    DataFileContext *ctx = ix.OpenThrough(table, "DESCACT.NTX", "DESCACT.NTX", &fields, &indexes);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(7u, ix.PrepareLookups(ctx, fields, 0));
    ix.Close(ctx);
    ix.FreeIndexes(indexes);
    ix.FreeFields(fields);
}

/* A dBASE tag on -QTY: lookups search the negated number; its packed keys
 * do not compare as bytes, and a range reads the whole tag with no range
 * in force. */
TEST_F(InvertedKeys, NegatedNumbersOfOtherFamilies) {
    std::vector<Person> order;
    for (const Person &p : People()) order.push_back(p);
    std::stable_sort(order.begin(), order.end(), [](const Person &a, const Person &b) { return a.qty > b.qty; });
    MdxTagContents tag;
    tag.name = "MQTY";
    tag.expression = "-QTY";
    tag.type = 'N';
    tag.key_length = 12;
    tag.fill = 3;
    for (const Person &p : order) tag.entries.push_back({DbasePackedKey(-p.qty), (uint32_t)p.id});
    MdxContents mdx;
    mdx.tags.push_back(tag);
    WriteBytes(dir.File("PEOPLE.MDX"), BuildMdx(mdx).bytes);
    std::vector<Person> live;
    for (const Person &p : order)
        if (!p.deleted) live.push_back(p);
    std::vector<std::string> twelve;
    for (const Person &p : live)
        if (p.qty == 12) twelve.push_back(std::to_string(p.id));
    EXPECT_EQ(twelve, ix.FirstFieldsFound(table, "PEOPLE.MDX", "MQTY", LookupDouble(12), 'N'));
    uint16_t used = 9;
    EXPECT_EQ(Ids(live), ix.FirstFieldsRead(table, "PEOPLE.MDX", "MQTY", {{HostInt(12), HostInt(5)}}, &used));
    EXPECT_EQ(0, used);
}
