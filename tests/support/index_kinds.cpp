/*
 * Puts the index formats behind one table of function pointers, so that a test can write, open,
 * step through and measure an index without knowing its kind. The write functions turn one key
 * list and layout into the input of a format's writer, then note in the result where the last
 * leaf's key count lies. The open functions return the handle that searches take and pass the
 * file's handle out through the pointer; for an MDX or a CDX the two are different handles.
 * WalkAll and the depth functions both move the position of the handle they are given.
 */
#include "index_kinds.h"

#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"

#include <gtest/gtest.h>

namespace xbtest {

namespace {

std::vector<DbaseIndexEntry> Dbase(const KeyList &keys, const IndexLayout &l) {
    std::vector<DbaseIndexEntry> out;
    for (const auto &k : keys) out.push_back({DbaseCharKey(k.first, (size_t)l.key_length), k.second});
    return out;
}

/* A page count more in the header's count of pages (at offset `at`). */
void Grow(Bytes *b, size_t at) {
    // The page is added before the count is taken, so the header counts it too: 2048 bytes become
    // 2560, and the header gets 5.
    b->resize(b->size() + 512, 0);
    PutLE32(*b, at, (uint32_t)(b->size() / 512));
}

WrittenIndex WriteNdx(const KeyList &keys, const IndexLayout &l) {
    NdxContents c;
    c.key_length = l.key_length;
    c.fill = l.dbase_fill;
    if (!l.expression.empty()) c.expression = l.expression;
    c.entries = Dbase(keys, l);
    const DbaseIndexImage i = BuildNdx(c);
    // Leaves are given as page numbers, so page 3 lies at byte 1536. The entry size is 8 bytes
    // over the key length here and 4 over it in an MDX: 14 and 10 for keys of 6.
    WrittenIndex w{i.bytes, (size_t)i.leaf_pages[0].back() * 512, (size_t)l.key_length + 8};
    if (l.grown) Grow(&w.bytes, 4);
    return w;
}

WrittenIndex WriteMdx(const KeyList &keys, const IndexLayout &l) {
    MdxContents c;
    c.page_units = 1;
    MdxTagContents t;
    t.name = "K";
    // A layout with an expression renames the tag as well. OpenMdx asks for K, so such a file
    // needs its tag opened by the other name.
    if (!l.expression.empty()) t.name = t.expression = l.expression;
    t.key_length = l.key_length;
    t.fill = l.dbase_fill;
    // Only the tag's switches tell of the descending order; the entries stay in the order given.
    if (l.descending) t.switches |= 0x08;
    t.entries = Dbase(keys, l);
    c.tags.push_back(t);
    const DbaseIndexImage i = BuildMdx(c);
    WrittenIndex w{i.bytes, (size_t)i.leaf_pages[0].back() * 512, (size_t)l.key_length + 4};
    if (l.grown) Grow(&w.bytes, 32);
    return w;
}

/* The last leaf of an NTX: from the root down the rightmost children. */
size_t NtxLastLeaf(const Bytes &b) {
    // Pages are named by their byte offset, the root's being at byte 4 of the header. A page
    // begins with its key count, followed by the offsets of its entries. The slot after the last
    // key leads to the rightmost child: with 2 keys it is the third one, at page + 6. A child of 0
    // marks a leaf, whose own offset is then also that of its count. The guard ends the descent
    // after 16 levels should the pages form a loop.
    uint32_t page = GetLE32(&b[4]);
    for (int guard = 0; guard < 16; ++guard) {
        const uint16_t count = GetLE16(&b[page]);
        const uint16_t entry = GetLE16(&b[page + 2 + 2 * count]);
        const uint32_t child = GetLE32(&b[page + entry]);
        if (child == 0) break;
        page = child;
    }
    return page;
}

WrittenIndex WriteNtx(const KeyList &keys, const IndexLayout &l) {
    NtxHeaderFields h;
    h.key_size = l.key_length;
    h.descending = l.descending;
    if (!l.expression.empty()) h.expression = l.expression;
    std::vector<NtxKey> list;
    for (const auto &k : keys) list.push_back({k.first, k.second});
    WrittenIndex w;
    w.bytes = NtxWriteKeys(h, list, l.ntx_per_page);
    // Set in the finished bytes, so the layout's version stands whatever the writer put there.
    PutLE16(w.bytes, 2, l.ntx_version);
    w.last_leaf_count = NtxLastLeaf(w.bytes);
    // An NTX page is 1024 bytes, twice the page of the other kinds. The header is left as it was.
    if (l.grown) w.bytes.resize(w.bytes.size() + 1024, 0);
    return w;
}

CdxWriterTag Fox(const KeyList &keys, const IndexLayout &l) {
    CdxWriterTag t;
    t.name = t.expression = l.expression.empty() ? "K" : l.expression;
    t.key_length = l.key_length;
    t.descending = l.descending;
    // The list is already in file order, so the writer is told to keep it, for a descending tag
    // too.
    t.in_given_order = true;
    for (const auto &k : keys) t.keys.push_back({k.first, k.second});
    t.keys_per_leaf = l.fox_per_leaf;
    t.keys_per_inner = l.fox_per_inner;
    return t;
}

/* tree: the tag's tree (a CDX's first is its tag directory). */
WrittenIndex FoxWritten(const CdxImage &i, size_t tree, const IndexLayout &l) {
    // A node starts with two bytes of attributes, and its key count follows: a leaf at 1536 gives
    // 1538. The entry size stays 0, as it is only given for the dBASE layouts.
    WrittenIndex w{i.bytes, i.trees[tree].leaves.back() + 2};
    if (l.grown) w.bytes.resize(w.bytes.size() + 512, 0);
    return w;
}

/* The standard layout's header holds its end of file (bytes 8 to 11). */
WrittenIndex WriteStandard(const KeyList &keys, const IndexLayout &l) {
    WrittenIndex w = FoxWritten(WriteStandardIdx(Fox(keys, l)), 0, l);
    // Taken after the growth, or the header's end of file would leave the added page out.
    if (l.grown) PutLE32(w.bytes, 8, (uint32_t)w.bytes.size());
    return w;
}
WrittenIndex WriteCompact(const KeyList &keys, const IndexLayout &l) {
    return FoxWritten(WriteCompactIdx(Fox(keys, l)), 0, l);
}
WrittenIndex WriteCompound(const KeyList &keys, const IndexLayout &l) {
    return FoxWritten(WriteCdx({Fox(keys, l)}), 1, l);
}

int32_t OpenNdx(const std::string &p, int32_t *f) {
    // EXPECT and not ASSERT in the open functions: ASSERT returns without a value, which a
    // function with a result can't do. A failed open is recorded and the test goes on.
    EXPECT_EQ(0, NdxOpen(f, p.c_str(), 1280));
    return *f;
}
int32_t OpenMdx(const std::string &p, int32_t *f) {
    EXPECT_EQ(0, MdxOpen(f, p.c_str(), 1280));
    // Set beforehand, so a failed open can't return an uninitialised handle.
    int32_t tag = -1;
    EXPECT_EQ(0, MdxTagOpen(&tag, *f, "K"));
    return tag;
}
int32_t OpenNtx(const std::string &p, int32_t *f) {
    EXPECT_EQ(0, NtxOpen(f, p.c_str(), 1280));
    return *f;
}
int32_t OpenIdx(const std::string &p, int32_t *f) {
    EXPECT_EQ(0, IdxOpen(f, p.c_str(), 1280));
    EXPECT_EQ(0, IdxSetKeyType(*f, 'C'));
    return *f;
}
int32_t OpenCdx(const std::string &p, int32_t *f) {
    EXPECT_EQ(0, CdxOpen(f, p.c_str(), 1280));
    int32_t tag = -1;
    EXPECT_EQ(0, CdxTagOpen(&tag, *f, "K"));
    EXPECT_EQ(0, CdxSetKeyType(tag, 'C'));
    return tag;
}

// The count is passed by address as a 16-bit number, so n must fit: up to 32767 here, up to 65535
// for an NTX.
int32_t DbaseBuffers(int32_t f, int32_t n) {
    int16_t c = (int16_t)n;
    return MdxSetBuffers(f, &c, 0);
}
int32_t NtxBuffers(int32_t f, int32_t n) {
    uint16_t c = (uint16_t)n;
    return NtxSetBuffers(f, &c, 0);
}
int32_t FoxBuffers(int32_t f, int32_t n) { return CdxSetBuffers(f, &n, 0); }

/* The levels of a tag's tree: the path's length at the first key. */
template <class File, class Tag, KeyStep First, int32_t (*Check)(int32_t, File **, Tag **)>
int TagDepth(int32_t h) {
    char key[kCursorMaxKey + 1];
    int32_t rec = 0;
    File *f = nullptr;
    Tag *t = nullptr;
    // The step to the first key must come before the level is read, since it sets the path. A walk
    // under way on this handle loses its place. If either call fails the depth is 0; otherwise the
    // level counts from 0, so level 2 means 3 levels.
    if (First(h, key, &rec) != 0 || Check(h, &f, &t) != 0) return 0;
    return t->cursor.level + 1;
}
// An NTX keeps its cursor in the file's record and has no tag, so TagDepth doesn't fit it.
int NtxDepth(int32_t h) {
    char key[kCursorMaxKey + 1];
    int32_t rec = 0;
    if (NtxKeyFirst(h, key, &rec) != 0) return 0;
    return ((NtxFile *)EngineSlotRecord(h, kSlotNtx))->cursor.level + 1;
}
const auto DbaseDepth = TagDepth<MdxFile, MdxTag, MdxKeyFirst, MdxCheckTag>;
const auto FoxDepth = TagDepth<CdxFile, CdxTag, CdxKeyFirst, CdxResolve>;

}  // namespace

const std::vector<IndexKind> &IndexKinds() {
    // The rows are filled by position and must follow the order of IndexKind's fields. Both IDX
    // rows use t.idx, so writing both in one directory replaces the first file.
    static const std::vector<IndexKind> kinds = {
        {"NDX", "t.ndx", false, false, kMdxMinBuffers, WriteNdx, OpenNdx, DbaseBuffers, NdxKeyFirst, NdxKeyNext,
         NdxKeyPrev, NdxKeySeek, MdxKeyFind, NdxClose, DbaseDepth},
        {"MDX", "t.mdx", true, false, kMdxMinBuffers, WriteMdx, OpenMdx, DbaseBuffers, MdxKeyFirst, MdxKeyNext,
         MdxKeyPrev, MdxKeySeek, MdxKeyFind, MdxClose, DbaseDepth},
        {"NTX", "t.ntx", true, false, kNtxMinBuffers, WriteNtx, OpenNtx, NtxBuffers, NtxKeyFirst, NtxKeyNext,
         NtxKeyPrev, NtxKeySeek, NtxKeyFind, NtxClose, NtxDepth},
        {"standard IDX", "t.idx", false, true, kCdxMinBuffers, WriteStandard, OpenIdx, FoxBuffers, IdxKeyFirst,
         IdxKeyNext, IdxKeyPrev, IdxKeySeek, CdxKeyFind, IdxClose, FoxDepth},
        {"compact IDX", "t.idx", true, true, kCdxMinBuffers, WriteCompact, OpenIdx, FoxBuffers, IdxKeyFirst,
         IdxKeyNext, IdxKeyPrev, IdxKeySeek, CdxKeyFind, IdxClose, FoxDepth},
        {"CDX", "t.cdx", true, true, kCdxMinBuffers, WriteCompound, OpenCdx, FoxBuffers, CdxKeyFirst, CdxKeyNext,
         CdxKeyPrev, CdxKeySeek, CdxKeyFind, CdxClose, FoxDepth},
    };
    return kinds;
}

KeyList WalkAll(const IndexKind &k, int32_t h, int key_length, bool backward, int32_t *end) {
    KeyList out;
    char key[kCursorMaxKey + 1];
    int32_t rec = 0;
    // Backward, the first step is already a previous one, so the handle must not have a position
    // yet.
    int32_t s = backward ? k.prev(h, key, &rec) : k.first(h, key, &rec);
    // With 3 keys the fourth step gives the status that ends the loop. An index of more than 10000
    // keys, or a walk that goes round, stops at the guard and leaves 0 in *end.
    for (int guard = 0; s == 0 && guard < 10000; ++guard) {
        // The length is given and not searched for, so padding and zero bytes in a key are kept.
        out.push_back({std::string(key, (size_t)key_length), (uint32_t)rec});
        s = backward ? k.prev(h, key, &rec) : k.next(h, key, &rec);
    }
    *end = s;
    return out;
}

}  // namespace xbtest
