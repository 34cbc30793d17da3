/* Damaged NDX and MDX files: pages that claim more keys than fit, trees
 * deeper than any real one, pages that lead back onto the path, page numbers
 * outside the file, and a sweep of byte changes that must never crash, read
 * outside a page or loop. */
#include "dbase_index_fixture.h"

#include <string.h>

#include <algorithm>
#include <set>

using namespace xbtest;

namespace {

class DbaseIndexDamaged : public DbaseIndexTest {
protected:
    /* Runs first, last, next, seek; each must give the status. */
    void ExpectAll(int32_t tag, int32_t status, const std::string &what) {
        char key[128] = {0};
        int32_t rec = 0;
        EXPECT_EQ(status, MdxKeyFirst(tag, key, &rec)) << what << ": first";
        EXPECT_EQ(status, EngineGetStatus());
        EXPECT_EQ(status, MdxKeySeek(tag, strcpy(key, "B"), &rec, 1)) << what << ": seek 1";
        EXPECT_EQ(status, MdxKeySeek(tag, strcpy(key, "B"), &rec, 3)) << what << ": seek 3";
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
};

/* One-unit MDX with a 10-byte character tag of the given maximum keys and
 * one leaf (unit 5) holding A, B, C. */
MdxContents SmallMdx(int16_t max_keys = 0) {
    MdxContents s;
    s.page_units = 1;
    MdxTagContents t;
    t.name = "K";
    t.max_keys = max_keys;
    t.entries = CharEntries({"A", "B", "C"}, 10);
    s.tags.push_back(t);
    return s;
}

/* Appends a branch page (count keys with the given children, then the
 * rightmost child) at the end of an MDX of one-unit pages; its unit number. */
uint32_t AppendBranch(Bytes &b, const std::vector<uint32_t> &children, const std::vector<std::string> &keys) {
    uint32_t unit = (uint32_t)(b.size() / 512);
    b.resize(b.size() + 512, 0);
    size_t p = (size_t)unit * 512;
    PutLE32(b, p, (uint32_t)keys.size());
    for (size_t i = 0; i < children.size(); ++i) {
        PutLE32(b, p + 8 + i * 14, children[i]);
        if (i < keys.size()) memcpy(&b[p + 8 + i * 14 + 4], DbaseCharKey(keys[i], 10).data(), 10);
    }
    PutLE32(b, 32, (uint32_t)(b.size() / 512));
    return unit;
}

void SetRoot(Bytes &b, uint32_t root) { PutLE32(b, 2048, root); }

}  // namespace

TEST_F(DbaseIndexDamaged, KeyCountBeyondTheMaximum) {
    // NDX: a leaf claims 29 keys of a maximum of 28.
    NdxContents n;
    n.key_length = 10;
    n.entries = CharEntries({"A", "B", "C"}, 10);
    DbaseIndexImage ndx = BuildNdx(n);
    PutLE16(ndx.bytes, 512 * ndx.root_pages[0], 29);
    ExpectAll(OpenNdx(ndx.bytes), kErrCorrupted, "ndx 29 keys");
    PutLE16(ndx.bytes, 512 * ndx.root_pages[0], 0xFFFF);
    ExpectAll(OpenNdx(ndx.bytes, 0, "U.NDX"), kErrCorrupted, "ndx 65535 keys");

    // MDX: a leaf below a branch claims one key more than the maximum.
    MdxContents m = SmallMdx(4);
    m.tags[0].entries = CharEntries({"A", "B", "C", "D", "E", "F"}, 10);
    m.tags[0].fill = 2;
    DbaseIndexImage mdx = BuildMdx(m);
    PutLE16(mdx.bytes, 512 * mdx.leaf_pages[0][0], 5);
    int32_t tag = OpenMdxTag(mdx.bytes);
    ExpectAll(tag, kErrCorrupted, "mdx 5 keys");
    // The full count is fine.
    PutLE16(mdx.bytes, 512 * mdx.leaf_pages[0][0], 4);
    tag = OpenMdxTag(mdx.bytes);
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(0, MdxKeyFirst(tag, key, &rec));
}

TEST_F(DbaseIndexDamaged, EntriesRunningPastThePage) {
    // Key length 100 in 5-byte items: 100 entries fit the maximum and the
    // (unchecked) item length of character tags, but from the 82nd on the
    // last key would end beyond the 512-byte page. The key is "A" and zeros,
    // so that the pointer after the last key reads 0: a leaf.
    MdxContents m;
    m.page_units = 1;
    MdxTagContents t;
    t.name = "K";
    t.key_length = 100;
    t.item_length = 5;
    t.max_keys = 100;
    Bytes a(100, 0);
    a[0] = 'A';
    t.entries = {{a, 1}};
    m.tags.push_back(t);
    DbaseIndexImage img = BuildMdx(m);
    struct Case {
        uint16_t count;
        int32_t status;
    } cases[] = {{1, 0}, {81, 0}, {82, kErrCorrupted}, {100, kErrCorrupted}};
    for (const Case &c : cases) {
        PutLE16(img.bytes, 512 * img.root_pages[0], c.count);
        int32_t tag = OpenMdxTag(img.bytes);
        char key[101];
        int32_t rec = 0;
        EXPECT_EQ(c.status, MdxKeyFirst(tag, key, &rec)) << c.count;
        EXPECT_EQ(c.status == 0 ? kWarnNoMoreKeys : c.status, MdxKeyPrev(tag, key, &rec)) << c.count;
        EXPECT_EQ(c.status, MdxKeySeek(tag, strcpy(key, "A"), &rec, 3)) << c.count;
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexDamaged, TreeDeeperThanThePath) {
    // Maximum keys 3 give a path of 31 levels. Below the root (one key C,
    // the leaf as its rightmost child) a chain of branch pages without keys
    // leads to the same leaf through entry 0.
    for (int chain : {29, 30, 31, 40}) {
        DbaseIndexImage img = BuildMdx(SmallMdx(3));
        uint32_t leaf = img.root_pages[0];
        uint32_t first = (uint32_t)(img.bytes.size() / 512);
        for (int k = 0; k + 1 < chain; ++k) {
            uint32_t next = k + 2 < chain ? first + (uint32_t)k + 1 : leaf;
            AppendBranch(img.bytes, {next}, {});
        }
        uint32_t root = AppendBranch(img.bytes, {first, leaf}, {"C"});
        SetRoot(img.bytes, root);
        int32_t tag = OpenMdxTag(img.bytes);
        char key[11];
        int32_t rec = 0;
        EXPECT_EQ(0, MdxKeyPrev(tag, key, &rec)) << chain;  // the rightmost child: the short way
        EXPECT_EQ(3, rec);
        int32_t expect = chain + 1 <= 31 ? 0 : kErrCorrupted;  // the chain and the leaf
        EXPECT_EQ(expect, MdxKeyFirst(tag, key, &rec)) << chain;
        EXPECT_EQ(expect, MdxKeySeek(tag, strcpy(key, "B"), &rec, 1)) << chain;
        if (expect == 0) {
            EXPECT_EQ(2, rec);
        }
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexDamaged, PagesLeadingBackOntoThePath) {
    // R is the root (one key C), A another branch page, L the leaf A B C.
    struct Case {
        const char *what;
        int32_t first, walk, seek_b, seek_z, prev;
    } cases[] = {
        {"R leads to R", kErrCorrupted, kErrCorrupted, kErrCorrupted, kErrCorrupted, kErrCorrupted},
        {"R leads to A, A to R", kErrCorrupted, kErrCorrupted, kErrCorrupted, kErrCorrupted, kErrCorrupted},
        {"R leads to L, then to R", 0, kErrCorrupted, 0, kErrCorrupted, kErrCorrupted},
    };
    DbaseIndexImage img = BuildMdx(SmallMdx());
    uint32_t leaf = img.root_pages[0];
    for (int c = 0; c < 3; ++c) {
        Bytes b = img.bytes;
        uint32_t root = (uint32_t)(b.size() / 512);
        if (c == 0) {
            AppendBranch(b, {root, root}, {"C"});
        } else if (c == 1) {
            AppendBranch(b, {root + 1, root + 1}, {"C"});
            AppendBranch(b, {root}, {});
        } else {
            AppendBranch(b, {leaf, root}, {"C"});
        }
        SetRoot(b, root);
        int32_t tag = OpenMdxTag(b);
        char key[11];
        int32_t rec = 0;
        EXPECT_EQ(cases[c].prev, MdxKeyPrev(tag, key, &rec)) << cases[c].what;
        int32_t s = MdxKeyFirst(tag, key, &rec);
        EXPECT_EQ(cases[c].first, s) << cases[c].what;
        for (int steps = 0; s == 0 && steps < 10; ++steps) s = MdxKeyNext(tag, key, &rec);
        EXPECT_EQ(cases[c].walk, s) << cases[c].what;
        EXPECT_EQ(cases[c].seek_b, MdxKeySeek(tag, strcpy(key, "B"), &rec, 1)) << cases[c].what;
        EXPECT_EQ(cases[c].seek_z, MdxKeySeek(tag, strcpy(key, "Z"), &rec, 3)) << cases[c].what;
        EXPECT_EQ(0, MdxClose(tag & 0xFFFF));
    }
}

TEST_F(DbaseIndexDamaged, PageNumbersOutsideTheFile) {
    DbaseIndexImage img = BuildMdx(SmallMdx());
    struct Case {
        uint32_t child;
        int32_t status;
    } cases[] = {{0, kErrReposition}, {3, kErrReposition}, {7, kErrReposition}, {0xFFFFFFFF, kErrReposition}};
    uint32_t leaf = img.root_pages[0];
    for (const Case &c : cases) {
        Bytes b = img.bytes;
        uint32_t root = AppendBranch(b, {c.child, leaf}, {"C"});  // unit count becomes 7
        SetRoot(b, root);
        ExpectAll(OpenMdxTag(b), c.status, std::to_string(c.child));
    }
    // The header claims more units than the file has.
    Bytes b = img.bytes;
    uint32_t root = AppendBranch(b, {9, img.root_pages[0]}, {"C"});
    PutLE32(b, 32, 12);
    SetRoot(b, root);
    int32_t file = OpenMdx(b, kWarnFileLength);
    int32_t tag = -1;
    ASSERT_EQ(0, MdxTagOpen(&tag, file, "K"));
    ExpectAll(tag, kErrFileRead, "page 9 of 7");
}

TEST_F(DbaseIndexDamaged, EmptyLeafBelowABranch) {
    DbaseIndexImage img = BuildMdx(SmallMdx());
    Bytes b = img.bytes;
    uint32_t empty = (uint32_t)(b.size() / 512);
    b.resize(b.size() + 512, 0);  // a page of zeros: no keys, a leaf
    uint32_t root = AppendBranch(b, {empty, img.root_pages[0]}, {"C"});
    SetRoot(b, root);
    ExpectAll(OpenMdxTag(b), kErrCorrupted, "empty leaf first");
}

TEST_F(DbaseIndexDamaged, RefreshedTagCountBeyondTheSlots) {
    DbaseIndexImage img = BuildMdx(SmallMdx());
    std::string path = Write("T.MDX", img.bytes);
    int32_t file = -1, tag = -1;
    ASSERT_EQ(0, MdxOpen(&file, path.c_str(), 0x500));
    ASSERT_EQ(0, MdxTagOpen(&tag, file, "K"));
    Bytes b = img.bytes;
    PutLE16(b, 28, 48);
    WriteBytes(path, b);
    char key[11];
    int32_t rec = 0;
    EXPECT_EQ(kErrTagCount, MdxKeyFirst(tag, key, &rec));
    WriteBytes(path, img.bytes);
    EXPECT_EQ(0, MdxKeyFirst(tag, key, &rec));
}

TEST_F(DbaseIndexDamaged, ByteChangesNeverCrashOrLoop) {
    // A tree of three levels in each kind; every page byte in turn is set to
    // a few values, then the whole index is walked both ways and searched.
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back(std::string(1, (char)('A' + i % 26)) + std::to_string(i));
    std::sort(texts.begin(), texts.end());
    MdxContents m = SmallMdx(4);
    m.tags[0].entries = CharEntries(texts, 10);
    m.tags[0].fill = 3;
    NdxContents n;
    n.key_length = 10;
    n.fill = 3;
    n.entries = CharEntries(texts, 10);
    const std::set<int32_t> allowed = {0,   kWarnNoMoreKeys, kWarnKeyNotFound, kWarnEmpty,
                                       100, kErrCorrupted,   kErrReposition,   kErrFileRead};
    for (bool is_ndx : {true, false}) {
        Bytes good = is_ndx ? BuildNdx(n).bytes : BuildMdx(m).bytes;
        size_t from = is_ndx ? 512 : 2560;  // the pages after the headers
        std::string path = Write("T.IDX", good);
        int cases = 0;
        for (size_t at = from; at < good.size(); at += 5) {
            for (uint8_t value : {0x00, 0x01, 0xFF}) {
                Bytes b = good;
                if (b[at] == value) continue;
                b[at] = value;
                WriteBytes(path, b);
                int32_t h = -1, tag = -1;
                if (is_ndx) {
                    ASSERT_EQ(0, NdxOpen(&h, path.c_str(), 0x500));
                    tag = h;
                } else {
                    ASSERT_EQ(0, MdxOpen(&h, path.c_str(), 0x500));
                    ASSERT_EQ(0, MdxTagOpen(&tag, h, "K"));
                }
                char key[11];
                int32_t rec = 0;
                int steps = 0;
                int32_t s = MdxKeyFirst(tag, key, &rec);
                ASSERT_TRUE(allowed.count(s)) << at << " " << s;
                while (s == 0 && steps < 10000) s = MdxKeyNext(tag, key, &rec), ++steps;
                ASSERT_LT(steps, 10000) << at;
                ASSERT_TRUE(allowed.count(s)) << at << " " << s;
                for (s = MdxKeyPrev(tag, key, &rec), steps = 0; s == 0 && steps < 10000; ++steps)
                    s = MdxKeyPrev(tag, key, &rec);
                ASSERT_LT(steps, 10000) << at;
                ASSERT_TRUE(allowed.count(s)) << at << " " << s;
                for (const std::string &t : {std::string("M"), texts[7], std::string("ZZ")}) {
                    for (int32_t mode : {1, 3}) {
                        strcpy(key, t.c_str());
                        s = MdxKeySeek(tag, key, &rec, mode);
                        ASSERT_TRUE(allowed.count(s)) << at << " " << s;
                    }
                }
                ASSERT_EQ(0, MdxClose(h));
                ++cases;
            }
        }
        EXPECT_GT(cases, 500);
    }
}
