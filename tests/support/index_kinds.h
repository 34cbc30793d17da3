/* The index kinds as the engine's index tests drive them: NDX, MDX, NTX,
 * the standard and the compact IDX and a CDX tag, each written by the
 * project's writers from text keys in the order the file is to hold them,
 * opened for searches by text (FoxPro tags typed 'C'), and its key
 * operations. One table for every test that runs the same steps over each
 * kind. */
#ifndef XB_TEST_INDEX_KINDS_H
#define XB_TEST_INDEX_KINDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "support.h"

namespace xbtest {

/* Keys (padded to the key length) and their record numbers, in the order
 * the file holds them. */
typedef std::vector<std::pair<std::string, uint32_t>> KeyList;

/* How an index is written. */
struct IndexLayout {
    int key_length = 6;
    int dbase_fill = 4;       // NDX and MDX: keys a page holds
    int ntx_per_page = 4;     // NTX: keys a page holds
    int fox_per_leaf = 4;     // FoxPro: keys a leaf holds
    int fox_per_inner = 3;    // and an inner node
    bool descending = false;  // the header's order (the keys still come in file order)
    // One unused page more at the end, counted where the header counts
    // pages (NDX, MDX) or holds the end of file (the standard IDX), or the
    // file only longer (NTX, the compact IDX and the CDX).
    bool grown = false;
    uint16_t ntx_version = 1;  // the NTX header's version counter
    // The key expression, and the tag's name in an MDX or a CDX; empty: the
    // writers' own (tags named K).
    std::string expression;
};

/* Every page holds n keys (and a FoxPro inner node three). */
inline IndexLayout PagesOf(int n, int key_length = 6) {
    IndexLayout l;
    l.key_length = key_length;
    l.dbase_fill = l.ntx_per_page = l.fox_per_leaf = n;
    return l;
}

/* A written index, and where the key count of its last leaf lies: for the
 * dBASE layouts (whose leaves end where an entry's pointer is 0) with the
 * size of an entry there. */
struct WrittenIndex {
    Bytes bytes;
    size_t last_leaf_count = 0;
    size_t entry_size = 0;
};

typedef int32_t (*KeyStep)(int32_t handle, char *key, int32_t *record);

struct IndexKind {
    const char *name;                 // "NDX", "MDX", "NTX", "standard IDX", "compact IDX", "CDX"
    const char *file;                 // t.ndx, t.mdx, t.ntx, t.idx, t.cdx
    bool keeps_descending;            // a descending order (neither the NDX nor the standard IDX)
    bool reads_descending_backwards;  // FoxPro: descending tags kept ascending, read from the last key
    int32_t min_buffers;              // the fewest page buffers the family allows
    WrittenIndex (*write)(const KeyList &keys, const IndexLayout &layout);
    int32_t (*open)(const std::string &path, int32_t *file);  // gives the handle searches go through
    int32_t (*buffers)(int32_t file, int32_t count);
    KeyStep first, next, prev;
    int32_t (*seek)(int32_t handle, char *key, int32_t *record, int32_t mode);
    int32_t (*find)(int32_t handle, char *key, int32_t *record, const char *to);
    int32_t (*close)(int32_t file);
    int (*depth)(int32_t handle);  // levels of the tree: the path's at the first key
};

const std::vector<IndexKind> &IndexKinds();

/* The fixture of the tests over the index kinds: the engine started for
 * each test, and a scratch directory for its files. */
class IndexKindsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    ScratchDir dir_;
};

/* Every key from the start (first, or a previous step from no position) to
 * the end, and the status that ended the walk. */
KeyList WalkAll(const IndexKind &kind, int32_t handle, int key_length, bool backward, int32_t *end);

}  // namespace xbtest

#endif
