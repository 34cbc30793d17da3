/* Descriptions of NDX files, MDX files and MDX tags, and key expressions of
 * any length. */
#include "dbase_index_fixture.h"

#include <string.h>

using namespace xbtest;

namespace {

// These tests build an index image in memory, write it to the scratch directory, open it and
// compare the description the engine returns with the values put into the image. MDX descriptions
// come in two parts, one for the file handle and one for each tag handle, while an NDX has a
// single record for both. Expressions come back inside those records and through separate calls
// that give the whole text.
class DbaseIndexInfo : public DbaseIndexTest {};

// The one entry gets a key of exactly key_length bytes, so the same helper serves each key type.
// Its content does not matter, because the tests read descriptions and do not search.
MdxTagContents InfoTag(const char *name, uint8_t type, uint16_t key_length, uint8_t switches, const char *expr) {
    MdxTagContents t;
    t.name = name;
    t.type = type;
    t.key_length = key_length;
    t.switches = switches;
    t.expression = expr;
    t.entries = {{Bytes(key_length, 'A'), 1}};
    return t;
}

}  // namespace

TEST_F(DbaseIndexInfo, MdxFileAndTags) {
    MdxContents s;
    s.tags.push_back(InfoTag("CUSTNO", 'C', 6, 0x10, "custno"));
    // The switches combine: 0x40 is described as flag 0x80 and 0x08 as 0x100 plus descending, so
    // 0x48 must give 0x180 and descending 1. The type 'N' is described as 'F'.
    s.tags.push_back(InfoTag("AMOUNT", 'N', 12, 0x48, "amount + tax"));
    s.tags.push_back(InfoTag("DUE", 'D', 8, 0x40, "due"));
    s.tags.push_back(InfoTag("PAID", 'L', 1, 0x00, "paid"));
    s.tags.push_back(InfoTag("BIN", 4, 4, 0x08, "bin"));
    std::string path = Write("ORDERS.MDX", BuildMdx(s).bytes);
    int32_t file = -1;
    ASSERT_EQ(0, MdxOpen(&file, path.c_str(), 0x500));
    MdxInfoRecord info;
    memset(&info, 0, sizeof info);
    info.access = 0xF0 | 4;  // bits above 4 are kept; 1, 2 and 4 always written
    EXPECT_EQ(0, MdxInfo(file, &info));
    EXPECT_EQ(5, info.tag_count);
    // The incoming 0xF4 comes back as 0xF3: the high bits stay, bit 4 is cleared, and bits 1 and 2
    // are set for a file opened with 0x500.
    EXPECT_EQ(0xF0 | 1 | 2, info.access);
    EXPECT_STREQ(path.c_str(), info.file_name);
    EXPECT_EQ(0, info.header_lock);

    struct Case {
        const char *name;
        int32_t key_length, key_type, flags, descending;
        const char *expression;
    } cases[] = {
        {"CUSTNO", 6, 'C', 0, 0, "CUSTNO"}, {"AMOUNT", 12, 'F', 0x180, 1, "AMOUNT+TAX"},
        {"DUE", 8, 'D', 0x80, 0, "DUE"},    {"PAID", 1, 'L', 0, 0, "PAID"},
        {"BIN", 4, 4, 0x100, 1, "BIN"},
    };
    for (int32_t n = 1; n <= 5; ++n) {
        // Tag numbers start at 1 and the table at 0.
        const Case &c = cases[n - 1];
        int32_t tag = -1;
        ASSERT_EQ(0, MdxTagOpenByNumber(&tag, file, n));
        MdxTagInfoRecord t;
        // The filler makes a field that the call leaves unwritten show up as 0x55555555 instead of
        // passing as zero.
        memset(&t, 0x55, sizeof t);
        EXPECT_EQ(0, MdxTagInfo(tag, &t));
        EXPECT_STREQ(c.name, t.tag_name);
        EXPECT_EQ(c.key_length, t.key_length) << c.name;
        EXPECT_EQ(c.key_type, t.key_type) << c.name;
        EXPECT_EQ(c.flags, t.flags) << c.name;
        EXPECT_EQ(c.descending, t.descending) << c.name;
        EXPECT_EQ((int32_t)strlen(c.expression), t.expression_length) << c.name;
        EXPECT_STREQ(c.expression, t.expression) << c.name;
    }
    // Read-only without sharing.
    ASSERT_EQ(0, MdxClose(file));
    int32_t other = -1;
    ASSERT_EQ(0, MdxOpen(&other, path.c_str(), 0x100));
    info.access = 0;
    EXPECT_EQ(0, MdxInfo(other, &info));
    // Starting from 0, the open with 0x100 sets bit 1 alone, where the open with 0x500 above also
    // set bit 2.
    EXPECT_EQ(1, info.access);
}

