/* FoxPro index descriptions: the CDX tag list (first directory leaf only,
 * expressions with their blanks, at most 99 characters), IDX and CDX tag
 * descriptions, flags for unique, compact and descending indexes. */
#include "cdx_fixture.h"

using namespace xbtest;

namespace {

// Builds index images with the writer, opens them through the fixture and compares what the engine
// reports about them with the definitions they were written from. CdxTagList is checked for order,
// cut expressions and ownership of its list, then IdxInfo and CdxTagInfo for the records they
// fill. The key type stays '?' until CdxSetKeyType is called on the handle. Tests that provoke
// errors end with EngineSetStatus(0), so that no status from a refused call is left behind.
CdxWriterTag Tag(const std::string &name, const std::string &expr, int key_length = 10) {
    CdxWriterTag t;
    t.name = name;
    t.expression = expr;
    t.key_length = key_length;
    t.keys = {{"K1", 1}, {"K2", 2}};
    return t;
}

class CdxInfo : public CdxTest {};

}  // namespace

TEST_F(CdxInfo, TagListDescribesEveryTagFromItsHeader) {
    // Each round adds 7 characters, so 22 rounds give 154 and the resize cuts them to 150, well
    // past the 99 that the list keeps.
    std::string long_expr;
    while (long_expr.size() < 150) long_expr += "field" + std::to_string(long_expr.size() % 10) + "+";
    long_expr.resize(150);
    CdxWriterTag spaced = Tag("SPACED", "upper( last + first )", 40);
    CdxWriterTag lng = Tag("LONG", long_expr, 100);
    CdxWriterTag desc = Tag("DESC", "amount", 8);
    // Unique shows up as 0x80 and descending as 0x100 in the expected flags; 0x400 is there for
    // all four tags of this file.
    desc.descending = true;
    desc.unique = true;
    desc.pad = '\0';
    CdxWriterTag filt = Tag("FILT", "name");
    // This option bit must not surface in the listed flags: FILT is expected with 0x400 alone.
    filt.extra_options = 0x08;
    // The tags are handed over out of name order, while the expected table below runs DESC, FILT,
    // LONG, SPACED.
    int32_t h = Open(Put(WriteCdx({spaced, lng, desc, filt})));
    int32_t count = -1;
    CdxTagListEntry *list = nullptr;
    ASSERT_EQ(0, CdxTagList(h, &count, &list));
    // The count leaves out the empty entry 0, so the tags sit at list[1] to list[4].
    ASSERT_EQ(4, count);
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("", list[0].name);  // entry 0 stays empty
    // expression_length is the full stored length even where the text is cut: LONG reports 150 but
    // delivers 99 characters. SPACED counts its blanks, which makes 21.
    struct Want {
        const char *name;
        int32_t key_length, flags, expression_length;
        std::string expression;
    } want[] = {
        {"DESC", 8, 0x80 | 0x400 | 0x100, 6, "AMOUNT"},
        {"FILT", 10, 0x400, 4, "NAME"},
        {"LONG", 100, 0x400, 150, std::string(long_expr, 0, 99)},
        {"SPACED", 40, 0x400, 21, "UPPER( LAST + FIRST )"},
    };
    for (int i = 0; i < 4; ++i) {
        const CdxTagListEntry &e = list[i + 1];
        std::string upper = want[i].expression;
        // The cast keeps toupper defined for characters above 127 where char is signed.
        for (char &c : upper) c = (char)toupper((unsigned char)c);
        EXPECT_STREQ(want[i].name, e.name) << i;
        EXPECT_EQ(want[i].key_length, e.key_length) << i;
        EXPECT_EQ('?', e.key_type) << i;
        EXPECT_EQ(want[i].flags, e.flags) << i;
        EXPECT_EQ(want[i].expression_length, e.expression_length) << i;
        EXPECT_EQ(upper, e.expression) << i;
    }
    // The caller owns the list and gives it back with EngineFree; closing the file is not a
    // substitute shown here.
    EngineFree(list);
    // Each call hands out a list of its own.
    CdxTagListEntry *again = nullptr;
    ASSERT_EQ(0, CdxTagList(h, &count, &again));
    EngineFree(again);
    EXPECT_EQ(kErrNullParameter, CdxTagList(h, nullptr, &again));
    EXPECT_EQ(kErrNullParameter, CdxTagList(h, &count, nullptr));
    // The low 16 bits of a handle name the file, so h + 1 asks for a file that is not open.
    EXPECT_EQ(kErrInvalidHandle, CdxTagList(h + 1, &count, &again));
    EngineSetStatus(0);
}

