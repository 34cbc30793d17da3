/* Opening FoxPro IDX and CDX files: header checks of both layouts, the
 * stored expression, the file-length warning, access codes, tags found in
 * the directory by name, tag slots, closing. */
#include "cdx_fixture.h"

#include <functional>

using namespace xbtest;

namespace {

// Opens written images, some of them damaged, and checks the returned status, the handle and the
// number of files left open. Failed opens must set the handle to -1 and leave nothing open, while
// a length mismatch only warns and gives a usable handle. Tag handles combine a slot number in the
// upper 16 bits with the file handle in the lower 16. They therefore depend on the file: closing a
// tag frees its slot, and closing the file ends them all.
CdxWriterTag Simple(const std::string &name = "NAME", const std::string &expr = "name") {
    CdxWriterTag t;
    t.name = name;
    t.expression = expr;
    t.keys = {{"ALPHA", 1}, {"BETA", 2}};
    return t;
}

class CdxOpenTest : public CdxTest {};

}  // namespace

TEST_F(CdxOpenTest, DamagedHeadersAreRefusedAndLeaveNoHandle) {
    std::string long_expr(220, 'A');
    // Each case spoils one thing in an otherwise good image. The key length sits at offset 12 and
    // the root at 0 in both layouts; the standard one also states its end of file at 8 and keeps
    // its expression from 16. A key length of 241 is refused in the compact layout, but 101
    // already in the standard one.
    struct Case {
        const char *what;
        bool compact;
        std::function<void(Bytes &)> damage;
        int32_t status;
    } cases[] = {
        {"key length 0", true, [](Bytes &b) { PutLE16(b, 12, 0); }, kErrKeyLength},
        {"key length 241", true, [](Bytes &b) { PutLE16(b, 12, 241); }, kErrKeyLength},
        {"key length 0, standard", false, [](Bytes &b) { PutLE16(b, 12, 0); }, kErrKeyLength},
        {"key length 101, standard", false, [](Bytes &b) { PutLE16(b, 12, 101); }, kErrKeyLength},
        {"root at 0", true, [](Bytes &b) { PutLE32(b, 0, 0); }, kErrRootPage},
        {"root at 511", false, [](Bytes &b) { PutLE32(b, 0, 511); }, kErrRootPage},
        {"root at the end of the file", true, [](Bytes &b) { PutLE32(b, 0, (uint32_t)b.size()); }, kErrRootPage},
        {"root beyond the stated end, standard", false, [](Bytes &b) { PutLE32(b, 8, 1024); }, kErrRootPage},
        {"expression of 220 characters, standard", false, [&](Bytes &b) { memcpy(&b[16], long_expr.data(), 220); },
         kErrBadExpression},
        {"expression pool of 220 characters", true,
         [&](Bytes &b) {
             // The compact layout keeps the expression in a pool at 512 and its length at 510. The
             // length is one more than the text, so 220 characters go with 221.
             memcpy(&b[512], long_expr.data(), 220);
             PutLE16(b, 510, 221);
         },
         kErrBadExpression},
        {"header cut short", true, [](Bytes &b) { b.resize(10); }, kErrFileRead},
    };
    for (const Case &c : cases) {
        CdxWriterTag t = Simple();
        // Two keys at one per leaf need two leaves and a root above them. The case that lowers the
        // stated end to 1024 depends on this, because a root in the first page could still lie
        // below that end.
        t.keys_per_leaf = 1;  // the root is not the first page
        CdxImage img = c.compact ? WriteCompactIdx(t) : WriteStandardIdx(t);
        c.damage(img.bytes);
        // A value that is neither valid here nor -1, to prove that the failing open writes the
        // handle.
        int32_t h = 77;
        EXPECT_EQ(c.status, IdxOpen(&h, Put(img, "bad.idx").c_str(), 0x500)) << c.what;
        EXPECT_EQ(-1, h) << c.what;
        EXPECT_EQ(c.status, EngineGetStatus()) << c.what;
        // The refusal comes after the file was found, so this shows that the engine lets go of it
        // again.
        EXPECT_EQ(0, EngineOpenCount()) << c.what;
    }
    // An expression of 219 characters is still accepted.
    CdxWriterTag t = Simple("NAME", std::string(219, 'a'));
    // One character below the refused length of 220; the text comes back in upper case.
    int32_t h = Open(Put(WriteStandardIdx(t), "ok.idx"));
    char expr[256];
    ASSERT_EQ(0, IdxKeyExpression(h, expr));
    EXPECT_EQ(std::string(219, 'A'), expr);
}

