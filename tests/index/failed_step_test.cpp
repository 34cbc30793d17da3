/* A step that fails leaves no cursor that looks usable: every later step
 * fails again, in either direction, until a first key or a search places
 * the cursor afresh. The FoxPro layouts, whose inner nodes hold one child
 * per entry, are written as two-level trees whose last leaf cannot be
 * read (a leaf without keys), with the bytes after the root's last entry
 * naming the first leaf, as the room after a node's entries may hold
 * anything. */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "index_kinds.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

const int kKeyLength = 6;

struct Layout {
    const char *name;
    const char *file;
    std::function<CdxImage(const CdxWriterTag &)> write;
    int inner_item;  // bytes of an inner entry
    int child_at;    // of the child offset in an inner entry
    size_t tree;     // the image's tree of the tag
    bool tags;       // a CDX: the tag is opened by name
};

std::vector<Layout> Layouts() {
    return {
        {"compact IDX", "t.idx", WriteCompactIdx, kKeyLength + 8, kKeyLength + 4, 0, false},
        {"standard IDX", "t.idx", WriteStandardIdx, kKeyLength + 4, kKeyLength, 0, false},
        {"CDX", "t.cdx", [](const CdxWriterTag &t) { return WriteCdx({t}); }, kKeyLength + 8, kKeyLength + 4, 1,
         true},
    };
}

class FailedStep : public IndexKindsTest {};

}  // namespace

TEST_F(FailedStep, EveryStepAfterAFailureFailsUntilTheCursorIsPlacedAfresh) {
    CdxWriterTag tag;
    tag.name = "K";
    tag.expression = "K";
    tag.key_length = kKeyLength;
    tag.keys_per_leaf = 3;
    tag.keys_per_inner = 3;
    for (const char *k : {"A", "B", "C", "D", "E", "F", "G", "H", "I"})
        tag.keys.push_back({k, (uint32_t)(k[0] - '@')});
    for (const Layout &l : Layouts()) {
        CdxImage image = l.write(tag);
        const CdxTreeLayout &tree = image.trees[l.tree];
        ASSERT_EQ(3u, tree.leaves.size()) << l.name;
        PutLE16(image.bytes, tree.leaves.back() + kCdxNodeKeyCount, 0);
        PutBE32(image.bytes, tree.root + kCdxNodeEntries + 3 * l.inner_item + l.child_at, tree.leaves.front());
        const std::string path = dir_.File(l.file);
        WriteBytes(path, image.bytes);
        int32_t file = -1, h = -1;
        ASSERT_EQ(0, CdxOpen(&file, path.c_str(), 1280)) << l.name;
        if (l.tags) {
            ASSERT_EQ(0, CdxTagOpen(&h, file, "K")) << l.name;
        } else {
            h = file;
        }
        char key[kKeyLength + 1];
        int32_t record = 0;
        ASSERT_EQ(0, CdxKeyFirst(h, key, &record)) << l.name;
        for (int i = 1; i < 6; ++i) ASSERT_EQ(0, CdxKeyNext(h, key, &record)) << l.name;
        EXPECT_EQ(kErrCorrupted, CdxKeyNext(h, key, &record)) << l.name;
        // Back, on, on and back again: no key comes from the half-changed path.
        int step = 0;
        for (auto move : {CdxKeyPrev, CdxKeyNext, CdxKeyNext, CdxKeyPrev}) {
            record = 0;
            EXPECT_EQ(kErrCorrupted, move(h, key, &record)) << l.name << ", step " << step << " after the failure";
            ++step;
        }
        EngineSetStatus(0);
        // A first key places the cursor afresh.
        ASSERT_EQ(0, CdxKeyFirst(h, key, &record)) << l.name;
        EXPECT_EQ(1, record) << l.name;
        ASSERT_EQ(0, CdxKeyNext(h, key, &record)) << l.name;
        EXPECT_EQ(2, record) << l.name;
        EXPECT_EQ(0, CdxClose(file)) << l.name;
    }
}
