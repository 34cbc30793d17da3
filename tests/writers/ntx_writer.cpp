/* Writes NTX index files for tests: the 1024-byte header page, then pages of
 * entries reached through each page's table of entry offsets. */
#include "ntx_writer.h"

#include <stdio.h>
#include <string.h>

namespace xbtest {

namespace {

const size_t kPage = 1024;

std::string Padded(const std::string &key, int size) {
    std::string k = key.substr(0, (size_t)size);
    k.resize((size_t)size, ' ');
    return k;
}

/* Lays out keys[first, first + count) as a subtree of the given height,
 * appending its pages; returns the page number of its top page. */
uint32_t Build(std::vector<NtxPageLayout> &pages, const std::vector<NtxKey> &keys, size_t first, size_t count,
               int height, int per_page) {
    size_t index = pages.size();
    pages.push_back(NtxPageLayout());
    if (height == 1) {
        for (size_t i = 0; i < count; ++i)
            pages[index].entries.push_back({0, keys[first + i].record, keys[first + i].key});
        return (uint32_t)index + 1;
    }
    size_t below = 1;  // keys a subtree of height - 1 can hold, plus one
    for (int h = 1; h < height; ++h) below *= (size_t)per_page + 1;
    size_t children = (count + 1 + below - 1) / below;
    if (children < 2) children = 2;
    size_t in_children = count - (children - 1);
    size_t at = first;
    for (size_t c = 0; c < children; ++c) {
        size_t share = in_children / children + (c < in_children % children ? 1 : 0);
        uint32_t child = Build(pages, keys, at, share, height - 1, per_page);
        at += share;
        if (c + 1 < children) {
            pages[index].entries.push_back({child, keys[at].record, keys[at].key});
            ++at;
        } else {
            pages[index].right_child = child;
        }
    }
    return (uint32_t)index + 1;
}

}  // namespace

int NtxMaxKeys(int key_size) { return ((int)(kPage - 4) / (key_size + 8 + 2) - 1) & ~1; }

int NtxTreeLevels(size_t key_count, int per_page) {
    int height = 1;
    size_t holds = (size_t)per_page;
    while (holds < key_count) {
        holds = (holds + 1) * ((size_t)per_page + 1) - 1;
        ++height;
    }
    return height;
}

Bytes NtxWritePages(const NtxHeaderFields &header, const std::vector<NtxPageLayout> &pages, uint32_t root) {
    const int key_size = header.key_size;
    const int item = key_size + 8;
    const int max_keys = header.max_keys > 0 ? header.max_keys : NtxMaxKeys(key_size);
    Bytes b(kPage * (pages.size() + 1), 0);
    PutLE16(b, 0, 6);
    PutLE16(b, 2, 1);
    PutLE32(b, 4, root * (uint32_t)kPage);
    PutLE32(b, 8, (uint32_t)b.size());
    PutLE16(b, 12, (uint16_t)item);
    PutLE16(b, 14, (uint16_t)key_size);
    PutLE16(b, 16, (uint16_t)header.decimals);
    PutLE16(b, 18, (uint16_t)max_keys);
    PutLE16(b, 20, (uint16_t)max_keys / 2);
    memcpy(&b[22], header.expression.data(), header.expression.size() < 255 ? header.expression.size() : 255);
    PutLE16(b, 278, header.unique ? 1 : 0);
    PutLE16(b, 280, header.descending ? 1 : 0);
    b[282] = header.key_form;
    for (size_t p = 0; p < pages.size(); ++p) {
        size_t base = kPage * (p + 1);
        const NtxPageLayout &page = pages[p];
        PutLE16(b, base, (uint16_t)page.entries.size());
        // Every slot of the offset table names an entry, used or not.
        size_t first_entry = 2 + 2 * ((size_t)max_keys + 1);
        for (int i = 0; i <= max_keys; ++i)
            PutLE16(b, base + 2 + 2 * (size_t)i, (uint16_t)(first_entry + (size_t)i * item));
        for (size_t i = 0; i <= page.entries.size() && i <= (size_t)max_keys; ++i) {
            size_t at = base + first_entry + i * (size_t)item;
            // A header that claims more keys than a page holds (a test of the
            // refusal) gets the entries that fit in the page.
            if (at + (size_t)item > base + kPage) break;
            if (i == page.entries.size()) {
                PutLE32(b, at, page.right_child * (uint32_t)kPage);
                break;
            }
            const NtxEntryLayout &e = page.entries[i];
            PutLE32(b, at, e.child * (uint32_t)kPage);
            PutLE32(b, at + 4, e.record);
            std::string k = Padded(e.key, key_size);
            memcpy(&b[at + 8], k.data(), (size_t)key_size);
        }
    }
    return b;
}

Bytes NtxWriteKeys(const NtxHeaderFields &header, const std::vector<NtxKey> &keys, int per_page) {
    int max_keys = header.max_keys > 0 ? header.max_keys : NtxMaxKeys(header.key_size);
    if (per_page <= 0 || per_page > max_keys) per_page = max_keys;
    std::vector<NtxPageLayout> pages;
    uint32_t root = Build(pages, keys, 0, keys.size(), NtxTreeLevels(keys.size(), per_page), per_page);
    return NtxWritePages(header, pages, root);
}

/* Clipper numeric key text: the digits before the decimal point, negative
 * values with every digit turned round. */
std::string NtxNumberKey(double value, int size) {
    char text[64];
    snprintf(text, sizeof text, "%+040.17lf", value);
    const char *dot = strchr(text, '.');
    std::string key(dot - size, dot);
    if (text[0] == '-')
        for (char &c : key)
            if (c != '.') c = (char)(92 - c);
    return key;
}

}  // namespace xbtest
