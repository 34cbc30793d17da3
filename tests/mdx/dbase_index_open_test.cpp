/* Opening NDX and MDX files: header checks and their order, tag loading with
 * the key-type table and item-length rules, tags by name and number, tag
 * handles, page buffers, the page cache, header refresh and closing. */
#include "cache_budget.h"
#include "dbase_index_fixture.h"

#include <string.h>

#include <functional>

using namespace xbtest;

namespace {

MdxContents OneTagMdx(const std::vector<std::string> &texts = {"A", "B", "C"}) {
    MdxContents contents;
    MdxTagContents tag;
    tag.name = "NAME";
    tag.key_length = 10;
    tag.entries = CharEntries(texts, 10);
    contents.tags.push_back(tag);
    return contents;
}

MdxTagContents Tag(const char *name, uint8_t type, uint16_t key_length, uint8_t item = 0) {
    MdxTagContents t;
    t.name = name;
    t.type = type;
    t.key_length = key_length;
    t.item_length = item;
    return t;
}

NdxContents Ndx(uint16_t key_length, uint8_t item = 0) {
    NdxContents s;
    s.key_length = key_length;
    s.item_length = item;
    s.entries = CharEntries({"A", "B"}, key_length);
    return s;
}

class DbaseIndexOpen : public DbaseIndexTest {};

}  // namespace

TEST_F(DbaseIndexOpen, MdxHeaderIsCheckedFieldByFieldInOrder) {
    // Each case spoils its field and every field checked after it: the
    // status names the first.
    typedef std::function<void(Bytes &)> Spoil;
    Spoil version = [](Bytes &b) { b[0] = 3; };
    Spoil date = [](Bytes &b) { b[2] = 13; };
    Spoil units = [](Bytes &b) { PutLE16(b, 20, 33); };
    Spoil bytes = [](Bytes &b) { PutLE16(b, 22, 512); };
    Spoil entries = [](Bytes &b) { b[25] = 47; };
    Spoil length = [](Bytes &b) { b[26] = 33; };
    Spoil unit_count = [](Bytes &b) { PutLE32(b, 32, 3); };
    Spoil tags = [](Bytes &b) { PutLE16(b, 28, 48); };
    std::vector<Spoil> order = {version, date, units, bytes, entries, length, unit_count, tags};
    int32_t expected[] = {kErrInvalidVersion, kErrChangeDate,       kErrPageSize,     kErrPageOffsetAdder,
                          kErrMaxTagElements, kErrTagElementLength, kErrHeaderLength, kErrTagCount};
    Bytes good = BuildMdx(OneTagMdx()).bytes;
    for (size_t first = 0; first < order.size(); ++first) {
        Bytes b = good;
        for (size_t i = first; i < order.size(); ++i) order[i](b);
        int32_t h = 7;
        EXPECT_EQ(expected[first], MdxOpen(&h, Write("T.MDX", b).c_str(), 0x500)) << first;
        EXPECT_EQ(-1, h);
        EXPECT_EQ(0, EngineOpenCount()) << first;
    }
}

TEST_F(DbaseIndexOpen, MdxHeaderFieldLimits) {
    struct Case {
        const char *what;
        std::function<void(Bytes &)> spoil;
        int32_t status;
    } cases[] = {
        // Any year byte opens: 2024 written as 124, as 24 by some writers, 2020 as 120.
        {"year 0", [](Bytes &b) { b[1] = 0; }, 0},
        {"year 24", [](Bytes &b) { b[1] = 24; }, 0},
        {"year 79", [](Bytes &b) { b[1] = 79; }, 0},
        {"year 80", [](Bytes &b) { b[1] = 80; }, 0},
        {"year 119", [](Bytes &b) { b[1] = 119; }, 0},
        {"year 120", [](Bytes &b) { b[1] = 120; }, 0},
        {"year 255", [](Bytes &b) { b[1] = 255; }, 0},
        {"month 0", [](Bytes &b) { b[2] = 0; }, kErrChangeDate},
        {"month 12", [](Bytes &b) { b[2] = 12; }, 0},
        {"day 0", [](Bytes &b) { b[3] = 0; }, kErrChangeDate},
        {"day 31", [](Bytes &b) { b[3] = 31; }, 0},
        {"day 32", [](Bytes &b) { b[3] = 32; }, kErrChangeDate},
        // No date at all: writers that keep none leave the three bytes zero.
        {"date 00 00 00", [](Bytes &b) { b[1] = b[2] = b[3] = 0; }, 0},
        {"date 24 00 00", [](Bytes &b) { b[1] = 24, b[2] = b[3] = 0; }, kErrChangeDate},
        {"units 0", [](Bytes &b) { PutLE16(b, 20, 0); }, kErrPageSize},
        {"units -1", [](Bytes &b) { PutLE16(b, 20, 0xFFFF); }, kErrPageSize},
        {"bytes 2048", [](Bytes &b) { PutLE16(b, 22, 2048); }, kErrPageOffsetAdder},
        {"tags -1", [](Bytes &b) { PutLE16(b, 28, 0xFFFF); }, kErrTagCount},
        {"tags 0", [](Bytes &b) { PutLE16(b, 28, 0); }, 0},
        {"tags 47", [](Bytes &b) { PutLE16(b, 28, 47); }, 0},
        {"unit count negative", [](Bytes &b) { PutLE32(b, 32, 0x80000000u); }, kErrHeaderLength},
    };
    Bytes good = BuildMdx(OneTagMdx()).bytes;
    for (const Case &c : cases) {
        Bytes b = good;
        c.spoil(b);
        int32_t h = -1;
        EXPECT_EQ(c.status, MdxOpen(&h, Write("T.MDX", b).c_str(), 0x500)) << c.what;
        if (c.status == 0) {
            EXPECT_GE(h, 0) << c.what;
            EXPECT_EQ(0, MdxClose(h));
        } else {
            EXPECT_EQ(-1, h) << c.what;
        }
    }
}