TEST_F(CdxInfo, TagListWalksEveryDirectoryLeaf) {
    // 5 tags over leaves of 3, and 30 tags over leaves of 15: every tag is
    // listed in name order, and each lists the tag it names.
    for (int tags_count : {5, 30}) {
        std::vector<CdxWriterTag> tags;
        std::vector<std::string> names;
        // Tags are added from the highest number down while names grows at the front, so names is
        // ascending and the writer's input is not. The leading zero makes text order equal number
        // order; without it T10 would come before T2.
        for (int i = tags_count; i >= 1; --i) {
            std::string n = "T" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            tags.push_back(Tag(n.c_str(), "f" + n));
            names.insert(names.begin(), n);
        }
        // Both settings need two leaves: 5 tags split as 3 and 2, 30 tags as 15 and 15.
        int32_t h = Open(Put(WriteCdx(tags, tags_count == 5 ? 3 : 15), "t" + std::to_string(tags_count) + ".cdx"));
        int32_t count = 0;
        CdxTagListEntry *list = nullptr;
        ASSERT_EQ(0, CdxTagList(h, &count, &list)) << tags_count;
        ASSERT_EQ(tags_count, count);
        for (int i = 1; i <= count; ++i) {
            EXPECT_EQ(names[i - 1], list[i].name) << i;
            EXPECT_EQ("F" + names[i - 1], list[i].expression) << i;
        }
        EngineFree(list);
        // A tag of the last leaf opens as listed.
        int32_t t = OpenTag(h, names.back().c_str());
        char expr[8];
        ASSERT_EQ(0, CdxKeyExpression(t, expr));
        EXPECT_EQ("F" + names.back(), std::string(expr));
        EXPECT_EQ(0, CdxClose(h));
    }
}

TEST_F(CdxInfo, EmptyDirectoryGivesNoList) {
    int32_t h = Open(Put(WriteCdx({})));
    // Both outputs start with values the call must replace. The address of count serves only as a
    // pointer that is not null.
    int32_t count = 7;
    CdxTagListEntry *list = (CdxTagListEntry *)&count;
    EXPECT_EQ(0, CdxTagList(h, &count, &list));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, list);
    int32_t t = -1;
    EXPECT_EQ(kErrTagName, CdxTagOpen(&t, h, "ANY"));
    EngineSetStatus(0);
}

