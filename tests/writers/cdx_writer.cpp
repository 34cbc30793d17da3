/* Test-side writer of FoxPro IDX and CDX files: headers of both layouts,
 * standard nodes, compact inner nodes and compact leaves with shared
 * prefixes and left-off trailing pad bytes, and the CDX tag directory. */
#include "cdx_writer.h"

#include <string.h>

#include <algorithm>

namespace xbtest {

namespace {

// Lays out index files in memory: each tag's keys are padded and sorted, cut into leaves, written
// as 512-byte pages, and joined under inner nodes until one root is left. The three Write
// functions reserve header pages first, let BuildTree append its pages to the same byte vector,
// then fill in the header, since the root's offset is known only after the tree is built. WriteCdx
// repeats this for each tag and ends with a directory tree whose keys are the tag names. Every
// offset is a byte position in that vector.
const uint32_t kNone = 0xFFFFFFFFu;
const size_t kPage = 512;

int BitsFor(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

struct Leaf {
    std::vector<CdxKey> keys;
};

// How one compact leaf entry divides its bits; BitsOf picks one division for the whole tree, so
// SplitLeaves and BuildTree reckon with the same entry size.
struct CompactBits {
    int record_bits, dup_bits, trail_bits, bytes;
};

CompactBits BitsOf(const std::vector<CdxKey> &keys, int key_length) {
    uint32_t max_record = 1;
    for (const CdxKey &k : keys) max_record = std::max(max_record, k.record);
    CompactBits b;
    // Both counts can reach key_length itself, so the width must hold that value: a length of 10
    // takes 4 bits.
    b.dup_bits = b.trail_bits = BitsFor((uint32_t)key_length);
    int r = BitsFor(max_record);
    b.bytes = (r + b.dup_bits + b.trail_bits + 7) / 8;
    if (b.bytes < 3) b.bytes = 3;
    // The bits left by rounding up go to the record number. With key length 10 and highest record
    // 5, 3+4+4 bits would fit in 2 bytes, the minimum makes it 3, and the record number gets 24-8
    // = 16 bits.
    b.record_bits = 8 * b.bytes - b.dup_bits - b.trail_bits;
    return b;
}

struct Packed {
    int dup, trail;
};

// Counts the leading bytes shared with the previous key and the trailing pad bytes, neither of
// which is stored. Unless first is set, previous must be at least as long as key; the padding in
// CdxSortedKeys sees to that.
Packed PackOf(const std::string &previous, const std::string &key, char pad, bool first) {
    int kl = (int)key.size();
    int trail = 0;
    while (trail < kl && key[kl - 1 - trail] == pad) ++trail;
    int dup = 0;
    if (!first)
        while (dup < kl && previous[dup] == key[dup]) ++dup;
    // Equal keys would count their padding twice. "AB   " after itself has trail 3 and dup 5 of 5
    // bytes, so dup drops to 2 and nothing is stored.
    if (dup + trail > kl) dup = kl - trail;
    return Packed{dup, trail};
}

std::vector<Leaf> SplitLeaves(const std::vector<CdxKey> &keys, const CdxWriterTag &t, bool compact,
                              const CompactBits &bits) {
    std::vector<Leaf> leaves;
    int limit = t.keys_per_leaf > 0 ? t.keys_per_leaf : 1 << 30;
    // A standard node has 12 bytes of header, leaving 500 for entries of a key and a 4-byte record
    // number.
    if (!compact) limit = std::min(limit, 500 / (t.key_length + 4));
    Leaf cur;
    // A compact leaf's header takes 24 bytes; used counts these, the entries and the stored key
    // bytes.
    int used = 24;
    for (const CdxKey &k : keys) {
        int need = 0;
        if (compact) {
            Packed p = PackOf(cur.keys.empty() ? std::string() : cur.keys.back().key, k.key, t.pad,
                              cur.keys.empty());
            need = bits.bytes + t.key_length - p.dup - p.trail;
        }
        if (!cur.keys.empty() && ((int)cur.keys.size() >= limit || (compact && used + need > (int)kPage))) {
            leaves.push_back(cur);
            cur = Leaf();
            used = 24;
            // The first key of a leaf has no previous key to share with, so its size is worked out
            // again with dup 0, as BuildTree will pack it.
            Packed p = PackOf(std::string(), k.key, t.pad, true);
            need = bits.bytes + t.key_length - p.dup - p.trail;
        }
        cur.keys.push_back(k);
        used += need;
    }
    leaves.push_back(cur);  // an empty tree is one empty leaf
    return leaves;
}

void Put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
void Put32BE(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i));
}

struct NodeRef {
    uint32_t offset;
    // An inner node's entry repeats this key, so a search can choose the child to descend into.
    CdxKey last;  // highest key below it
};

/* Appends the pages of one tree at base (the next free offset) to out. */
CdxTreeLayout BuildTree(const CdxWriterTag &t, bool compact, uint32_t base, std::vector<uint8_t> &out) {
    // base must equal out.size() on entry, because page offsets are used directly as indexes into
    // out.
    std::vector<CdxKey> keys = CdxSortedKeys(t);
    CompactBits bits = BitsOf(keys, t.key_length);
    std::vector<Leaf> leaves = SplitLeaves(keys, t, compact, bits);
    CdxTreeLayout layout;
    uint32_t next = base;
    auto new_page = [&]() {
        // Growing the vector may move it, so a page pointer is taken after this call and not kept
        // across the next one.
        out.resize(out.size() + kPage, 0);
        uint32_t at = next;
        next += kPage;
        return at;
    };
    auto page = [&](uint32_t at) { return &out[at]; };

    std::vector<NodeRef> level;
    for (size_t li = 0; li < leaves.size(); ++li) {
        const Leaf &leaf = leaves[li];
        uint32_t at = new_page();
        layout.leaves.push_back(at);
        uint8_t *p = page(at);
        Put16(p, 2);
        Put16(p + 2, (uint16_t)leaf.keys.size());
        // The pages of one level are appended one after another, so the neighbours lie exactly one
        // page away; the ends of the chain hold kNone.
        Put32(p + 4, li == 0 ? kNone : at - (uint32_t)kPage);
        Put32(p + 8, li + 1 == leaves.size() ? kNone : at + (uint32_t)kPage);
        if (compact) {
            // Shifting a 32-bit value by 32 is undefined, hence the separate case.
            uint32_t mask = bits.record_bits >= 32 ? 0xFFFFFFFFu : (1u << bits.record_bits) - 1;
            Put32(p + 14, mask);
            p[18] = (uint8_t)((1 << bits.dup_bits) - 1);
            p[19] = (uint8_t)((1 << bits.trail_bits) - 1);
            p[20] = (uint8_t)bits.record_bits;
            p[21] = (uint8_t)bits.dup_bits;
            p[22] = (uint8_t)bits.trail_bits;
            p[23] = (uint8_t)bits.bytes;
            // Key bytes are filled from the page's end downwards while the entries grow upwards
            // from byte 24. For 10-byte keys "ANN" and "ANNA", the first stores 3 bytes at 509 and
            // the second, sharing 3, stores one at 508.
            size_t key_end = kPage;
            for (size_t i = 0; i < leaf.keys.size(); ++i) {
                const CdxKey &k = leaf.keys[i];
                Packed pk = PackOf(i ? leaf.keys[i - 1].key : std::string(), k.key, t.pad, i == 0);
                size_t stored = (size_t)(t.key_length - pk.dup - pk.trail);
                key_end -= stored;
                memcpy(p + key_end, k.key.data() + pk.dup, stored);
                // The record number takes the low bits, then dup, then trail. Record 2 with dup 3,
                // trail 6 and widths 16, 4 and 4 gives 0x630002, written low byte first.
                uint64_t v = (uint64_t)k.record | ((uint64_t)pk.dup << bits.record_bits) |
                             ((uint64_t)pk.trail << (bits.record_bits + bits.dup_bits));
                for (int b = 0; b < bits.bytes; ++b) p[24 + i * bits.bytes + b] = (uint8_t)(v >> (8 * b));
            }
            // The free space is the gap between the entries and the key bytes.
            Put16(p + 12, (uint16_t)(key_end - 24 - leaf.keys.size() * bits.bytes));
        } else {
            for (size_t i = 0; i < leaf.keys.size(); ++i) {
                uint8_t *e = p + 12 + i * (t.key_length + 4);
                memcpy(e, leaf.keys[i].key.data(), t.key_length);
                Put32BE(e + t.key_length, leaf.keys[i].record);
            }
        }
        // An empty leaf occurs only as the sole leaf of a tree without keys, so this pad-filled
        // key never gets into an inner node.
        level.push_back(
            NodeRef{at, leaf.keys.empty() ? CdxKey{std::string(t.key_length, t.pad), 0} : leaf.keys.back()});
    }
    // A compact inner entry carries the record number as well as the child's offset after the key;
    // a standard one has the offset alone.
    int item = t.key_length + (compact ? 8 : 4);
    int fan = t.keys_per_inner > 0 ? std::min(t.keys_per_inner, 500 / item) : 500 / item;
    if (fan < 2) fan = 2;  // one child per node would never reach a single root
    // Each pass builds the parents of one level. With 10-byte compact keys an entry is 18 bytes
    // and a node holds 27, so 28 leaves get two parents and then one root.
    while (level.size() > 1) {
        std::vector<NodeRef> up;
        size_t groups = (level.size() + fan - 1) / fan;
        for (size_t g = 0; g < groups; ++g) {
            uint32_t at = new_page();
            layout.inner.push_back(at);
            uint8_t *p = page(at);
            size_t from = g * fan, to = std::min(level.size(), from + fan);
            Put16(p, 0);
            Put16(p + 2, (uint16_t)(to - from));
            Put32(p + 4, g == 0 ? kNone : at - (uint32_t)kPage);
            Put32(p + 8, g + 1 == groups ? kNone : at + (uint32_t)kPage);
            for (size_t i = from; i < to; ++i) {
                uint8_t *e = p + 12 + (i - from) * item;
                memcpy(e, level[i].last.key.data(), t.key_length);
                if (compact) {
                    Put32BE(e + t.key_length, level[i].last.record);
                    Put32BE(e + t.key_length + 4, level[i].offset);
                } else {
                    Put32BE(e + t.key_length, level[i].offset);
                }
            }
            up.push_back(NodeRef{at, level[to - 1].last});
        }
        level = up;
    }
    layout.root = level[0].offset;
    uint8_t *root = page(layout.root);
    // Added to the type already there: a root that is also a leaf ends up as 3, an inner root as
    // 1.
    root[0] |= 1;
    return layout;
}

// h must point at two zeroed pages: the expression starts on the second, and its closing zero byte
// is one left from the fill.
void CompactHeader(uint8_t *h, const CdxWriterTag &t, uint32_t root, uint8_t options) {
    Put32(h, root);
    Put32(h + 4, kNone);
    Put16(h + 12, (uint16_t)t.key_length);
    h[14] = (uint8_t)(options | (t.unique ? 0x01 : 0) | t.extra_options);
    h[15] = 1;
    // Descending order is just this flag; the keys in the tree stay ascending.
    Put16(h + 502, t.descending ? 1 : 0);
    Put16(h + 510, (uint16_t)(t.expression.size() + 1));
    memcpy(h + 512, t.expression.data(), std::min<size_t>(t.expression.size(), 511));
}

}  // namespace

