/* Writer of NDX and MDX files for the tests. Leaves hold the keys; each
 * branch entry carries the highest key of its child, and a branch ends with
 * one more entry whose pointer is its rightmost child. */
#include "mdx_writer.h"

#include <stdio.h>
#include <string.h>

namespace xbtest {

namespace {

/* One page of the tree before it is laid out. */
struct TreePage {
    // Pages refer to each other by index in the vector that BuildTree returns; file page numbers
    // are assigned later by the callers.
    bool leaf = true;
    std::vector<DbaseIndexEntry> keys;  // leaf keys, or the branch keys
    std::vector<size_t> children;       // branch: keys.size() + 1 child pages
    DbaseIndexEntry highest;            // highest key below this page
};

/* Splits n items into groups of at most size, as even as possible. */
std::vector<size_t> GroupSizes(size_t n, size_t size) {
    // Ten items with a size of 4 give three groups of 4, 3 and 3: the remainder is spread one by
    // one over the first groups. The size must be at least 1, as it is a divisor.
    std::vector<size_t> sizes;
    if (n == 0) return sizes;
    size_t groups = (n + size - 1) / size;
    for (size_t g = 0; g < groups; ++g) sizes.push_back(n / groups + (g < n % groups ? 1 : 0));
    return sizes;
}

/* Builds the pages bottom-up; the root is the last page. Leaves come first,
 * in index order. */
std::vector<TreePage> BuildTree(const std::vector<DbaseIndexEntry> &entries, size_t fill, size_t *leaf_count) {
    // Each level holds the indexes of the pages made last, and each round groups them under new
    // branches until one page is left. Ten entries with a fill of 4 give leaves 0, 1 and 2 and the
    // root as page 3, with three children and two keys.
    std::vector<TreePage> pages;
    std::vector<size_t> level;
    size_t at = 0;
    for (size_t size : GroupSizes(entries.size(), fill)) {
        TreePage p;
        p.keys.assign(entries.begin() + (long)at, entries.begin() + (long)(at + size));
        p.highest = p.keys.back();
        at += size;
        level.push_back(pages.size());
        pages.push_back(p);
    }
    *leaf_count = pages.size();
    // An index without entries still needs a root, so it gets one empty leaf. The leaf count stays
    // 0 in that case, and the callers then report no leaf pages.
    if (pages.empty()) {
        pages.push_back(TreePage());
        return pages;
    }
    while (level.size() > 1) {
        std::vector<size_t> upper;
        size_t from = 0;
        // A branch with fill keys has fill + 1 children. With a fill of at least 1 the groups hold
        // two or more where possible, so every round shortens the level and the loop ends.
        for (size_t size : GroupSizes(level.size(), fill + 1)) {
            TreePage p;
            p.leaf = false;
            for (size_t i = 0; i < size; ++i) {
                size_t child = level[from + i];
                p.children.push_back(child);
                // The last child gets no key of its own; its highest key goes up through p.highest
                // and can serve as a key one level higher.
                if (i + 1 < size) p.keys.push_back(pages[child].highest);
            }
            p.highest = pages[level[from + size - 1]].highest;
            from += size;
            upper.push_back(pages.size());
            pages.push_back(p);
        }
        level = upper;
    }
    return pages;
}

// Grows the buffer to fit, so callers may write past the current end; bytes skipped in between
// become zero.
void Put(Bytes &b, size_t offset, const Bytes &what) {
    if (b.size() < offset + what.size()) b.resize(offset + what.size());
    memcpy(b.data() + offset, what.data(), what.size());
}

void PutText(Bytes &b, size_t offset, const std::string &text) { Put(b, offset, Bytes(text.begin(), text.end())); }

/* Writes the tree pages at the given page numbers. Layout: entry start,
 * pointer, record-number offset (NDX) and key offset inside an entry. */
void WritePages(Bytes &file, const std::vector<TreePage> &pages, const std::vector<uint32_t> &numbers, bool ndx,
                size_t item, size_t page_bytes) {
    // An NDX entry is child pointer, record number, key, after a 4-byte start; an MDX entry is one
    // number and the key, after an 8-byte start. In MDX that number is a record in a leaf and a
    // child page in a branch.
    const size_t start = ndx ? 4 : 8, key_at = ndx ? 8 : 4;
    for (size_t i = 0; i < pages.size(); ++i) {
        const TreePage &p = pages[i];
        // Page numbers count units of 512 bytes even when a page is larger: page 6 starts at byte
        // 3072 for any page size.
        size_t base = (size_t)numbers[i] * 512;
        Bytes page(page_bytes, 0);
        PutLE32(page, 0, (uint32_t)p.keys.size());
        for (size_t k = 0; k < p.keys.size(); ++k) {
            size_t e = start + k * item;
            if (p.leaf) {
                // In an NDX leaf the child pointer at the start of the entry stays zero.
                PutLE32(page, e + (ndx ? 4 : 0), p.keys[k].record);
            } else {
                PutLE32(page, e, numbers[p.children[k]]);
                if (ndx) PutLE32(page, e + 4, p.keys[k].record);
            }
            Put(page, e + key_at, p.keys[k].key);
        }
        // This pointer sits where one more entry would begin and is not included in the key count
        // at the start of the page.
        if (!p.leaf) PutLE32(page, start + p.keys.size() * item, numbers[p.children.back()]);
        // Put can lengthen the page when a key runs past its end, so the page is cut back to its
        // fixed size.
        page.resize(page_bytes);
        if (file.size() < base + page_bytes) file.resize(base + page_bytes);
        memcpy(file.data() + base, page.data(), page_bytes);
    }
}

}  // namespace

Bytes DbaseCharKey(const std::string &text, size_t length) {
    Bytes b(length, ' ');
    memcpy(b.data(), text.data(), text.size() < length ? text.size() : length);
    return b;
}

// Copies the value as the host holds it in memory, so the little-endian form depends on a
// little-endian host.
Bytes DbaseDoubleKey(double value) {
    Bytes b(8);
    memcpy(b.data(), &value, 8);
    return b;
}

Bytes DbaseFloatKey(float value) {
    Bytes b(4);
    memcpy(b.data(), &value, 4);
    return b;
}

Bytes DbasePackedKey(double value) {
    // Digits of the value with six decimals, leading zeros dropped; the
    // exponent counts the digits before the point (or the zeros after it).
    char text[64];
    snprintf(text, sizeof text, "%.6f", value < 0 ? -value : value);
    // For 123.45 the text is 123.450000, which gives digits 123450000 and exponent 52 + 3 = 55.
    // For 0.05 one zero follows the point, so the digits are 50000 and the exponent is 51.
    std::string whole(text, strchr(text, '.')), frac(strchr(text, '.') + 1);
    while (!whole.empty() && whole[0] == '0') whole.erase(0, 1);
    std::string digits;
    int exponent = 52;
    if (whole.empty()) {
        size_t zeros = 0;
        while (zeros < frac.size() && frac[zeros] == '0') ++zeros;
        digits = frac.substr(zeros);
        exponent -= (int)zeros;
    } else {
        digits = whole + frac;
        exponent += (int)whole.size();
    }
    Bytes b(12, 0);
    b[0] = (uint8_t)exponent;
    b[1] = (uint8_t)(text[0] && value < 0 ? 0x81 : 0x01);
    // Two digits share a byte, the first in the high half: 1234 is stored as 12 34. Ten bytes
    // follow the exponent and sign bytes, so digits after the twentieth are dropped.
    for (size_t i = 0; i < digits.size() && i < 20; ++i)
        b[2 + i / 2] |= (uint8_t)((digits[i] - '0') << (i % 2 ? 0 : 4));
    return b;
}

Bytes DbaseIntKey(int64_t value, size_t width) {
    Bytes b(width);
    // The cast to unsigned keeps the two's complement pattern: -2 in 2 bytes gives FE FF.
    for (size_t i = 0; i < width; ++i) b[i] = (uint8_t)((uint64_t)value >> (8 * i));
    return b;
}

DbaseIndexImage BuildNdx(const NdxContents &contents) {
    size_t item = contents.item_length ? contents.item_length : contents.key_length + 8u;
    // 504 is the page less the 4-byte count and the 4-byte last pointer of a branch. A 10-byte key
    // makes an 18-byte entry, so 28 fit.
    int16_t max_keys = contents.max_keys ? contents.max_keys : (int16_t)(504 / item);
    size_t fill = contents.fill > 0 ? (size_t)contents.fill : (size_t)max_keys;
    size_t leaves = 0;
    std::vector<TreePage> pages = BuildTree(contents.entries, fill, &leaves);
    std::vector<uint32_t> numbers;
    // Page 0 is the header, so tree pages start at 1, leaves first and the root last.
    for (size_t i = 0; i < pages.size(); ++i) numbers.push_back((uint32_t)(i + 1));

    DbaseIndexImage image;
    Bytes &b = image.bytes;
    b.assign(512 * (pages.size() + 1), 0);
    PutLE32(b, 0, numbers.back());
    PutLE32(b, 4, (uint32_t)(pages.size() + 1));
    PutLE16(b, 12, contents.key_length);
    PutLE16(b, 14, (uint16_t)max_keys);
    PutLE16(b, 16, contents.key_type);
    b[18] = (uint8_t)item;
    b[23] = contents.unique ? 1 : 0;
    PutText(b, 24, contents.expression);
    WritePages(b, pages, numbers, true, item, 512);
    image.header_pages.push_back(0);
    image.root_pages.push_back(numbers.back());
    image.leaf_pages.push_back(std::vector<uint32_t>(numbers.begin(), numbers.begin() + (long)leaves));
    return image;
}

DbaseIndexImage BuildMdx(const MdxContents &contents) {
    // Layout falls back to one unit when page_units is not positive, while the file header still
    // records the value as given.
    const size_t units = (size_t)(contents.page_units > 0 ? contents.page_units : 1);
    const size_t page_bytes = units * 512;
    DbaseIndexImage image;
    image.page_bytes = (uint32_t)page_bytes;
    Bytes &b = image.bytes;
    b.assign(2048, 0);
    uint32_t next = 4;  // header block and tag table take units 0 to 3
    for (size_t t = 0; t < contents.tags.size(); ++t) {
        const MdxTagContents &tag = contents.tags[t];
        size_t item = tag.item_length ? tag.item_length : tag.key_length + 4u;
        int16_t max_keys = tag.max_keys ? tag.max_keys : (int16_t)((page_bytes - 12) / (item ? item : 1));
        size_t fill = tag.fill > 0 ? (size_t)tag.fill : (size_t)max_keys;
        size_t leaves = 0;
        std::vector<TreePage> pages = BuildTree(tag.entries, fill, &leaves);
        // Each tag takes a header page followed by its tree pages. With two units per page, the
        // first tag has its header at 4 and its pages at 6, 8 and so on.
        uint32_t header = next;
        next += (uint32_t)units;
        std::vector<uint32_t> numbers;
        for (size_t i = 0; i < pages.size(); ++i, next += (uint32_t)units) numbers.push_back(next);
        // The image must cover the tag's pages before the direct byte writes below, which do not
        // grow it.
        b.resize((size_t)next * 512, 0);

        // The first 32-byte slot of the table is left empty, so tag 0 goes to byte 544. Up to 47
        // tags fit before byte 2048, where the first tag header begins.
        size_t entry = 512 + 32 * (t + 1);
        PutLE32(b, entry, header);
        PutText(b, entry + 4, tag.name.substr(0, 11));
        b[entry + 15] = tag.switches;
        b[entry + 19] = 2;
        b[entry + 20] = tag.type;

        size_t h = (size_t)header * 512;
        PutLE32(b, h + 0, numbers.back());
        PutLE32(b, h + 4, (uint32_t)(pages.size() + 1) * (uint32_t)units);
        b[h + 8] = tag.switches;
        b[h + 9] = tag.type;
        PutLE16(b, h + 12, tag.key_length);
        PutLE16(b, h + 14, (uint16_t)max_keys);
        b[h + 18] = (uint8_t)item;
        PutText(b, h + 24, tag.expression);
        WritePages(b, pages, numbers, false, item, page_bytes);
        image.header_pages.push_back(header);
        image.root_pages.push_back(numbers.back());
        image.leaf_pages.push_back(std::vector<uint32_t>(numbers.begin(), numbers.begin() + (long)leaves));
    }
    b[0] = 2;
    b[1] = contents.year;
    b[2] = contents.month;
    b[3] = contents.day;
    PutText(b, 4, "TESTS");
    PutLE16(b, 20, (uint16_t)contents.page_units);
    PutLE16(b, 22, (uint16_t)(contents.page_units * 512));
    b[24] = 1;
    b[25] = 48;
    b[26] = 32;
    PutLE16(b, 28, (uint16_t)contents.tags.size());
    // Filled in after the loop, because the first free unit is known only once all tags are
    // placed.
    PutLE32(b, 32, next);
    PutLE32(b, 36, next);
    b.resize((size_t)next * 512, 0);
    return image;
}

}  // namespace xbtest