TEST_F(DbaseIndexOpen, PageSizeComesFromTheHeader) {
    for (int16_t units : {1, 2, 4, 32}) {
        MdxContents contents = OneTagMdx({"A", "B", "C", "D", "E", "F"});
        contents.page_units = units;
        contents.tags[0].fill = 2;  // a branch page above three leaves
        int32_t tag = OpenMdxTag(BuildMdx(contents).bytes);
        char key[11];
        int32_t rec = 0;
        EXPECT_EQ(0, MdxKeySeek(tag, strcpy(key, "E"), &rec, 1)) << units;
        EXPECT_EQ(5, rec) << units;
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexOpen, AccessCodeLowByteAndMissingArguments) {
    std::string ndx = Write("T.NDX", BuildNdx(Ndx(10)).bytes);
    std::string mdx = Write("T.MDX", BuildMdx(OneTagMdx()).bytes);
    struct Case {
        bool is_ndx;
        uint32_t access;
        int32_t status;
    } cases[] = {
        {true, 0x500, 0},
        {true, 0x501, 0},
        {true, 0x502, 0},
        {true, 0x507, 0},
        {true, 0x503, kErrInvalidVersion},
        {true, 0x5FF, kErrInvalidVersion},
        {false, 0x500, 0},
        {false, 0x502, 0},
        {false, 0x501, kErrInvalidVersion},
        {false, 0x507, kErrInvalidVersion},
    };
    for (const Case &c : cases) {
        int32_t h = 5;
        int32_t got = c.is_ndx ? NdxOpen(&h, ndx.c_str(), c.access) : MdxOpen(&h, mdx.c_str(), c.access);
        EXPECT_EQ(c.status, got) << c.is_ndx << " " << c.access;
        if (got == 0) {
            EXPECT_EQ(0, MdxClose(h));
        } else {
            EXPECT_EQ(-1, h);
        }
    }
    int32_t h = 5;
    EXPECT_EQ(kErrNullParameter, NdxOpen(nullptr, ndx.c_str(), 0x500));
    EXPECT_EQ(kErrNullParameter, MdxOpen(&h, nullptr, 0x500));
    EXPECT_EQ(kErrCannotOpen, MdxOpen(&h, dir_.File("NONE.MDX").c_str(), 0x500));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(DbaseIndexOpen, FileLengthOtherThanTheHeaderSaysIsAWarning) {
    Bytes mdx = BuildMdx(OneTagMdx()).bytes, ndx = BuildNdx(Ndx(10)).bytes;
    struct Case {
        bool is_ndx;
        size_t extra;
        int32_t status;
    } cases[] = {{false, 0, 0},
                 {false, 1, 0},
                 {false, 2, kWarnFileLength},
                 {false, 512, kWarnFileLength},
                 {true, 0, 0},
                 {true, 1, kWarnFileLength}};
    for (const Case &c : cases) {
        Bytes b = c.is_ndx ? ndx : mdx;
        b.resize(b.size() + c.extra, 0);
        int32_t h = -1;
        std::string path = Write(c.is_ndx ? "T.NDX" : "T.MDX", b);
        EXPECT_EQ(c.status, c.is_ndx ? NdxOpen(&h, path.c_str(), 0x500) : MdxOpen(&h, path.c_str(), 0x500))
            << c.is_ndx << " " << c.extra;
        ASSERT_GE(h, 0);  // the file stays open
        EXPECT_EQ(0, MdxClose(h));
    }
    // One unit short: the file ends before the page the header promises.
    Bytes shorter = ndx;
    shorter.resize(shorter.size() - 512);
    int32_t h = OpenNdx(shorter, kWarnFileLength);
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(kErrFileRead, NdxKeyFirst(h, key, &rec));
}

TEST_F(DbaseIndexOpen, NdxItemLengthFollowsTheKeyLength) {
    struct Case {
        uint16_t key_length;
        uint8_t item;
        int32_t status;
    } cases[] = {
        {10, 17, kErrItemLength},
        {10, 18, 0},
        {10, 19, kErrItemLength},
        {10, 20, 0},
        {10, 21, kErrItemLength},
        {8, 15, kErrItemLength},
        {8, 16, 0},
        {8, 17, kErrItemLength},
        {8, 18, 0},
        {8, 20, kErrItemLength},
        {78, 86, 0},
        {78, 88, 0},
        {1, 9, 0},
        {1, 10, 0},
        {100, 108, 0},
        {100, 110, 0},
    };
    for (const Case &c : cases) {
        int32_t h = -1;
        EXPECT_EQ(c.status, NdxOpen(&h, Write("T.NDX", BuildNdx(Ndx(c.key_length, c.item)).bytes).c_str(), 0x500))
            << c.key_length << "/" << (int)c.item;
        if (h >= 0) {
            EXPECT_EQ(0, NdxClose(h));
        }
    }
}

TEST_F(DbaseIndexOpen, NdxTagHeaderRefusals) {
    struct Case {
        const char *what;
        std::function<void(Bytes &)> spoil;
        int32_t status;
    } cases[] = {
        {"key length 0", [](Bytes &b) { PutLE16(b, 12, 0); }, kErrKeyLength},
        {"key length 101", [](Bytes &b) { PutLE16(b, 12, 101); }, kErrKeyLength},
        {"expression of 221", [](Bytes &b) { memset(&b[24], 'A', 221); }, kErrBadExpression},
        {"expression of 220", [](Bytes &b) { memset(&b[24], 'A', 220); }, 0},
        {"root 0", [](Bytes &b) { PutLE32(b, 0, 0); }, kErrRootPage},
        {"root at the page count", [](Bytes &b) { PutLE32(b, 0, 2); }, kErrRootPage},
        {"item x keys 522", [](Bytes &b) { PutLE16(b, 14, 29); }, kErrMaxKeys},
        {"item x keys 504", [](Bytes &b) { PutLE16(b, 14, 28); }, 0},
        {"maximum keys 1", [](Bytes &b) { PutLE16(b, 14, 1); }, kErrMaxKeys},
        {"maximum keys 0", [](Bytes &b) { PutLE16(b, 14, 0); }, kErrMaxKeys},
        {"maximum keys -1", [](Bytes &b) { PutLE16(b, 14, 0xFFFF); }, kErrMaxKeys},
        {"item length 200", [](Bytes &b) { b[18] = 200; }, kErrItemLength},
        {"key length checked first",
         [](Bytes &b) {
             PutLE16(b, 12, 0);
             PutLE32(b, 0, 0);
         },
         kErrKeyLength},
        {"root before item length",
         [](Bytes &b) {
             PutLE32(b, 0, 0);
             b[18] = 19;
         },
         kErrRootPage},
    };
    Bytes good = BuildNdx(Ndx(10)).bytes;  // item 18, one leaf at page 1
    for (const Case &c : cases) {
        Bytes b = good;
        c.spoil(b);
        int32_t h = 3;
        EXPECT_EQ(c.status, NdxOpen(&h, Write("T.NDX", b).c_str(), 0x500)) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(0, NdxClose(h));
        } else {
            EXPECT_EQ(-1, h) << c.what;
        }
        EXPECT_EQ(0, EngineOpenCount()) << c.what;
    }
}

TEST_F(DbaseIndexOpen, MdxKeyTypesAndItemLengths) {
    struct Case {
        uint8_t type;
        uint16_t key_length;
        uint8_t item;
        int32_t status;
        int32_t described;  // key type of the tag description
    } cases[] = {
        {'C', 10, 14, 0, 'C'},
        {'C', 10, 60, 0, 'C'},
        {'C', 10, 5, 0, 'C'},
        {'N', 12, 16, 0, 'F'},
        {'N', 12, 17, kErrItemLength, 0},
        {'F', 12, 16, 0, 'F'},
        {'D', 8, 12, 0, 'D'},
        {'D', 8, 16, kErrItemLength, 0},
        {'L', 1, 5, 0, 'L'},
        {1, 8, 12, 0, 1},
        {2, 4, 8, 0, 2},
        {3, 4, 8, 0, 3},
        {4, 4, 8, 0, 4},
        {5, 2, 6, 0, 5},
        {6, 2, 6, 0, 6},
        {6, 2, 8, kErrItemLength, 0},
        {'X', 10, 14, kErrKeyType, 0},
        {0, 10, 14, kErrKeyType, 0},
        {7, 10, 14, kErrKeyType, 0},
        {'c', 10, 14, kErrKeyType, 0},
    };
    for (const Case &c : cases) {
        MdxContents contents;
        contents.tags.push_back(Tag("K", c.type, c.key_length, c.item));
        contents.tags[0].entries = {{Bytes(c.key_length, 1), 1}};
        int32_t file = OpenMdx(BuildMdx(contents).bytes);
        int32_t tag = 9;
        EXPECT_EQ(c.status, MdxTagOpenByNumber(&tag, file, 1)) << (int)c.type << " " << (int)c.item;
        if (c.status == 0) {
            MdxTagInfoRecord info;
            EXPECT_EQ(0, MdxTagInfo(tag, &info));
            EXPECT_EQ(c.described, info.key_type) << (int)c.type;
        } else {
            EXPECT_EQ(-1, tag);
        }
        EXPECT_EQ(0, MdxClose(file));
    }
}

TEST_F(DbaseIndexOpen, MdxTagHeaderRefusals) {
    // One-unit pages (512 bytes, 500 for entries); the tag header at unit 4,
    // its root leaf at unit 5, the file 6 units long.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> spoil;
        int32_t status;
    } cases[] = {
        {"root 3", [](Bytes &b) { PutLE32(b, 2048, 3); }, kErrRootPage},
        {"root at the unit count", [](Bytes &b) { PutLE32(b, 2048, 6); }, kErrRootPage},
        {"item x keys 504", [](Bytes &b) { PutLE16(b, 2048 + 14, 36); }, kErrMaxKeys},
        {"item x keys 490", [](Bytes &b) { PutLE16(b, 2048 + 14, 35); }, 0},
        {"maximum keys 1", [](Bytes &b) { PutLE16(b, 2048 + 14, 1); }, kErrMaxKeys},
        {"maximum keys negative", [](Bytes &b) { PutLE16(b, 2048 + 14, 0x8000); }, kErrMaxKeys},
        {"item length 128",
         [](Bytes &b) {
             b[2048 + 18] = 128;
             PutLE16(b, 2048 + 14, 2);
         },
         kErrItemLength},
        {"item length 255",
         [](Bytes &b) {
             b[2048 + 18] = 255;
             PutLE16(b, 2048 + 14, 2);
         },
         kErrItemLength},
        {"item length 127",
         [](Bytes &b) {
             b[2048 + 18] = 127;
             PutLE16(b, 2048 + 14, 2);
         },
         0},
        {"switches 0x18", [](Bytes &b) { b[2048 + 8] = 0x18; }, 0},
        {"switches 0x01", [](Bytes &b) { b[2048 + 8] = 0x01; }, kErrKeyFormat},
        {"switches 0x80", [](Bytes &b) { b[2048 + 8] = 0x80; }, kErrKeyFormat},
        {"switches 0x20", [](Bytes &b) { b[2048 + 8] = 0x20; }, kErrKeyFormat},
        {"key length 0", [](Bytes &b) { PutLE16(b, 2048 + 12, 0); }, kErrKeyLength},
        {"key length 101", [](Bytes &b) { PutLE16(b, 2048 + 12, 101); }, kErrKeyLength},
        {"expression of 221", [](Bytes &b) { memset(&b[2048 + 24], 'x', 221); }, kErrBadExpression},
        {"header beyond the file", [](Bytes &b) { PutLE32(b, 512 + 32, 40); }, kErrFileRead},
        {"switches after root",
         [](Bytes &b) {
             PutLE32(b, 2048, 3);
             b[2048 + 8] = 1;
         },
         kErrRootPage},
        {"switches before type",
         [](Bytes &b) {
             b[2048 + 9] = 'X';
             b[2048 + 8] = 1;
         },
         kErrKeyFormat},
    };
    MdxContents contents;
    contents.page_units = 1;
    contents.tags.push_back(Tag("K", 'C', 10));  // item 14, 35 keys
    contents.tags[0].entries = CharEntries({"A"}, 10);
    Bytes good = BuildMdx(contents).bytes;
    ASSERT_EQ(6u * 512, good.size());
    for (const Case &c : cases) {
        Bytes b = good;
        c.spoil(b);
        int32_t file = OpenMdx(b);
        int32_t tag = 9;
        EXPECT_EQ(c.status, MdxTagOpen(&tag, file, "K")) << c.what;
        EXPECT_EQ(c.status == 0 ? 65536 + file : -1, tag) << c.what;
        // A refused tag leaves its slot free.
        EXPECT_EQ(kErrTagHandle, MdxTagClose(65536 * 2 + file));
        EXPECT_EQ(0, MdxClose(file));
    }
}