// Works on a copy: keys are padded or cut to key_length, ties keep their given order, and bytes
// compare as unsigned. Duplicates stay, even for a unique tag.
std::vector<CdxKey> CdxSortedKeys(const CdxWriterTag &t) {
    std::vector<CdxKey> keys = t.keys;
    for (CdxKey &k : keys) k.key.resize((size_t)t.key_length, t.pad);
    if (!t.in_given_order)
        std::stable_sort(keys.begin(), keys.end(), [](const CdxKey &a, const CdxKey &b) { return a.key < b.key; });
    return keys;
}

CdxImage WriteStandardIdx(const CdxWriterTag &t) {
    CdxImage img;
    img.bytes.assign(kPage, 0);
    CdxTreeLayout layout = BuildTree(t, false, (uint32_t)kPage, img.bytes);
    // Taken after BuildTree, which may have moved the bytes.
    uint8_t *h = img.bytes.data();
    Put32(h, layout.root);
    Put32(h + 4, kNone);
    Put32(h + 8, (uint32_t)img.bytes.size());
    Put16(h + 12, (uint16_t)t.key_length);
    h[14] = (uint8_t)((t.unique ? 0x01 : 0) | t.extra_options);
    h[15] = 1;
    memcpy(h + 16, t.expression.data(), std::min<size_t>(t.expression.size(), 220));
    img.trees.push_back(layout);
    return img;
}

