/* What a search remembers of a page (whether its keys are in order, which
 * lets a search halve its range) holds only for the page as it was read:
 * another program that rewrites the page, or appends keys to it, makes it
 * another page, and every search after the change answers as a fresh open
 * of the new file answers. Each index holds one leaf of keys in the order
 * given, written by the project's writers. */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

typedef std::vector<std::pair<std::string, uint32_t>> KeyList;

/* Keys of one letter each, padded, records numbered from 1 in the order
 * given. */
KeyList Letters(const std::string &letters) {
    KeyList out;
    uint32_t record = 0;
    for (char ch : letters) out.push_back({std::string(1, ch) + std::string(kKeyLength - 1, ' '), ++record});
    return out;
}

struct Kind {
    const char *name;
    const char *file;
    // One leaf of the keys as given; `marked`: a header that shows a
    // rewrite (another version counter, one page more).
    std::function<Bytes(const KeyList &, bool marked)> write;
    std::function<int32_t(const std::string &, int32_t *file)> open;  // the search handle
    std::function<int32_t(int32_t, char *, int32_t *)> first, next;
    std::function<int32_t(int32_t, char *, int32_t *, int32_t)> seek;
    std::function<int32_t(int32_t)> close;
};

std::vector<DbaseIndexEntry> Dbase(const KeyList &keys) {
    std::vector<DbaseIndexEntry> out;
    for (const auto &k : keys) out.push_back({DbaseCharKey(k.first, kKeyLength), k.second});
    return out;
}

CdxWriterTag Fox(const KeyList &keys) {
    CdxWriterTag t;
    t.name = "K";
    t.expression = "k";
    t.key_length = kKeyLength;
    t.in_given_order = true;
    t.keys_per_leaf = 20;
    for (const auto &k : keys) t.keys.push_back({k.first, k.second});
    return t;
}

std::vector<Kind> Kinds() {
    return {
        {"NTX", "t.ntx",
         [](const KeyList &keys, bool marked) {
             NtxHeaderFields h;
             h.key_size = kKeyLength;
             std::vector<NtxKey> list;
             for (const auto &k : keys) list.push_back({k.first, k.second});
             Bytes b = NtxWriteKeys(h, list, 20);
             if (marked) PutLE16(b, 2, 2);
             return b;
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, NtxOpen(f, p.c_str(), 1280));
             return *f;
         },
         NtxKeyFirst, NtxKeyNext, NtxKeySeek, NtxClose},
        {"NDX", "t.ndx",
         [](const KeyList &keys, bool marked) {
             NdxContents c;
             c.key_length = kKeyLength;
             c.fill = 20;
             c.entries = Dbase(keys);
             Bytes b = BuildNdx(c).bytes;
             if (marked) {
                 b.resize(b.size() + 512, 0);
                 PutLE32(b, 4, (uint32_t)(b.size() / 512));
             }
             return b;
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, NdxOpen(f, p.c_str(), 1280));
             return *f;
         },
         MdxKeyFirst, MdxKeyNext, MdxKeySeek, MdxClose},
        {"MDX", "t.mdx",
         [](const KeyList &keys, bool marked) {
             MdxContents c;
             c.page_units = 1;
             MdxTagContents t;
             t.name = "K";
             t.key_length = kKeyLength;
             t.fill = 20;
             t.entries = Dbase(keys);
             c.tags.push_back(t);
             Bytes b = BuildMdx(c).bytes;
             if (marked) {
                 b.resize(b.size() + 512, 0);
                 PutLE32(b, 32, (uint32_t)(b.size() / 512));
             }
             return b;
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, MdxOpen(f, p.c_str(), 1280));
             int32_t tag = -1;
             EXPECT_EQ(0, MdxTagOpen(&tag, *f, "K"));
             return tag;
         },
         MdxKeyFirst, MdxKeyNext, MdxKeySeek, MdxClose},
        {"CDX", "t.cdx",
         [](const KeyList &keys, bool marked) {
             Bytes b = WriteCdx({Fox(keys)}).bytes;
             if (marked) b.resize(b.size() + 512, 0);
             return b;
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, CdxOpen(f, p.c_str(), 1280));
             int32_t tag = -1;
             EXPECT_EQ(0, CdxTagOpen(&tag, *f, "K"));
             EXPECT_EQ(0, CdxSetKeyType(tag, 'C'));
             return tag;
         },
         CdxKeyFirst, CdxKeyNext, CdxKeySeek, CdxClose},
        {"IDX", "t.idx",
         [](const KeyList &keys, bool marked) {
             Bytes b = WriteCompactIdx(Fox(keys)).bytes;
             if (marked) b.resize(b.size() + 512, 0);
             return b;
         },
         [](const std::string &p, int32_t *f) {
             EXPECT_EQ(0, IdxOpen(f, p.c_str(), 1280));
             EXPECT_EQ(0, IdxSetKeyType(*f, 'C'));
             return *f;
         },
         IdxKeyFirst, IdxKeyNext, IdxKeySeek, IdxClose},
    };
}

