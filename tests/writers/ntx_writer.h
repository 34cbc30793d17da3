/* A writer of NTX index files for tests: a header and pages laid out as the
 * reader expects them, either page by page (for crafted trees and damaged
 * files) or as a balanced tree built from a list of keys in file order. */
#ifndef XB_TEST_NTX_WRITER_H
#define XB_TEST_NTX_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

namespace xbtest {

struct NtxHeaderFields {
    int key_size = 10;
    int decimals = 0;
    std::string expression = "NAME";
    bool unique = false;
    bool descending = false;
    uint8_t key_form = 0;
    int max_keys = 0;  // the header's items per page (half of them its half page); 0: NtxMaxKeys
};

struct NtxKey {
    std::string key;  // padded with blanks to the key size
    uint32_t record;
};

/* One entry of a page; child is a page number (file offset / 1024), 0 for
 * none. */
struct NtxEntryLayout {
    uint32_t child;
    uint32_t record;
    std::string key;
};

struct NtxPageLayout {
    std::vector<NtxEntryLayout> entries;
    uint32_t right_child = 0;  // the child after the last key
};

/* The largest number of keys a page of this key size holds. */
int NtxMaxKeys(int key_size);

/* A file of the header page and pages[i] as page number i + 1; the root is
 * page number root. */
Bytes NtxWritePages(const NtxHeaderFields &header, const std::vector<NtxPageLayout> &pages, uint32_t root);

/* A balanced tree holding keys in the order given (the caller sorts them,
 * descending for a descending index), at most per_page keys in each page
 * (0: the largest number the page holds). Keys of branch pages are real
 * keys, as the format has them. An empty list gives an empty root. */
Bytes NtxWriteKeys(const NtxHeaderFields &header, const std::vector<NtxKey> &keys, int per_page = 0);

/* The depth of the tree NtxWriteKeys builds for that many keys. */
int NtxTreeLevels(size_t key_count, int per_page);

/* The key text of a number in an NTX of that key size without decimals. */
std::string NtxNumberKey(double value, int size);

}  // namespace xbtest

#endif