CdxImage WriteCompactIdx(const CdxWriterTag &t) {
    CdxImage img;
    img.bytes.assign(2 * kPage, 0);
    CdxTreeLayout layout = BuildTree(t, true, (uint32_t)(2 * kPage), img.bytes);
    CompactHeader(img.bytes.data(), t, layout.root, 0x20);
    img.trees.push_back(layout);
    return img;
}

CdxImage WriteCdx(const std::vector<CdxWriterTag> &tags, int dir_keys_per_leaf) {
    CdxImage img;
    // Room for the directory's own header at offset 0; its tree comes last, once every tag's
    // header offset is known. The first tag's header therefore lies at 1024 and its tree starts at
    // 2048.
    img.bytes.assign(2 * kPage, 0);
    CdxWriterTag dir;
    dir.key_length = 10;
    dir.pad = ' ';
    dir.keys_per_leaf = dir_keys_per_leaf;
    std::vector<CdxTreeLayout> layouts;
    for (const CdxWriterTag &t : tags) {
        uint32_t header = (uint32_t)img.bytes.size();
        img.bytes.resize(img.bytes.size() + 2 * kPage, 0);
        CdxTreeLayout layout = BuildTree(t, !t.standard_layout, (uint32_t)img.bytes.size(), img.bytes);
        layout.header = header;
        if (t.standard_layout) {
            // The standard header keeps the file's end as it was when the
            // tag was written.
            uint8_t *h = &img.bytes[header];
            Put32(h, layout.root);
            Put32(h + 4, kNone);
            Put32(h + 8, (uint32_t)img.bytes.size());
            Put16(h + 12, (uint16_t)t.key_length);
            h[14] = (uint8_t)((t.unique ? 0x01 : 0) | t.extra_options);
            h[15] = 1;
            memcpy(h + 16, t.expression.data(), std::min<size_t>(t.expression.size(), 220));
        } else {
            CompactHeader(&img.bytes[header], t, layout.root, 0x60);
        }
        layouts.push_back(layout);
        std::string name = t.name;
        for (char &c : name) c = (char)toupper((unsigned char)c);
        // In the directory the record number's place holds the offset of the tag's header.
        // BuildTree sorts these names and cuts them to 10 bytes.
        dir.keys.push_back(CdxKey{name, header});
    }
    CdxTreeLayout dl = BuildTree(dir, true, (uint32_t)img.bytes.size(), img.bytes);
    CompactHeader(img.bytes.data(), dir, dl.root, 0xE0);
    // The directory's layout comes first, then the tags in the order given, not by name.
    img.trees.push_back(dl);
    for (const CdxTreeLayout &l : layouts) img.trees.push_back(l);
    return img;
}


/* FoxPro numeric key: the double big-endian, ordered as unsigned bytes. */
std::string FoxNumberKey(double value) {
    uint8_t b[8];
    memcpy(b, &value, 8);
    std::string key(8, '\0');
    // Reverses the bytes of a little-endian double, putting sign and exponent first.
    for (int i = 0; i < 8; ++i) key[i] = (char)b[7 - i];
    // Negatives are inverted whole so that larger magnitudes sort lower; others just get the top
    // bit set. -2.0 begins 3F FF, -1.0 begins 40 0F and 1.0 begins BF F0, in rising order.
    if ((uint8_t)key[0] & 0x80)
        for (char &c : key) c = (char)~c;
    else
        key[0] = (char)((uint8_t)key[0] | 0x80);
    return key;
}

}  // namespace xbtest
