/* CDX files written by other programs: a dBASE III table's compact CDX with
 * filtered tags, and Visual FoxPro tables' CDX files with integer and text
 * keys. Tag lists, expressions and the full key order of every tag are
 * compared with the records of the tables they index, read here with a
 * small record reader of the tests' own. */
#include "cdx_fixture.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace xbtest;

namespace {

/* Just enough of a DBF reader for the comparison: fields by name, raw bytes. */
struct DbfRecords {
    std::vector<std::string> names;
    std::vector<size_t> offsets, lengths;
    std::vector<std::string> records;  // without the deletion flag byte
    std::vector<bool> deleted;

    bool Load(const std::string &path) {
        Bytes b = ReadBytes(path);
        if (b.size() < 32) return false;
        uint32_t count = GetLE32(&b[4]);
        uint16_t header = GetLE16(&b[8]), length = GetLE16(&b[10]);
        size_t offset = 1;
        for (size_t at = 32; at + 32 <= header && b[at] != 0x0D; at += 32) {
            names.push_back(std::string((const char *)&b[at], strnlen((const char *)&b[at], 11)));
            offsets.push_back(offset);
            lengths.push_back(b[at + 16]);
            offset += b[at + 16];
        }
        for (uint32_t i = 0; i < count; ++i) {
            size_t at = header + (size_t)i * length;
            if (at + length > b.size()) return false;
            deleted.push_back(b[at] == '*');
            records.push_back(std::string((const char *)&b[at + 1], length - 1));
        }
        return true;
    }
    std::string Field(size_t record, const std::string &name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return records[record].substr(offsets[i] - 1, lengths[i]);
        ADD_FAILURE() << "no field " << name;
        return std::string();
    }
};

std::string RTrimUpper(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

/* Visual FoxPro integer keys: big-endian with the sign bit flipped. */
std::string IntegerKey(const std::string &field) {
    uint32_t v = GetLE32((const uint8_t *)field.data()) ^ 0x80000000u;
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[i] = (char)(v >> (24 - 8 * i));
    return k;
}

struct TagCase {
    const char *tag, *expression;
    int32_t key_length, flags;
    bool text;  // key type 'C'
    std::function<std::string(const DbfRecords &, size_t)> key;
    std::function<bool(const DbfRecords &, size_t)> wanted;  // the tag's filter
};

std::vector<KeyRec> ExpectedOrder(const DbfRecords &dbf, const TagCase &c) {
    std::vector<KeyRec> out;
    for (size_t i = 0; i < dbf.records.size(); ++i)
        if (!c.wanted || c.wanted(dbf, i)) out.emplace_back(c.key(dbf, i), (int32_t)(i + 1));
    std::stable_sort(out.begin(), out.end(), [](const KeyRec &a, const KeyRec &b) { return a.first < b.first; });
    return out;
}

class CdxReal : public CdxTest {
protected:
    void Check(const std::string &dbf_path, const std::string &cdx_path, const std::vector<TagCase> &tags) {
        DbfRecords dbf;
        ASSERT_TRUE(dbf.Load(dbf_path)) << dbf_path;
        int32_t h = Open(cdx_path);
        ASSERT_GE(h, 0);
        int32_t count = 0;
        CdxTagListEntry *list = nullptr;
        ASSERT_EQ(0, CdxTagList(h, &count, &list));
        ASSERT_EQ((int32_t)tags.size(), count);
        for (size_t i = 0; i < tags.size(); ++i) {
            const TagCase &c = tags[i];
            SCOPED_TRACE(c.tag);
            EXPECT_STREQ(c.tag, list[i + 1].name);
            EXPECT_EQ(RTrimUpper(c.expression), list[i + 1].expression);
            EXPECT_EQ(c.key_length, list[i + 1].key_length);
            EXPECT_EQ(c.flags, list[i + 1].flags);

            int32_t t = OpenTag(h, c.tag);
            char expr[256];
            ASSERT_EQ(0, CdxKeyExpression(t, expr));
            EXPECT_EQ(RTrimUpper(c.expression), expr);
            if (c.text) {
                ASSERT_EQ(0, CdxSetKeyType(t, 'C'));
            }
            std::vector<KeyRec> want = ExpectedOrder(dbf, c);
            EXPECT_EQ(want, Walk(t, c.key_length));
            // Every key found exactly, at the first record that has it.
            for (size_t k = 0; k < want.size(); ++k) {
                if (k > 0 && want[k].first == want[k - 1].first) continue;
                char key[128] = {0};
                memcpy(key, want[k].first.data(), want[k].first.size());
                int32_t rec = 0;
                // Text keys are searched for by their text without trailing blanks.
                if (c.text) {
                    std::string text = want[k].first;
                    while (!text.empty() && text.back() == ' ') text.pop_back();
                    memset(key, 0, sizeof key);
                    memcpy(key, text.data(), text.size());
                    if (text.empty()) continue;  // an empty text matches the first key
                }
                int32_t st = CdxKeySeek(t, key, &rec, 1);
                if (c.text && st == 0 && std::string(key, c.key_length) != want[k].first) continue;  // prefix
                EXPECT_EQ(0, st) << k;
                EXPECT_EQ(want[k], KeyRec(std::string(key, (size_t)c.key_length), rec)) << k;
            }
            EXPECT_EQ(0, CdxTagClose(t));
        }
        EngineFree(list);
        EXPECT_EQ(0, CdxClose(h));
    }
};

}  // namespace

TEST_F(CdxReal, DbaseTableWithFilteredTags) {
    XB_REAL_FIXTURE(dir, "cdx/");
    auto room = [](const DbfRecords &d, size_t i) { return d.Field(i, "ROOMNAME"); };
    auto facility = [](const std::string &name) {
        return [name](const DbfRecords &d, size_t i) { return RTrimUpper(d.Field(i, "FACILITY")) == name; };
    };
    std::vector<TagCase> tags = {
        {"AUDIO", "roomname", 10, 0x400, true, room, facility("AUDIO")},
        {"FACILITY", "facility", 10, 0x400, true,
         [](const DbfRecords &d, size_t i) { return d.Field(i, "FACILITY"); }, nullptr},
        {"FILM", "roomname", 10, 0x400, true, room, facility("FILM")},
        {"MAIN", "roomname", 10, 0x400, true, room, facility("MAIN")},
        {"ROOMNAME", "roomname", 10, 0x400, true, room, nullptr},
    };
    Check(dir + "ROOMS.DBF", dir + "ROOMS.CDX", tags);
    // The filtered tags hold 13, 6 and 21 keys.
    DbfRecords dbf;
    ASSERT_TRUE(dbf.Load(dir + "ROOMS.DBF"));
    EXPECT_EQ(13u, ExpectedOrder(dbf, tags[0]).size());
    EXPECT_EQ(6u, ExpectedOrder(dbf, tags[2]).size());
    EXPECT_EQ(21u, ExpectedOrder(dbf, tags[3]).size());
}

TEST_F(CdxReal, VisualFoxProIntegerAndTextTags) {
    XB_REAL_FIXTURE(dir, "vfp-cdx/");
    auto integer = [](const char *field) {
        std::string f = field;
        return [f](const DbfRecords &d, size_t i) { return IntegerKey(d.Field(i, f)); };
    };
    struct File {
        const char *name;
        std::vector<TagCase> tags;
    } files[] = {
        {"calls",
         {{"CALL_ID", "call_id", 4, 0x400, false, integer("CALL_ID"), nullptr},
          {"CONTACT_ID", "contact_id", 4, 0x400, false, integer("CONTACT_ID"), nullptr}}},
        {"contacts",
         {{"CONTACT_ID", "contact_id", 4, 0x400, false, integer("CONTACT_ID"), nullptr},
          {"TYPE_ID", "contact_type_id", 4, 0x400, false, integer("CONTACT_TY"), nullptr}}},
        {"setup",
         {{"KEY_NAME", "key_name", 50, 0x400, true,
           [](const DbfRecords &d, size_t i) { return d.Field(i, "KEY_NAME"); }, nullptr}}},
        {"types", {{"TYPE_ID", "contact_type_id", 4, 0x400, false, integer("CONTACT_TY"), nullptr}}},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        Check(dir + f.name + ".dbf", dir + f.name + ".CDX", f.tags);
    }
}

TEST_F(CdxReal, TagsSortedByACollationAreWalkedWholeBothWays) {
    // The CDX was written by a program that sorts UPPER(city) and
    // UPPER(companyname) case- and accent-insensitively: ARHUS with its
    // ring (0xC5) among the A's. Each walk delivers every one of the 91
    // records once, its key the upper-case field of that record, backward
    // in the reverse order of forward.
    XB_REAL_FIXTURE(dir, "vfp-collated/");
    DbfRecords dbf;
    ASSERT_TRUE(dbf.Load(dir + "CUSTOMERS.DBF"));
    ASSERT_EQ(91u, dbf.records.size());
    // Upper case of the Windows Latin-1 page the table is in.
    auto upper = [](std::string s) {
        for (char &c : s) {
            unsigned char u = (unsigned char)c;
            if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) c = (char)(u - 0x20);
        }
        return s;
    };
    int32_t h = Open(dir + "CUSTOMERS.CDX");
    ASSERT_GE(h, 0);
    struct {
        const char *tag, *field;
        size_t key_length;
    } tags[] = {{"CITY", "CITY", 15}, {"COMPANYNAM", "COMPANYNAM", 40}};
    for (const auto &c : tags) {
        SCOPED_TRACE(c.tag);
        int32_t t = OpenTag(h, c.tag);
        ASSERT_EQ(0, CdxSetKeyType(t, 'C'));
        int32_t end = 0;
        std::vector<KeyRec> forward = Walk(t, (int32_t)c.key_length, &end);
        EXPECT_EQ(kWarnNoMoreKeys, end);
        ASSERT_EQ(91u, forward.size());
        std::vector<KeyRec> backward;
        char key[128];
        int32_t rec = 0;
        EXPECT_EQ(0, CdxTagClose(t));
        t = OpenTag(h, c.tag);
        ASSERT_EQ(0, CdxSetKeyType(t, 'C'));
        for (int32_t s = CdxKeyPrev(t, key, &rec); s == 0; s = CdxKeyPrev(t, key, &rec))
            backward.emplace_back(std::string(key, c.key_length), rec);
        EXPECT_EQ(std::vector<KeyRec>(forward.rbegin(), forward.rend()), backward);
        std::set<int32_t> records;
        for (const KeyRec &k : forward) {
            records.insert(k.second);
            ASSERT_GE(k.second, 1);
            ASSERT_LE(k.second, 91);
            EXPECT_EQ(upper(dbf.Field((size_t)k.second - 1, c.field).substr(0, c.key_length)), k.first) << k.second;
        }
        EXPECT_EQ(91u, records.size());
        EXPECT_EQ(0, CdxTagClose(t));
    }
    // Where the collation put the accented cities.
    auto position = [&](int32_t t, const char *city) {
        std::vector<KeyRec> all = Walk(t, 15);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].first.compare(0, strlen(city), city) == 0) return (int)i;
        return -1;
    };
    int32_t t = OpenTag(h, "CITY");
    ASSERT_EQ(0, CdxSetKeyType(t, 'C'));
    EXPECT_LT(position(t, "ANCHORAGE"), position(t, "\xC5RHUS"));
    EXPECT_LT(position(t, "\xC5RHUS"), position(t, "BARCELONA"));
    EXPECT_LT(position(t,
                       "BR\xC4"
                       "CKE"),
              position(t, "BRANDENBURG"));
    EXPECT_EQ(0, CdxTagClose(t));
    EXPECT_EQ(0, CdxClose(h));
}
