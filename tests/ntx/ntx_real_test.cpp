/* NTX files written by other programs, walked in full and compared key by
 * key with the tables they index (one table of files), then searched: a
 * character key of size 78 in two levels with duplicates, a two-field key,
 * and a numeric key, the last two with a non-zero key form byte. */
#include "ntx_test_util.h"

#include <map>
#include <string.h>

using namespace xbtest;

namespace {

typedef NtxFixture NtxReal;

/* The fields of a DBF table, read just far enough to compare keys: field
 * values by name for each record, deleted or not. */
struct Table {
    std::vector<std::map<std::string, std::string>> records;  // record n at n - 1
};

Table ReadTable(const std::string &path) {
    Bytes b = ReadBytes(path);
    Table t;
    if (b.size() < 32) return t;
    uint32_t count = b[4] | (b[5] << 8) | (b[6] << 16) | ((uint32_t)b[7] << 24);
    size_t header = b[8] | (b[9] << 8), length = b[10] | (b[11] << 8);
    struct Field {
        std::string name;
        size_t offset, length;
    };
    std::vector<Field> fields;
    size_t offset = 1;
    for (size_t at = 32; at + 32 <= header && b[at] != 0x0D; at += 32) {
        fields.push_back({std::string((const char *)&b[at]), offset, b[at + 16]});
        offset += b[at + 16];
    }
    for (uint32_t r = 0; r < count && header + (r + 1) * length <= b.size(); ++r) {
        std::map<std::string, std::string> values;
        for (const Field &f : fields)
            values[f.name] = std::string((const char *)&b[header + r * length + f.offset], f.length);
        t.records.push_back(values);
    }
    return t;
}

/* Walks the index and checks it against the table: every record once, keys
 * in ascending byte order, each key the one the table gives for its record
 * unless the table has changed since (edited: record -> key in the index). */
void CheckAgainstTable(const KeyList &walked, const Table &table,
                       std::string (*key_of)(std::map<std::string, std::string> &),
                       const std::map<int32_t, std::string> &edited) {
    ASSERT_EQ(table.records.size(), walked.size());
    std::vector<bool> seen(table.records.size() + 1, false);
    for (size_t i = 0; i < walked.size(); ++i) {
        const std::string &key = walked[i].first;
        int32_t rec = walked[i].second;
        ASSERT_GE(rec, 1);
        ASSERT_LE(rec, (int32_t)table.records.size());
        EXPECT_FALSE(seen[rec]) << rec;
        seen[rec] = true;
        if (i > 0) {
            EXPECT_LE(walked[i - 1].first, key);
        }
        auto changed = edited.find(rec);
        std::map<std::string, std::string> values = table.records[rec - 1];
        EXPECT_EQ(changed != edited.end() ? changed->second : key_of(values), key) << "record " << rec;
    }
}

std::string CharKey(std::map<std::string, std::string> &r) { return r["V1"]; }
std::string NameKey(std::map<std::string, std::string> &r) { return r["LASTNAME"] + r["FIRSTNAME"]; }
std::string NumberKey(std::map<std::string, std::string> &r) {
    std::string k = r["CUSTNUM"];
    for (char &c : k)
        if (c == ' ') c = '0';
    return k;
}

/* One NTX file of the real set: the table it indexes, how a record's key is
 * made from the table, and the records edited since the index was built
 * (record -> key the index still holds). */
struct RealNtx {
    const char *file, *table;
    std::string (*key_of)(std::map<std::string, std::string> &);
    std::map<int32_t, std::string> edited;
};

const RealNtx kRealNtx[] = {
    {"NTX_CHAR.NTX", "NTX_CHAR.DBF", CharKey, {}},
    {"CUSTNAME.NTX",
     "CUSTOMER.DBF",
     NameKey,
     {{1, "Evans     Todd      "}, {2, "Byrne     Maria     "}, {3, "Duffy     Joseph    "}}},
    {"CUSTNUM.NTX", "CUSTOMER.DBF", NumberKey, {{1, "00001"}}},
};

}  // namespace

/* Each file walked forward holds every record of its table once, in key
 * order, with the key the table gives; walked backward, the same keys. */
