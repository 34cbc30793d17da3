/* What a search remembers of a page (whether its keys are in order, which
 * lets a search halve its range) holds only for the page as it was read:
 * another program that rewrites the page, or appends keys to it, makes it
 * another page, and every search after the change answers as a fresh open
 * of the new file answers. Each index holds one leaf of keys in the order
 * given, written by the project's writers. */
#include "engine.h"
#include "index_kinds.h"
#include "support.h"

#include <string.h>

#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

/* Keys of one letter each, padded, records numbered from 1 in the order
 * given. */
KeyList Letters(const std::string &letters) {
    KeyList out;
    uint32_t record = 0;
    for (char ch : letters) out.push_back({std::string(1, ch) + std::string(kKeyLength - 1, ' '), ++record});
    return out;
}

/* One leaf of the keys as given; `marked`: a header that shows a rewrite
 * (another NTX version counter, one page more in the others). */
Bytes Write(const IndexKind &k, const KeyList &keys, bool marked) {
    IndexLayout l = PagesOf(20, kKeyLength);
    l.fox_per_inner = 0;
    l.ntx_version = marked ? 2 : 1;
    l.grown = marked && strcmp(k.name, "NTX") != 0;
    return k.write(keys, l).bytes;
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
Answer Seek(const IndexKind &k, int32_t h, const std::string &text) {
    char key[kKeyLength + 1] = {};
    memset(key, ' ', kKeyLength);
    memcpy(key, text.data(), text.size() < (size_t)kKeyLength ? text.size() : (size_t)kKeyLength);
    int32_t record = 0;
    const int32_t status = k.seek(h, key, &record, 1);
    EngineSetStatus(0);
    return {status, std::string(key, kKeyLength), record};
}

/* Each probe searched on the handle, against a fresh open of the file. */
void ExpectFreshAnswers(const IndexKind &k, int32_t h, const std::string &path,
                        const std::vector<std::string> &probes, const std::string &what) {
    int32_t fresh_file = -1;
    const int32_t fresh = k.open(path, &fresh_file);
    for (const std::string &p : probes) {
        const Answer expected = Seek(k, fresh, p);
        EXPECT_EQ(expected, Seek(k, h, p)) << what << ", search for '" << p << "'";
    }
    EXPECT_EQ(0, k.close(fresh_file)) << what;
}

class PageMemory : public IndexKindsTest {};

}  // namespace

TEST_F(PageMemory, APageRewrittenOutOfOrderIsSearchedAsAFreshOpenSearchesIt) {
    // The leaf A ... J, searched twice (its keys found in order), becomes
    // A, B, C, Z, D, ..., I; the header shows the rewrite.
    const std::vector<std::string> probes = {"Z", "D", "I", "C", "Z"};
    for (const IndexKind &k : IndexKinds()) {
        const std::string path = dir_.File(k.file);
        WriteBytes(path, Write(k, Letters("ABCDEFGHIJ"), false));
        int32_t file = -1;
        const int32_t h = k.open(path, &file);
        for (const char *p : {"C", "E", "G"}) ASSERT_EQ(0, Seek(k, h, p).status) << k.name;
        WriteBytes(path, Write(k, Letters("ABCZDEFGHI"), true));
        ExpectFreshAnswers(k, h, path, probes, k.name);
        EXPECT_EQ(0, k.close(file)) << k.name;
    }
}

TEST_F(PageMemory, KeysAppendedToTheLeafAWalkEndsOnAreSearchedAsAFreshOpenSearchesThem) {
    // The leaf C ... J, searched twice and walked to its last key; another
    // program appends eight keys A to it (no header value changes), which
    // the walk's next step reads.
    const std::vector<std::string> probes = {"D", "A", "J", "C", "B"};
    for (const IndexKind &k : IndexKinds()) {
        const std::string path = dir_.File(k.file);
        WriteBytes(path, Write(k, Letters("CDEFGHIJ"), false));
        int32_t file = -1;
        const int32_t h = k.open(path, &file);
        for (const char *p : {"D", "F", "H"}) ASSERT_EQ(0, Seek(k, h, p).status) << k.name;
        char key[kKeyLength + 1];
        int32_t record = 0;
        ASSERT_EQ(0, k.first(h, key, &record)) << k.name;
        for (int i = 1; i < 8; ++i) ASSERT_EQ(0, k.next(h, key, &record)) << k.name;
        WriteBytes(path, Write(k, Letters("CDEFGHIJAAAAAAAA"), false));
        ASSERT_EQ(0, k.next(h, key, &record)) << k.name;
        EXPECT_EQ(9, record) << k.name;
        ExpectFreshAnswers(k, h, path, probes, k.name);
        EXPECT_EQ(0, k.close(file)) << k.name;
    }
}