// Key type 0 is described as 'C', while 1 and 7 are both described as 'N'. A unique index carries
// flag 0x80, the same value a unique MDX tag has.
TEST_F(DbaseIndexInfo, NdxDescriptions) {
    struct Case {
        uint16_t key_type, key_length;
        bool unique;
        int32_t described_type, flags;
    } cases[] = {{0, 10, false, 'C', 0}, {0, 30, true, 'C', 0x80}, {1, 8, false, 'N', 0}, {7, 8, true, 'N', 0x80}};
    for (const Case &c : cases) {
        NdxContents s;
        s.key_type = c.key_type;
        s.key_length = c.key_length;
        s.unique = c.unique;
        // Ten characters with the trailing blank. The engine drops the blank and converts to upper
        // case, which leaves the nine characters expected below.
        s.expression = "dtos(due) ";
        s.entries = {{Bytes(c.key_length, 'A'), 1}};
        std::string path = Write("DUE.NDX", BuildNdx(s).bytes);
        int32_t h = -1;
        ASSERT_EQ(0, NdxOpen(&h, path.c_str(), 0x500));
        NdxInfoRecord info;
        memset(&info, 0x55, sizeof info);
        info.access = 0x100;
        EXPECT_EQ(0, NdxInfo(h, &info));
        EXPECT_STREQ(path.c_str(), info.file_name);
        EXPECT_EQ(0x103, info.access);
        EXPECT_EQ(c.key_length, info.key_length);
        EXPECT_EQ(c.described_type, info.key_type);
        EXPECT_EQ(c.flags, info.flags);
        EXPECT_EQ(0, info.header_lock);
        EXPECT_EQ(9, info.expression_length);
        EXPECT_STREQ("DTOS(DUE)", info.expression);
        MdxTagInfoRecord t;
        // An NDX handle is also accepted where a tag handle is wanted, and the tag name is then a
        // fixed text, since an NDX stores no tag name.
        EXPECT_EQ(0, MdxTagInfo(h, &t));
        EXPECT_STREQ("dBASEIII+", t.tag_name);
        EXPECT_EQ(0, NdxClose(h));
    }
}

TEST_F(DbaseIndexInfo, LongExpressionsFillTheFieldWithoutATerminator) {
    // The lengths lie around the 100-byte expression field: 99 still leaves room for the
    // terminator, 100 fills the field exactly, 150 and 220 are cut off.
    for (size_t length : {99u, 100u, 150u, 220u}) {
        std::string expr;
        // Upper-case letters without blanks pass through the engine unchanged, so the text can be
        // compared byte for byte.
        for (size_t i = 0; i < length; ++i) expr += (char)('A' + i % 26);
        MdxContents s;
        s.tags.push_back(InfoTag("LONG", 'C', 10, 0, expr.c_str()));
        int32_t tag = OpenMdxTag(BuildMdx(s).bytes);
        MdxTagInfoRecord t;
        memset(&t, 0x55, sizeof t);
        EXPECT_EQ(0, MdxTagInfo(tag, &t));
        EXPECT_EQ((int32_t)length, t.expression_length);
        // For 99 this is 100 bytes, terminator included. For 100 and more it is 100 bytes of text
        // without a terminator, which is why memcmp is used and not a string comparison.
        size_t copied = length + 1 < 100 ? length + 1 : 100;
        EXPECT_EQ(0, memcmp(expr.c_str(), t.expression, copied)) << length;
        std::vector<char> whole(length + 1, 'x');
        EXPECT_EQ(0, MdxKeyExpression(tag, whole.data()));
        EXPECT_EQ(expr, std::string(whole.data()));

        NdxContents n;
        n.expression = expr;
        n.entries = CharEntries({"A"}, 10);
        int32_t h = OpenNdx(BuildNdx(n).bytes);
        NdxInfoRecord info;
        EXPECT_EQ(0, NdxInfo(h, &info));
        EXPECT_EQ((int32_t)length, info.expression_length);
        EXPECT_EQ(0, memcmp(expr.c_str(), info.expression, copied));
        EXPECT_EQ(0, NdxKeyExpression(h, whole.data()));
        EXPECT_EQ(expr, std::string(whole.data()));
        EXPECT_EQ(0, NdxClose(h));
        // The low 16 bits of a tag handle are the handle of its file.
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexInfo, RefusesMissingRecordsAndBadHandles) {
    NdxContents n;
    n.entries = CharEntries({"A"}, 10);
    int32_t ndx = OpenNdx(BuildNdx(n).bytes);
    MdxContents s;
    s.tags.push_back(InfoTag("T", 'C', 10, 0, "T"));
    int32_t tag = OpenMdxTag(BuildMdx(s).bytes);
    int32_t mdx = tag & 0xFFFF;
    MdxInfoRecord mi;
    MdxTagInfoRecord ti;
    NdxInfoRecord ni;
    char expr[300];
    EXPECT_EQ(kErrNullParameter, MdxInfo(mdx, nullptr));
    EXPECT_EQ(kErrNullParameter, MdxTagInfo(tag, nullptr));
    EXPECT_EQ(kErrNullParameter, NdxInfo(ndx, nullptr));
    EXPECT_EQ(kErrNullParameter, MdxKeyExpression(tag, nullptr));
    EXPECT_EQ(kErrNullParameter, NdxKeyExpression(ndx, nullptr));
    EXPECT_EQ(kErrInvalidHandle, MdxInfo(tag, &mi));
    EXPECT_EQ(kErrInvalidHandle, MdxInfo(-1, &mi));
    EXPECT_EQ(kErrTagHandle, MdxTagInfo(mdx, &ti));
    // This names slot 2 of a file that has one tag.
    EXPECT_EQ(kErrTagHandle, MdxTagInfo(tag + 65536, &ti));
    // No file is open under number 40, so the handle itself is refused before its slot matters.
    EXPECT_EQ(kErrInvalidHandle, MdxTagInfo(40, &ti));
    EXPECT_EQ(kErrTagHandle, NdxInfo(mdx, &ni));  // slot 0 of an MDX
    EXPECT_EQ(kErrTagHandle, NdxInfo(ndx + 65536, &ni));
    EXPECT_EQ(kErrTagHandle, MdxKeyExpression(mdx, expr));
    EXPECT_EQ(kErrInvalidHandle, NdxKeyExpression(77, expr));
}