TEST_F(NtxReal, EveryFileWalksAsItsTableSays) {
    XB_REAL_FIXTURE(dir, "ntx/");
    for (const RealNtx &r : kRealNtx) {
        SCOPED_TRACE(r.file);
        std::string path = dir + r.file;
        int32_t h = -1;
        ASSERT_EQ(0, NtxOpen(&h, path.c_str(), 1280));
        int32_t end = 0;
        KeyList walked = WalkForward(h, &end);
        EXPECT_EQ(kWarnNoMoreKeys, end);
        CheckAgainstTable(walked, ReadTable(dir + r.table), r.key_of, r.edited);
        EXPECT_EQ(walked, WalkBackward(path));
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxReal, CharacterKeysInTwoLevelsWithDuplicates) {
    XB_REAL_FIXTURE(dir, "ntx/");
    std::string path = dir + "NTX_CHAR.NTX";
    int32_t h = -1;
    ASSERT_EQ(0, NtxOpen(&h, path.c_str(), 1280));
    NtxInfoRecord info = {};
    ASSERT_EQ(0, NtxInfo(h, &info));
    EXPECT_EQ(78, info.key_length);
    EXPECT_STREQ("NTX_CHAR->V1", info.expression);
    EXPECT_EQ(0u, info.flags);
    KeyList walked = WalkForward(h);
    // An exact search finds the first of equal keys; the one after the
    // last "1" is "10".
    for (size_t i = 0; i < walked.size(); ++i) {
        if (i > 0 && walked[i - 1].first == walked[i].first) continue;
        char key[80];
        strcpy(key, walked[i].first.c_str());
        int32_t rec = 0;
        EXPECT_EQ(0, NtxKeySeek(h, key, &rec, 1)) << walked[i].first;
        EXPECT_EQ(walked[i].second, rec) << walked[i].first;
    }
    // A position search between "1w" and "1z" stands on a "1z".
    char key[80] = "1x";
    int32_t rec = 0;
    int32_t s = NtxKeySeek(h, key, &rec, 3);
    EXPECT_TRUE(s == 0 || s == kWarnKeyNotFound) << s;
    EXPECT_EQ(0, strncmp(key, "1z  ", 4)) << key;
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxReal, TwoFieldKeyWithTheKeyFormByteSet) {
    XB_REAL_FIXTURE(dir, "ntx/");
    std::string path = dir + "CUSTNAME.NTX";
    int32_t h = -1;
    ASSERT_EQ(0, NtxOpen(&h, path.c_str(), 1280));
    char expression[64];
    EXPECT_EQ(0, NtxKeyExpression(h, expression));
    EXPECT_STREQ("LASTNAME+FIRSTNAME", expression);
    // The key form byte is set: a search compares all 20 bytes, so a name
    // alone (padded with zero bytes) falls between keys.
    char key[21] = {};
    strcpy(key, "Martin    Carl      ");
    int32_t rec = 0;
    EXPECT_EQ(0, NtxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(9, rec);
    memset(key, 0, sizeof key);
    strcpy(key, "Martin");
    EXPECT_EQ(kWarnKeyNotFound, NtxKeySeek(h, key, &rec, 1));
    EXPECT_EQ(20, rec);  // Mahoney, the key before
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxReal, NumericKeyFoundByTheNumbersItHolds) {
    XB_REAL_FIXTURE(dir, "ntx/");
    std::string path = dir + "CUSTNUM.NTX";
    int32_t h = -1;
    ASSERT_EQ(0, NtxOpen(&h, path.c_str(), 1280));
    struct Case {
        double value;
        int32_t status, record;
    } cases[] = {{17, 0, 17},
                 {1, 0, 1},
                 {22, 0, 20},
                 {20, kWarnKeyNotFound, 19},
                 {0, kWarnNoMoreKeys, 1},
                 {99, kWarnKeyNotFound, 20}};
    for (const Case &c : cases) {
        char key[8];
        int32_t rec = 0;
        ASSERT_EQ(0, NtxKeyFromNumber(h, key, c.value));
        EXPECT_EQ(c.status, NtxKeySeek(h, key, &rec, 1)) << c.value;
        EXPECT_EQ(c.record, rec) << c.value;
    }
    EXPECT_EQ(0, NtxClose(h));
}
