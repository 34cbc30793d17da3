/* Test-side writer of FoxPro index files: standard and compact IDX files and
 * compound CDX files with a tag directory, built from lists of keys and
 * record numbers. The layout of every page written is reported so that tests
 * can damage chosen bytes afterwards. */
#ifndef XB_TEST_CDX_WRITER_H
#define XB_TEST_CDX_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

namespace xbtest {

struct CdxKey {
    std::string key;  // padded with the tag's pad byte to the key length
    uint32_t record;
};

struct CdxWriterTag {
    std::string name;        // CDX tags only
    std::string expression;  // stored as given
    int key_length = 10;
    char pad = ' ';  // trailing bytes left off in compact leaves
    bool descending = false;
    bool unique = false;
    uint8_t extra_options = 0;     // e.g. 0x08 for a filtered tag
    std::vector<CdxKey> keys;      // sorted by the writer (stable, by key bytes)
    bool in_given_order = false;   // keys stored as given: a writer that sorts by its own collation
    int keys_per_leaf = 0;         // 0: as many as fit
    int keys_per_inner = 0;        // 0: as many as fit
    bool standard_layout = false;  // CDX tags only: the tag's header and pages in the standard layout
};

struct CdxTreeLayout {
    uint32_t header = 0;
    uint32_t root = 0;
    std::vector<uint32_t> leaves;  // in key order
    std::vector<uint32_t> inner;   // every inner node, level by level from the bottom
};

struct CdxImage {
    std::vector<uint8_t> bytes;
    // IDX: one tree. CDX: the directory first, then the tags in the order given.
    std::vector<CdxTreeLayout> trees;
};

CdxImage WriteStandardIdx(const CdxWriterTag &tag);
CdxImage WriteCompactIdx(const CdxWriterTag &tag);
/* dir_keys_per_leaf > 0 splits the tag directory over several leaves. */
CdxImage WriteCdx(const std::vector<CdxWriterTag> &tags, int dir_keys_per_leaf = 0);

/* The keys of a tag in file order, padded, as the writer stores them. */
std::vector<CdxKey> CdxSortedKeys(const CdxWriterTag &tag);

/* The 8-byte key of a number (or a date's Julian Day Number) in a FoxPro index. */
std::string FoxNumberKey(double value);

/* Little-endian and big-endian patches for damaging a written image. */

}  // namespace xbtest

#endif
