/* Writer of dBASE index files for the tests: NDX files and MDX files with
 * several tags, built as B-trees of any depth from a list of keys and record
 * numbers in index order. Key helpers give the byte forms of character,
 * floating-point, packed decimal and integer keys. */
#ifndef XB_TEST_MDX_WRITER_H
#define XB_TEST_MDX_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

namespace xbtest {

typedef std::vector<uint8_t> Bytes;

struct DbaseIndexEntry {
    Bytes key;        // key-length bytes
    uint32_t record;  // record number
};

/* Key byte forms. */
Bytes DbaseCharKey(const std::string &text, size_t length);  // blank-padded
Bytes DbaseDoubleKey(double value);                          // 8 bytes, little-endian
Bytes DbaseFloatKey(float value);                            // 4 bytes, little-endian
Bytes DbasePackedKey(double value);                          // 12-byte packed decimal
Bytes DbaseIntKey(int64_t value, size_t width);              // little-endian, 2 or 4 bytes

/* Little-endian patching of written bytes (for damaged files). */

struct NdxContents {
    uint16_t key_length = 10;
    uint16_t key_type = 0;    // 0 character, anything else numeric
    uint8_t item_length = 0;  // 0: key length + 8
    int16_t max_keys = 0;     // 0: as many as fit in 504 bytes
    int fill = 0;             // keys written per page; 0: maximum keys
    bool unique = false;
    std::string expression = "NAME";
    std::vector<DbaseIndexEntry> entries;  // in index order
};

/* The file, and where its pages went. */
struct DbaseIndexImage {
    Bytes bytes;
    std::vector<uint32_t> header_pages;             // per tag (NDX: 0)
    std::vector<uint32_t> root_pages;               // per tag
    std::vector<std::vector<uint32_t>> leaf_pages;  // per tag, in index order
    uint32_t page_bytes = 512;
};

DbaseIndexImage BuildNdx(const NdxContents &contents);

struct MdxTagContents {
    std::string name = "TAG";
    uint8_t type = 'C';  // 'C', 'D', 'N', 'F', 'L' or 1 .. 6
    uint16_t key_length = 10;
    uint8_t item_length = 0;  // 0: key length + 4
    int16_t max_keys = 0;     // 0: as many as fit in the page less 12 bytes
    int fill = 0;             // keys written per page; 0: maximum keys
    uint8_t switches = 0x10;  // 0x08 descending, 0x40 unique
    std::string expression = "NAME";
    std::vector<DbaseIndexEntry> entries;  // in index order (highest first when descending)
};

struct MdxContents {
    int16_t page_units = 2;
    uint8_t year = 124, month = 7, day = 28;  // year - 1900
    std::vector<MdxTagContents> tags;
};

DbaseIndexImage BuildMdx(const MdxContents &contents);

}  // namespace xbtest

#endif