TEST_F(CdxOpenTest, AccessCodesNullsAndMissingFiles) {
    std::string path = Put(WriteCompactIdx(Simple()), "a.idx");
    // The codes 0x501, 0x5FF and 0x580 are refused although the file itself is good, and they must
    // also set the handle to -1. CdxOpen is given a compact IDX here and accepts it.
    struct Case {
        uint32_t access;
        int32_t status;
    } cases[] = {{0x500, 0},
                 {0x503, 0},
                 {0x504, 0},
                 {0x508, 0},
                 {0x100, 0},
                 {0x501, kErrInvalidVersion},
                 {0x5FF, kErrInvalidVersion},
                 {0x580, kErrInvalidVersion}};
    for (const Case &c : cases) {
        int32_t h = 5;
        EXPECT_EQ(c.status, CdxOpen(&h, path.c_str(), c.access)) << c.access;
        // An accepted open must be closed in the same round, or the count of open files checked at
        // the end would not be 0.
        if (c.status == 0) {
            EXPECT_GE(h, 0);
            EXPECT_EQ(0, CdxClose(h));
        } else {
            EXPECT_EQ(-1, h);
        }
    }
    int32_t h = 5;
    EXPECT_EQ(kErrNullParameter, CdxOpen(nullptr, path.c_str(), 0x500));
    EXPECT_EQ(kErrNullParameter, CdxOpen(&h, nullptr, 0x500));
    EXPECT_EQ(kErrCannotOpen, CdxOpen(&h, dir_.File("none.cdx").c_str(), 0x500));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(0, EngineOpenCount());
    EngineSetStatus(0);
}

TEST_F(CdxOpenTest, StandardHeaderWithAnotherEndOfFileWarns) {
    CdxImage img = WriteStandardIdx(Simple());
    img.bytes.resize(img.bytes.size() + 512);  // grown past the stated end
    int32_t h = -1;
    // The status is not 0, yet the open succeeded: a caller that treats every nonzero status as
    // failure would lose an open handle. The first key is read below to show that the handle
    // works.
    EXPECT_EQ(kWarnFileLength, IdxOpen(&h, Put(img, "long.idx").c_str(), 0x500));
    ASSERT_GE(h, 0);
    // Ten characters of key and a terminator.
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(0, IdxKeyFirst(h, key, &rec));
    EXPECT_EQ(0, IdxClose(h));
    // The compact layout keeps no end of file of its own.
    CdxImage compact = WriteCompactIdx(Simple());
    compact.bytes.resize(compact.bytes.size() + 512);
    // The same 512 extra bytes that caused the warning above give a plain 0 here.
    EXPECT_EQ(0, IdxOpen(&h, Put(compact, "long2.idx").c_str(), 0x500));
}

TEST_F(CdxOpenTest, ExpressionsAreStoredWithoutBlanksInUpperCase) {
    // Blanks go and letters are raised inside the quotes too: "a b" becomes "AB".
    CdxWriterTag t = Simple("NAME", "upper( last + \"a b\" ) ");
    for (bool compact : {false, true}) {
        int32_t h = Open(Put(compact ? WriteCompactIdx(t) : WriteStandardIdx(t), "e.idx"));
        char expr[64];
        ASSERT_EQ(0, CdxKeyExpression(h, expr));
        EXPECT_STREQ("UPPER(LAST+\"AB\")", expr) << compact;
        EXPECT_EQ(kErrNullParameter, CdxKeyExpression(h, nullptr));
        EXPECT_EQ(kErrTagHandle, IdxKeyExpression(h + 65536, expr));
        // Closed before the next round, which writes the other layout under the same file name.
        EXPECT_EQ(0, CdxClose(h));
    }
    EngineSetStatus(0);
}

