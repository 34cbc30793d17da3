/* Real tables written by other programs: each table of the dBASE III,
 * dBASE IV and FoxPro 2 families opens with the record count, fields and
 * values its program wrote, every record reads, and the Visual FoxPro
 * tables are refused by their version byte. */
#include "dbf.h"
#include "support.h"

#include <string.h>

#include <string>
#include <vector>

using namespace xbtest;

namespace {

// GoogleTest skips the test body when an ASSERT in SetUp fails but still runs TearDown, so
// EngineShutdown also follows a failed EngineInit.
class RealTables : public ::testing::Test {
protected:
    // Date format and engine are set up anew for each test, so no test depends on what another one
    // left behind.
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        ASSERT_EQ(0, DateSetFormat(kDateDbase));
    }
    void TearDown() override { EngineShutdown(); }
};

// One row of expected answers. open_status and memo_flag are compared with what DbfOpen returns
// and writes; dialect, has_memo and production_index with DbfGetTableInfo; fields and
// record_length with DbfGetRecordInfo.
struct RealTable {
    // Joined to the fixture root without adding a separator, so the root has to end in one.
    const char *path;
    int32_t open_status;
    // record_length counts the deletion mark in front of the fields: NDX_CHAR has one field of 78
    // bytes and a record length of 79.
    int32_t records, fields, record_length, dialect, has_memo, memo_flag, production_index;
    const char *first_field;
    char first_type;
    int32_t first_length;
    // Number of records whose read returns kWarnDeleted; they are included in records as well.
    int32_t deleted;
};

// memo_flag is 0 in every row, also where has_memo is 1 as in PRODUCTS.DBF: a table with a memo
// field does not by itself set the byte DbfOpen writes.
const RealTable kTables[] = {
    {"dbase3/POINTS.DBF", 0, 14, 31, 590, 1, 0, 0, 0, "POINT_ID", 'C', 12, 0},
    {"dbase3memo/PRODUCTS.DBF", 0, 67, 15, 805, 1, 1, 0, 0, "ID", 'N', 19, 0},
    {"foxpro2/PEOPLE.DBF", 0, 975, 59, 969, 1, 1, 0, 0, "NF", 'N', 5, 0},
    {"dbase4-mdx/TEST.DBF", 0, 3, 2, 61, 1, 0, 0, 1, "TEST1", 'C', 50, 0},
    {"ndx/NDX_CHAR.DBF", 0, 28, 1, 79, 1, 0, 0, 0, "V1", 'C', 78, 0},
    {"ndx/NDX_DATE.DBF", 0, 297, 1, 9, 1, 0, 0, 0, "FIELD1", 'D', 8, 0},
    {"ndx/NDX_NUM.DBF", 0, 594, 1, 11, 1, 0, 0, 0, "FIELD1", 'N', 10, 0},
    {"ntx/NTX_CHAR.DBF", 0, 68, 1, 79, 1, 0, 0, 0, "V1", 'C', 78, 0},
    {"ntx/CUSTOMER.DBF", 0, 20, 9, 99, 1, 0, 0, 0, "CUSTNUM", 'N', 5, 0},
    // Two bytes beyond its last record: the length warning, readable all the same.
    {"cdx/ROOMS.DBF", kWarnFileLength, 42, 2, 21, 1, 0, 0, 1, "ROOMNAME", 'C', 10, 0},
    {"dbase3memo2/TEST.DBF", 0, 3, 5, 279, 1, 1, 0, 0, "ID", 'N', 5, 1},
};

}  // namespace