/* A search's answer: the status, the key and record it stands on. */
struct Answer {
    int32_t status;
    std::string key;
    int32_t record;
    bool operator==(const Answer &o) const { return status == o.status && key == o.key && record == o.record; }
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return os << a.status << " '" << a.key << "' record " << a.record;
}

/* A search for the whole key (the text padded with blanks), which may
 * halve its range inside a page known to be in order. */
Answer Seek(const Kind &k, int32_t h, const std::string &text) {
    char key[kKeyLength + 1] = {};
    memset(key, ' ', kKeyLength);
    memcpy(key, text.data(), text.size() < (size_t)kKeyLength ? text.size() : (size_t)kKeyLength);
    int32_t record = 0;
    const int32_t status = k.seek(h, key, &record, 1);
    EngineSetStatus(0);
    return {status, std::string(key, kKeyLength), record};
}

/* Each probe searched on the handle, against a fresh open of the file. */
void ExpectFreshAnswers(const Kind &k, int32_t h, const std::string &path, const std::vector<std::string> &probes,
                        const std::string &what) {
    int32_t fresh_file = -1;
    const int32_t fresh = k.open(path, &fresh_file);
    for (const std::string &p : probes) {
        const Answer expected = Seek(k, fresh, p);
        EXPECT_EQ(expected, Seek(k, h, p)) << what << ", search for '" << p << "'";
    }
    EXPECT_EQ(0, k.close(fresh_file)) << what;
}

class PageMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(PageMemory, APageRewrittenOutOfOrderIsSearchedAsAFreshOpenSearchesIt) {
    // The leaf A ... J, searched twice (its keys found in order), becomes
    // A, B, C, Z, D, ..., I; the header shows the rewrite.
    const std::vector<std::string> probes = {"Z", "D", "I", "C", "Z"};
    for (const Kind &k : Kinds()) {
        const std::string path = dir_.File(k.file);
        WriteBytes(path, k.write(Letters("ABCDEFGHIJ"), false));
        int32_t file = -1;
        const int32_t h = k.open(path, &file);
        for (const char *p : {"C", "E", "G"}) ASSERT_EQ(0, Seek(k, h, p).status) << k.name;
        WriteBytes(path, k.write(Letters("ABCZDEFGHI"), true));
        ExpectFreshAnswers(k, h, path, probes, k.name);
        EXPECT_EQ(0, k.close(file)) << k.name;
    }
}

TEST_F(PageMemory, KeysAppendedToTheLeafAWalkEndsOnAreSearchedAsAFreshOpenSearchesThem) {
    // The leaf C ... J, searched twice and walked to its last key; another
    // program appends eight keys A to it (no header value changes), which
    // the walk's next step reads.
    const std::vector<std::string> probes = {"D", "A", "J", "C", "B"};
    for (const Kind &k : Kinds()) {
        const std::string path = dir_.File(k.file);
        WriteBytes(path, k.write(Letters("CDEFGHIJ"), false));
        int32_t file = -1;
        const int32_t h = k.open(path, &file);
        for (const char *p : {"D", "F", "H"}) ASSERT_EQ(0, Seek(k, h, p).status) << k.name;
        char key[kKeyLength + 1];
        int32_t record = 0;
        ASSERT_EQ(0, k.first(h, key, &record)) << k.name;
        for (int i = 1; i < 8; ++i) ASSERT_EQ(0, k.next(h, key, &record)) << k.name;
        WriteBytes(path, k.write(Letters("CDEFGHIJAAAAAAAA"), false));
        ASSERT_EQ(0, k.next(h, key, &record)) << k.name;
        EXPECT_EQ(9, record) << k.name;
        ExpectFreshAnswers(k, h, path, probes, k.name);
        EXPECT_EQ(0, k.close(file)) << k.name;
    }
}