TEST_F(CdxOpenTest, TagsAreFoundByTheCharactersOfTheName) {
    // NAMES is given to the writer first, yet the directory is in name order, so a search for NAME
    // meets the exact tag before the longer one.
    CdxWriterTag name = Simple("NAME", "name"), names = Simple("NAMES", "names");
    int32_t both = Open(Put(WriteCdx({names, name}), "both.cdx"));
    int32_t tag = OpenTag(both, "name");
    char expr[32];
    ASSERT_EQ(0, CdxKeyExpression(tag, expr));
    EXPECT_STREQ("NAME", expr);
    // The first tag opened takes slot 1, since 0 stands for the file itself.
    EXPECT_EQ(1, tag >> 16);
    EXPECT_EQ(both, tag & 0xFFFF);
    int32_t t2 = -1;
    EXPECT_EQ(kErrTagInUse, CdxTagOpen(&t2, both, "NAME"));
    // Neither case nor trailing blanks make a different name, so this is the tag already open.
    EXPECT_EQ(kErrTagInUse, CdxTagOpen(&t2, both, "Name  "));
    int32_t t3 = OpenTag(both, "NAMES");
    ASSERT_EQ(0, CdxKeyExpression(t3, expr));
    EXPECT_STREQ("NAMES", expr);
    EXPECT_EQ(2, t3 >> 16);

    // Only four characters are compared: NAME finds NAMES.
    int32_t only = Open(Put(WriteCdx({names}), "only.cdx"));
    tag = OpenTag(only, "NAME");
    ASSERT_EQ(0, CdxKeyExpression(tag, expr));
    EXPECT_STREQ("NAMES", expr);

    // The length of the searched name decides how much is compared. NAME therefore matches NAMES,
    // but NAMESX does not, as its sixth character has no partner. An empty name and one of 11
    // characters get the same error as an unknown one.
    struct Case {
        const char *name;
        int32_t status;
    } cases[] = {{"", kErrTagName}, {"ABCDEFGHIJK", kErrTagName}, {"OTHER", kErrTagName}, {"NAMESX", kErrTagName}};
    for (const Case &c : cases) {
        int32_t t = 9;
        EXPECT_EQ(c.status, CdxTagOpen(&t, only, c.name)) << c.name;
    }
    EXPECT_EQ(kErrNullParameter, CdxTagOpen(nullptr, only, "NAME"));
    EXPECT_EQ(kErrNullParameter, CdxTagOpen(&t2, only, nullptr));
    EXPECT_EQ(kErrInvalidHandle, CdxTagOpen(&t2, only + 1, "NAME"));
    EngineSetStatus(0);
}

TEST_F(CdxOpenTest, FortySevenTagSlotsAndTheirRelease) {
    std::vector<CdxWriterTag> tags;
    // One tag more than there are slots, so that T47 exists and is refused only for want of a
    // slot.
    for (int i = 0; i < 48; ++i) tags.push_back(Simple("T" + std::to_string(i), "f" + std::to_string(i)));
    int32_t h = Open(Put(WriteCdx(tags), "many.cdx"));
    std::vector<int32_t> open;
    for (int i = 0; i < 47; ++i) open.push_back(OpenTag(h, ("t" + std::to_string(i)).c_str()));
    // Slots are handed out in ascending order from 1, so open[9] holds slot 10.
    for (int i = 0; i < 47; ++i) EXPECT_EQ(i + 1, open[i] >> 16);
    int32_t t = -1;
    EXPECT_EQ(kErrMaxTagElements, CdxTagOpen(&t, h, "T47"));
    // A released slot is taken again, and its old handle is no longer valid.
    ASSERT_EQ(0, CdxTagClose(open[9]));
    // The stale handle has to be tried before the slot is taken again. Once T47 moves in, its
    // handle has the same slot and file, and so the same value as open[9].
    EXPECT_EQ(kErrTagHandle, CdxTagClose(open[9]));
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(kErrTagHandle, CdxKeyFirst(open[9], key, &rec));
    t = OpenTag(h, "T47");
    EXPECT_EQ(10, t >> 16);
    char expr[16];
    ASSERT_EQ(0, CdxKeyExpression(t, expr));
    EXPECT_STREQ("F47", expr);
    // The key type is set on the newly opened tag before its keys are read.
    ASSERT_EQ(0, CdxSetKeyType(t, 'C'));
    EXPECT_EQ(0, CdxKeyFirst(t, key, &rec));
    // The five letters come back padded with blanks to the key length of 10.
    EXPECT_STREQ("ALPHA     ", key);
    // Closing the file releases every tag; the handles die with it.
    ASSERT_EQ(0, CdxClose(h));
    // With the file gone the file part of the handle fails first, so the error is about the handle
    // and not about the tag slot as it was above.
    EXPECT_EQ(kErrInvalidHandle, CdxKeyFirst(t, key, &rec));
    EXPECT_EQ(kErrInvalidHandle, CdxClose(h));
    EXPECT_EQ(kErrInvalidHandle, CdxTagClose(t));
    EXPECT_EQ(0, EngineOpenCount());
    EngineSetStatus(0);
}