TEST_F(DbaseIndexOpen, SwitchesGiveOrderAndUniqueness) {
    struct Case {
        uint8_t switches;
        int32_t flags, descending;
    } cases[] = {{0x00, 0, 0}, {0x10, 0, 0}, {0x08, 0x100, 1}, {0x18, 0x100, 1}, {0x40, 0x80, 0}, {0x48, 0x180, 1}};
    for (const Case &c : cases) {
        MdxContents contents = OneTagMdx();
        contents.tags[0].switches = c.switches;
        int32_t tag = OpenMdxTag(BuildMdx(contents).bytes);
        MdxTagInfoRecord info;
        ASSERT_EQ(0, MdxTagInfo(tag, &info));
        EXPECT_EQ(c.flags, info.flags) << (int)c.switches;
        EXPECT_EQ(c.descending, info.descending) << (int)c.switches;
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexOpen, ExpressionIsStoredWithoutBlanksInUpperCase) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"name", "NAME"},
                 {" last + first ", "LAST+FIRST"},
                 {"v1 ", "V1"},
                 {"upper(city) + \"a b\"", "UPPER(CITY)+\"AB\""},
                 {"", ""}};
    for (const Case &c : cases) {
        NdxContents s = Ndx(10);
        s.expression = c.in;
        int32_t h = OpenNdx(BuildNdx(s).bytes);
        char expr[256];
        EXPECT_EQ(0, NdxKeyExpression(h, expr));
        EXPECT_STREQ(c.out, expr);
        EXPECT_EQ(0, NdxClose(h));

        MdxContents m = OneTagMdx();
        m.tags[0].expression = c.in;
        int32_t tag = OpenMdxTag(BuildMdx(m).bytes);
        EXPECT_EQ(0, MdxKeyExpression(tag, expr));
        EXPECT_STREQ(c.out, expr);
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexOpen, TagsOpenByNameAndByNumber) {
    MdxContents contents;
    for (const char *name : {"FIRST", "SECOND", "THIRD"}) {
        contents.tags.push_back(Tag(name, 'C', 10));
        contents.tags.back().entries = CharEntries({name}, 10);
    }
    int32_t file = OpenMdx(BuildMdx(contents).bytes);
    int32_t t1 = -1, t2 = -1, t3 = -1, again = 5;
    EXPECT_EQ(0, MdxTagOpen(&t2, file, "second"));  // case does not matter
    EXPECT_EQ(65536 * 1 + file, t2);                // lowest free slot
    EXPECT_EQ(kErrTagInUse, MdxTagOpen(&again, file, "SECOND"));
    EXPECT_EQ(-1, again);
    EXPECT_EQ(kErrTagInUse, MdxTagOpenByNumber(&again, file, 2));
    EXPECT_EQ(0, MdxTagOpenByNumber(&t3, file, 3));
    EXPECT_EQ(65536 * 2 + file, t3);
    EXPECT_EQ(0, MdxTagOpen(&t1, file, "First"));
    EXPECT_EQ(65536 * 3 + file, t1);
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(0, MdxKeyFirst(t3, key, &rec));
    EXPECT_EQ("THIRD     ", KeyText(key, 10));
    EXPECT_EQ(0, MdxTagClose(t2));
    EXPECT_EQ(kErrTagHandle, MdxKeyFirst(t2, key, &rec));
    EXPECT_EQ(0, MdxTagOpen(&t2, file, "SECOND"));
    EXPECT_EQ(65536 * 1 + file, t2);  // the freed slot is taken again
    EXPECT_EQ(0, MdxKeyFirst(t2, key, &rec));
    EXPECT_EQ("SECOND    ", KeyText(key, 10));

    struct Case {
        const char *name;
        int32_t status;
    } names[] = {{"", kErrTagName}, {"ABCDEFGHIJK", kErrTagName}, {"FOURTH", kErrTagName}, {"FIRS", kErrTagName}};
    for (const Case &c : names) {
        int32_t t = 5;
        EXPECT_EQ(c.status, MdxTagOpen(&t, file, c.name)) << c.name;
        EXPECT_EQ(-1, t);
    }
    for (int32_t n : {0, 4, -1}) {
        int32_t t = 5;
        EXPECT_EQ(kErrTagName, MdxTagOpenByNumber(&t, file, n)) << n;
    }
    int32_t t = 5;
    EXPECT_EQ(kErrNullParameter, MdxTagOpen(nullptr, file, "FIRST"));
    EXPECT_EQ(kErrNullParameter, MdxTagOpen(&t, file, nullptr));
    EXPECT_EQ(kErrNullParameter, MdxTagOpenByNumber(nullptr, file, 1));
    EXPECT_EQ(kErrInvalidHandle, MdxTagOpen(&t, file + 1, "FIRST"));
    EXPECT_EQ(kErrInvalidHandle, MdxTagOpenByNumber(&t, t1, 1));  // a tag handle is no file handle
    EXPECT_EQ(0, MdxClose(file));
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(DbaseIndexOpen, TagNameInTheTableHasAtMostTenCharacters) {
    MdxContents contents;
    contents.tags.push_back(Tag("ABCDEFGHIJ", 'C', 10));
    contents.tags[0].entries = CharEntries({"A"}, 10);
    Bytes b = BuildMdx(contents).bytes;
    b[512 + 32 + 4 + 10] = 'K';  // no terminator within the 11 bytes
    int32_t file = OpenMdx(b), tag = -1;
    EXPECT_EQ(0, MdxTagOpen(&tag, file, "abcdefghij"));
    MdxTagInfoRecord info;
    EXPECT_EQ(0, MdxTagInfo(tag, &info));
    EXPECT_STREQ("ABCDEFGHIJ", info.tag_name);
}

TEST_F(DbaseIndexOpen, TagHandlesNameTheSlot) {
    int32_t ndx = OpenNdx(BuildNdx(Ndx(10)).bytes);
    int32_t file = OpenMdx(BuildMdx(OneTagMdx()).bytes, 0, "U.MDX");
    int32_t tag = -1;
    ASSERT_EQ(0, MdxTagOpen(&tag, file, "NAME"));
    char key[11];
    int32_t rec = 0;
    struct Case {
        int32_t handle, status;
    } cases[] = {
        {ndx, 0},                      // an NDX handle is its tag handle
        {65536 + ndx, kErrTagHandle},  // an NDX has slot 0 only
        {tag, 0},
        {file, kErrTagHandle},              // slot 0 of an MDX is the file
        {65536 * 2 + file, kErrTagHandle},  // above the tag count
        {65536 * 47 + file, kErrTagHandle},
        {65536 * 300 + file, kErrTagHandle},
        {-1, kErrInvalidHandle},
        {file + 10, kErrInvalidHandle},
        {65536 + 200, kErrInvalidHandle},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, MdxKeyFirst(c.handle, key, &rec)) << c.handle;
        EXPECT_EQ(c.status, EngineGetStatus());
    }
    EXPECT_EQ(kErrTagHandle, MdxTagClose(file));
    EXPECT_EQ(kErrInvalidHandle, MdxClose(tag));
    EXPECT_EQ(0, MdxTagClose(tag));
    EXPECT_EQ(kErrTagHandle, MdxTagClose(tag));
    EXPECT_EQ(0, MdxClose(file));
    EXPECT_EQ(kErrInvalidHandle, MdxClose(file));
    EXPECT_EQ(0, NdxClose(ndx));
}