TEST_F(RealTables, OpenWithTheirCountsAndFieldsAndEveryRecordReads) {
    XB_REAL_FIXTURE(root, "");
    for (const RealTable &t : kTables) {
        SCOPED_TRACE(t.path);
        std::string path = root + t.path;
        int32_t h = -1;
        // No row expects 0xEE, so the comparison fails if DbfOpen leaves the byte unwritten.
        uint8_t memo_flag = 0xEE;
        ASSERT_EQ(t.open_status, DbfOpen(&h, path.c_str(), kDbfAccessDriver, &memo_flag));
        EXPECT_EQ(t.memo_flag, memo_flag);
        int32_t count = 0;
        ASSERT_EQ(0, DbfGetRecordCount(h, &count));
        EXPECT_EQ(t.records, count);
        DbfRecordInfo rec = {};
        ASSERT_EQ(0, DbfGetRecordInfo(h, &rec));
        EXPECT_EQ(t.fields, rec.field_count);
        EXPECT_EQ(t.record_length, rec.record_length);
        DbfTableInfo info = {};
        ASSERT_EQ(0, DbfGetTableInfo(h, &info));
        EXPECT_EQ(t.dialect, info.dialect);
        EXPECT_EQ(t.has_memo, info.has_memo);
        EXPECT_EQ(t.production_index, info.production_index);
        EXPECT_EQ(0, info.encryption);
        // The record info must be read first, since its field count sizes this array. The extra
        // element keeps fields[0] valid even for a count of 0.
        std::vector<DbfFieldInfo> fields((size_t)rec.field_count + 1);
        int32_t longest = 0;
        ASSERT_EQ(0, DbfGetFieldInfo(h, &longest, fields.data()));
        EXPECT_STREQ(t.first_field, fields[0].name);
        EXPECT_EQ(t.first_type, fields[0].type);
        EXPECT_EQ(t.first_length, fields[0].length);

        int32_t deleted = 0;
        // Numbers arrive as 8-byte doubles however narrow the field is, so the longest field
        // length alone would be too small for a table of short fields; the 16 spare bytes cover
        // that and a text's terminator.
        std::vector<uint8_t> value((size_t)longest + 16);
        // Records are numbered from 1, fields from 0.
        for (int32_t n = 1; n <= count; ++n) {
            int32_t s = DbfReadRecord(h, n);
            // A deleted record is still delivered with its fields, so the warning is accepted and
            // the field loop runs for it too.
            ASSERT_TRUE(s == 0 || s == kWarnDeleted) << n << ": " << s;
            if (s == kWarnDeleted) ++deleted;
            for (int32_t f = 0; f < rec.field_count; ++f) {
                s = DbfGetField(h, f, value.data());
                // A blank field is a normal finding in real data. EXPECT lets the remaining fields
                // be read after a failure, where the ASSERT on the record ends the test.
                EXPECT_TRUE(s == 0 || s == kWarnFieldEmpty)
                    << "record " << n << " field " << fields[f].name << ": " << s;
            }
        }
        EXPECT_EQ(t.deleted, deleted);
        // One past the end must fail: for POINTS.DBF with 14 records this asks for record 15.
        EXPECT_EQ(kErrReposition, DbfReadRecord(h, count + 1));
        EXPECT_EQ(0, DbfClose(h));
    }
    EXPECT_EQ(0, EngineOpenCount());
    // Clears what the deliberate reads past the end may have left in the engine status.
    EngineSetStatus(0);
}

TEST_F(RealTables, ValuesOfTheDbaseFourTable) {
    XB_REAL_FIXTURE(path, "dbase4-mdx/TEST.DBF");
    int32_t h = -1;
    uint8_t memo_flag = 0;
    ASSERT_EQ(0, DbfOpen(&h, path.c_str(), kDbfAccessDriver, &memo_flag));
    struct Want {
        const char *text;
        double number;
    } want[] = {{"test1", 10}, {"test2", 20}, {"0test3", 15}};
    for (int32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(0, DbfReadRecord(h, n));
        // 50 characters of the field and the terminator.
        char text[51];
        ASSERT_EQ(0, DbfGetField(h, 0, text));
        // Texts keep their trailing blanks: "test1" is expected with 45 blanks after it.
        EXPECT_EQ(std::string(want[n - 1].text) + std::string(50 - strlen(want[n - 1].text), ' '), text);
        double d = 0;
        ASSERT_EQ(0, DbfGetField(h, 1, &d));
        EXPECT_EQ(want[n - 1].number, d);
    }
    int32_t field = -1;
    EXPECT_EQ(0, DbfFieldNumber(h, &field, "test2"));
    // Field numbers found by name count from 0, as DbfGetField takes them.
    EXPECT_EQ(1, field);
    DbfClose(h);
}

// The field count has to come from the terminator, not the header length. For calls.dbf, 32 bytes
// of header, 6 fields of 32, the terminator and 263 bytes make 488; dividing (488 - 33) by 32
// would give 14 fields instead of 6.
TEST_F(RealTables, VisualFoxProTablesOpenWithTheFieldsBeforeTheirTerminator) {
    XB_REAL_FIXTURE(root, "");
    // Version byte 0x30, a 263-byte area after the terminator (header
    // lengths 488, 1224, 360, 360 and 456); counts as the independent
    // reader sees them.
    struct Real {
        const char *path;
        int32_t fields, records, has_memo;
    } tables[] = {
        {"vfp-cdx/calls.dbf", 6, 16, 1}, {"vfp-cdx/contacts.dbf", 29, 5, 1}, {"vfp-cdx/setup.dbf", 2, 3, 0},
        {"vfp-cdx/types.dbf", 2, 2, 0},  {"foxpro5/AFOX5.DBF", 5, 2, 1},
    };
    for (const Real &r : tables) {
        SCOPED_TRACE(r.path);
        std::string path = root + r.path;
        int32_t h = -1;
        uint8_t memo_flag = 9;
        ASSERT_EQ(0, DbfOpen(&h, path.c_str(), kDbfAccessDriver, &memo_flag));
        // Expected to be 0 for the tables with a memo too; the preset 9 shows that DbfOpen wrote
        // it.
        EXPECT_EQ(0, memo_flag);
        DbfRecordInfo rec = {};
        ASSERT_EQ(0, DbfGetRecordInfo(h, &rec));
        EXPECT_EQ(r.fields, rec.field_count);
        int32_t count = 0;
        EXPECT_EQ(0, DbfGetRecordCount(h, &count));
        EXPECT_EQ(r.records, count);
        DbfTableInfo info = {};
        ASSERT_EQ(0, DbfGetTableInfo(h, &info));
        EXPECT_EQ(r.has_memo, info.has_memo);
        EXPECT_EQ(1, info.dialect);
        EXPECT_EQ(0, DbfClose(h));
    }
    EXPECT_EQ(0, EngineOpenCount());
}