TEST_F(CdxInfo, DescriptionsOfIndexesAndTags) {
    // IdxInfo and CdxTagInfo report the expression without its blanks, so the 13 characters here
    // become the 11 of UPPER(NAME). The tag list, in contrast, keeps blanks.
    CdxWriterTag t = Tag("NAME", "upper( name )");
    t.unique = true;
    t.descending = true;
    std::string long_expr(150, 'x');
    struct Case {
        const char *what;
        CdxImage img;
        int32_t layout_code, flags;
    } cases[] = {
        {"standard", WriteStandardIdx(t), 3, 0x80},  // no descending order in this layout
        {"compact", WriteCompactIdx(t), 8, 0x80 | 0x100},
    };
    for (const Case &c : cases) {
        std::string path = Put(c.img, std::string(c.what) + ".idx");
        int32_t h = Open(path);
        IdxInfoRecord info;
        // The filler makes a field that the call leaves untouched differ from the expected value,
        // including those expected to be 0.
        memset(&info, 0x55, sizeof info);
        ASSERT_EQ(0, IdxInfo(h, &info)) << c.what;
        EXPECT_EQ(path, info.file_name);
        EXPECT_EQ(3, info.access_bits);
        EXPECT_EQ(10, info.key_length);
        EXPECT_EQ('?', info.key_type);
        EXPECT_EQ(c.flags, info.flags) << c.what;
        EXPECT_EQ(c.layout_code, info.layout_code);
        EXPECT_EQ(0, info.header_lock_state);
        EXPECT_EQ(11, info.expression_length);
        EXPECT_STREQ("UPPER(NAME)", info.expression);
        // The type set on the handle must appear in the next description; the record is a snapshot
        // and has to be fetched again.
        ASSERT_EQ(0, CdxSetKeyType(h, 'C'));
        ASSERT_EQ(0, IdxInfo(h, &info));
        EXPECT_EQ('C', info.key_type);
        EXPECT_EQ(kErrNullParameter, IdxInfo(h, nullptr));
        // Adding 65536 asks for tag slot 1 of the same file, which an IDX does not have open,
        // hence the tag error. Adding 1 changes the file part and gives the handle error.
        EXPECT_EQ(kErrTagHandle, IdxInfo(h + 65536, &info));
        EXPECT_EQ(kErrInvalidHandle, IdxInfo(h + 1, &info));
        EXPECT_EQ(0, IdxClose(h));
    }
    int32_t alone = -1;
    // Reuses compact.idx written by the loop above. Access 0x100 is reported as 1, where the
    // fixture's 0x500 gave 3.
    ASSERT_EQ(0, IdxOpen(&alone, dir_.File("compact.idx").c_str(), 0x100));
    IdxInfoRecord info;
    ASSERT_EQ(0, IdxInfo(alone, &info));
    EXPECT_EQ(1, info.access_bits);

    CdxWriterTag lng = Tag("LONG", long_expr, 100);
    int32_t h = Open(Put(WriteCdx({t, lng})));
    CdxTagInfoRecord ti;
    memset(&ti, 0x55, sizeof ti);
    // A file handle without a slot number describes the directory itself, which has an empty name
    // and already has key type 'C'.
    ASSERT_EQ(0, CdxTagInfo(h, &ti));  // slot 0: the directory
    EXPECT_STREQ("", ti.tag_name);
    EXPECT_EQ('C', ti.key_type);
    EXPECT_EQ(10, ti.key_length);
    int32_t name = OpenTag(h, "name");
    ASSERT_EQ(0, CdxTagInfo(name, &ti));
    EXPECT_STREQ("NAME", ti.tag_name);
    EXPECT_EQ('?', ti.key_type);
    EXPECT_EQ(0x80 | 0x400 | 0x100, ti.flags);
    EXPECT_EQ(11, ti.expression_length);
    EXPECT_STREQ("UPPER(NAME)", ti.expression);
    // 100 characters or more fill the field without a terminator.
    int32_t l = OpenTag(h, "LONG");
    ASSERT_EQ(0, CdxTagInfo(l, &ti));
    EXPECT_EQ(150, ti.expression_length);
    // The length is given explicitly because a plain string comparison would run past the field
    // looking for a terminator.
    EXPECT_EQ(std::string(100, 'X'), std::string(ti.expression, 100));
    char full[160];
    ASSERT_EQ(0, CdxKeyExpression(l, full));
    EXPECT_EQ(std::string(150, 'X'), full);
    EXPECT_EQ(kErrNullParameter, CdxTagInfo(l, nullptr));
    // Only slots 1 and 2 have been taken by the two tags opened above, so slot 5 is refused.
    EXPECT_EQ(kErrTagHandle, CdxTagInfo(h + 5 * 65536, &ti));
    EngineSetStatus(0);
}