TEST_F(DbaseIndexOpen, SetBuffers) {
    MdxContents contents = OneTagMdx({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    contents.tags[0].fill = 2;  // two levels of branches
    int32_t tag = OpenMdxTag(BuildMdx(contents).bytes);
    int32_t file = tag & 0xFFFF;
    int16_t n = 0;
    EXPECT_EQ(0, MdxSetBuffers(file, &n, 1));
    EXPECT_EQ(10, n);
    struct Case {
        int16_t count;
        int32_t mode, status;
        int16_t after;
    } cases[] = {
        {2, 0, kErrInvalidCommand, 10},
        {4, 2, kErrInvalidCommand, 10},
        {4, -1, kErrInvalidCommand, 10},
        {4, 0, 0, 4},
        {3, 0, 0, 3},
        {12, 0, 0, 12},
        {12, 0, 0, 12},
        {25, 0, 0, 25},
        {4, 0, 0, 4},
    };
    for (const Case &c : cases) {
        n = c.count;
        EXPECT_EQ(c.status, MdxSetBuffers(file, &n, c.mode)) << c.count << " " << c.mode;
        EXPECT_EQ(0, MdxSetBuffers(file, &n, 1));
        EXPECT_EQ(c.after, n);
        // The cache works at every size: a full walk both ways.
        char key[11];
        int32_t rec = 0;
        std::string walk;
        for (int32_t s = MdxKeyFirst(tag, key, &rec); s == 0; s = MdxKeyNext(tag, key, &rec)) walk += key[0];
        for (int32_t s = MdxKeyPrev(tag, key, &rec); s == 0; s = MdxKeyPrev(tag, key, &rec)) walk += key[0];
        EXPECT_EQ("ABCDEFGHIJIHGFEDCBA", walk) << c.count;
    }
    EXPECT_EQ(kErrNullParameter, MdxSetBuffers(file, nullptr, 1));
    EXPECT_EQ(kErrInvalidHandle, MdxSetBuffers(tag, &n, 1));
    int32_t ndx = OpenNdx(BuildNdx(Ndx(10)).bytes);
    n = 4;
    EXPECT_EQ(0, NdxSetBuffers(ndx, &n, 0));
    EXPECT_EQ(0, NdxSetBuffers(ndx, &n, 1));
    EXPECT_EQ(4, n);
}

namespace {

/* Counts the page-size reads that reach the file. */
int g_page_reads = 0;
DWORD g_counted_size = 0;
BOOL WINAPI CountingRead(HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
    if (count == g_counted_size) ++g_page_reads;
    return FileSyscallsDefault().read_file(h, buffer, count, got, ov);
}

}  // namespace

TEST_F(DbaseIndexOpen, PagesComeFromTheCacheWhileItHoldsThem) {
    CacheBudgetScope none(0);  // the buffers the family sets and no more
    // Two tags of 1024-byte pages: the second has 90 keys in 10 leaves below
    // one root, 11 pages that the 10 buffers cannot hold together.
    MdxContents contents;
    contents.tags.push_back(Tag("SMALL", 'C', 10));
    contents.tags[0].entries = CharEntries({"A", "B", "C", "D"}, 10);
    contents.tags[0].fill = 2;
    std::vector<std::string> texts;
    for (int i = 10; i < 100; ++i) texts.push_back(std::to_string(i));
    contents.tags.push_back(Tag("LARGE", 'C', 10));
    contents.tags[1].entries = CharEntries(texts, 10);
    contents.tags[1].fill = 9;
    int32_t file = OpenMdx(BuildMdx(contents).bytes);
    int32_t small = -1, large = -1;
    ASSERT_EQ(0, MdxTagOpen(&small, file, "SMALL"));
    ASSERT_EQ(0, MdxTagOpen(&large, file, "LARGE"));
    g_counted_size = 1024;
    g_file_syscalls.read_file = CountingRead;
    char key[11];
    int32_t rec = 0;
    auto walk = [&](int32_t tag) {
        int n = 0;
        for (int32_t s = MdxKeyFirst(tag, key, &rec); s == 0; s = MdxKeyNext(tag, key, &rec)) ++n;
        return n;
    };
    // Each walk ends by reading its last leaf from the file again (keys
    // another program appended to it change no header value).
    g_page_reads = 0;
    EXPECT_EQ(4, walk(small));
    EXPECT_EQ(3 + 1, g_page_reads);  // root and two leaves, each once
    g_page_reads = 0;
    EXPECT_EQ(4, walk(small));
    EXPECT_EQ(0 + 1, g_page_reads);
    g_page_reads = 0;
    EXPECT_EQ(90, walk(large));
    EXPECT_EQ(11 + 1, g_page_reads);
    // The small tag's pages were evicted by the large walk.
    g_page_reads = 0;
    EXPECT_EQ(4, walk(small));
    EXPECT_EQ(3 + 1, g_page_reads);
    // With 12 buffers the large tree stays cached; closing a tag drops its pages.
    int16_t n = 12;
    ASSERT_EQ(0, MdxSetBuffers(file, &n, 0));
    walk(large);
    g_page_reads = 0;
    EXPECT_EQ(90, walk(large));
    EXPECT_EQ(0 + 1, g_page_reads);
    ASSERT_EQ(0, MdxTagClose(large));
    ASSERT_EQ(0, MdxTagOpen(&large, file, "LARGE"));
    g_page_reads = 0;
    EXPECT_EQ(90, walk(large));
    EXPECT_EQ(11 + 1, g_page_reads);
}

TEST_F(DbaseIndexOpen, SharedFilesFollowChangesOfTheRoot) {
    MdxContents before = OneTagMdx({"A", "B"});
    MdxContents after = OneTagMdx({"A", "B", "C", "D", "E", "F", "G"});
    after.tags[0].fill = 2;
    DbaseIndexImage b1 = BuildMdx(before), b2 = BuildMdx(after);
    std::string path = Write("T.MDX", b1.bytes);
    int32_t file = -1, tag = -1;
    ASSERT_EQ(0, MdxOpen(&file, path.c_str(), 0x500));
    ASSERT_EQ(0, MdxTagOpen(&tag, file, "NAME"));
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(kWarnKeyNotFound, MdxKeySeek(tag, strcpy(key, "F"), &rec, 1));
    // Another program rewrites the index: the tree grows and gets a new root.
    ASSERT_NE(b1.root_pages[0], b2.root_pages[0]);
    WriteBytes(path, b2.bytes);
    EXPECT_EQ(0, MdxKeySeek(tag, strcpy(key, "F"), &rec, 1));
    EXPECT_EQ(6, rec);
    EXPECT_EQ(0, MdxClose(file));

    // The same for an NDX: its root and page count.
    NdxContents n1 = Ndx(10), n2 = Ndx(10);
    n2.entries = CharEntries({"A", "B", "C", "D", "E", "F", "G"}, 10);
    n2.fill = 2;
    std::string ndx_path = Write("T.NDX", BuildNdx(n1).bytes);
    int32_t ndx = -1;
    ASSERT_EQ(0, NdxOpen(&ndx, ndx_path.c_str(), 0x500));
    EXPECT_EQ(kWarnKeyNotFound, NdxKeySeek(ndx, strcpy(key, "F"), &rec, 1));
    WriteBytes(ndx_path, BuildNdx(n2).bytes);
    EXPECT_EQ(0, NdxKeySeek(ndx, strcpy(key, "F"), &rec, 1));
    EXPECT_EQ(6, rec);
    EXPECT_EQ(0, NdxClose(ndx));

    // On a shared file, a positioning re-reads the 48 header bytes and the tag's header,
    // and so does a step that leaves the cached leaf it stands on (two keys
    // a leaf here); a step inside it reads nothing. A file opened without
    // sharing is not re-read.
    for (uint32_t access : {0x500u, 0x100u}) {
        const bool shared = access == 0x500u;
        ASSERT_EQ(0, MdxOpen(&file, path.c_str(), access));
        ASSERT_EQ(0, MdxTagOpen(&tag, file, "NAME"));
        g_counted_size = 48;
        g_page_reads = 0;
        g_file_syscalls.read_file = CountingRead;
        EXPECT_EQ(0, MdxKeyFirst(tag, key, &rec));
        EXPECT_EQ(shared ? 1 : 0, g_page_reads) << access;
        EXPECT_EQ(0, MdxKeyNext(tag, key, &rec));
        EXPECT_EQ(shared ? 1 : 0, g_page_reads) << access;
        EXPECT_EQ(0, MdxKeyNext(tag, key, &rec));
        EXPECT_STREQ("C", std::string(key).substr(0, 1).c_str());
        EXPECT_EQ(shared ? 2 : 0, g_page_reads) << access;
        g_file_syscalls = FileSyscallsDefault();
        EXPECT_EQ(0, MdxClose(file));
    }
}

TEST_F(DbaseIndexOpen, TruncatedFilesFailWithReadFailure) {
    Bytes mdx = BuildMdx(OneTagMdx()).bytes;
    mdx.resize(40);
    int32_t h = 1;
    EXPECT_EQ(kErrFileRead, MdxOpen(&h, Write("T.MDX", mdx).c_str(), 0x500));
    EXPECT_EQ(-1, h);
    Bytes ndx = BuildNdx(Ndx(10)).bytes;
    ndx.resize(200);
    EXPECT_EQ(kErrFileRead, NdxOpen(&h, Write("T.NDX", ndx).c_str(), 0x500));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(0, EngineOpenCount());
}
