/* Whether an index's keys lie in byte order in reading order, found by one
 * pass over its keys and kept per context and search handle until the
 * index's header refresh finds it changed. */
#include "keyorder.h"

#include <string.h>

#include "codepage.h"
#include "xbase.h"
#include "engine.h"

namespace {

/* The verdicts kept: one per context and search handle, the oldest given
 * up when the table is full (it is then found again). */
enum { kVerdicts = 64, kWalkTries = 3 };

struct Verdict {
    const DataFileContext *context;
    uint32_t kind;
    int32_t handle;
    uint32_t changes;  // the file's change count the verdict holds for
    bool in_order;
    bool used;
};

Verdict g_verdicts[kVerdicts];
uint32_t g_next_slot;

Verdict *Find(const DataFileContext *c, uint32_t kind, int32_t handle) {
    for (Verdict &v : g_verdicts)
        if (v.used && v.context == c && v.kind == kind && v.handle == handle) return &v;
    return nullptr;
}

Verdict *Take(const DataFileContext *c, uint32_t kind, int32_t handle) {
    if (Verdict *v = Find(c, kind, handle)) return v;
    for (Verdict &v : g_verdicts)
        if (!v.used) return &v;
    Verdict *v = &g_verdicts[g_next_slot++ % kVerdicts];
    return v;
}

/* Keys the tree search compares byte by byte: every FoxPro and Clipper key,
 * and dBASE text keys (dBASE numbers and dates compare as numbers). */
bool ComparedAsBytes(const IndexFamily *family, const SearchKeyShape &shape) {
    return family->set_key_type != nullptr || family->numeric_keys == kNumericKeysText || shape.type == 'C';
}

/* The verdict of one pass over keys of key_length bytes (the family's,
 * which takes the keys of each leaf in place): false at the first key out
 * of order. */
bool WalkInByteOrder(const IndexFamily *family, int32_t handle, int32_t key_length, bool descending, bool noted,
                     int32_t *status) {
    int32_t ordered = 1;
    const int32_t n = key_length > 0 && key_length < kKeyRoom ? key_length : 0;
    *status = family->keys_in_order(handle, n, descending ? 1 : 0, noted ? 1 : 0, &ordered);
    EngineSetStatus(0);
    if (*status > 0) *status = 0;
    return *status < 0 || ordered != 0;
}

}  // namespace

int32_t KeysInByteOrder(const DataFileContext *c, const IndexFamily *family, int32_t handle,
                        const SearchKeyShape &shape, bool lookups, bool *in_order) {
    *in_order = true;
    if (!ComparedAsBytes(family, shape)) return 0;
    // The verdict found before holds until a search's refresh finds the
    // index changed (KeyOrderStale).
    if (const Verdict *v = Find(c, family->kind, handle)) {
        *in_order = v->in_order;
        return 0;
    }
    // FoxPro keys are read with the pad byte of their key type.
    if (family->set_key_type && family->set_key_type(handle, shape.type == 'X' ? 'C' : shape.type) < 0) {
        EngineSetStatus(0);
        return 0;
    }
    for (int tries = 0; tries < kWalkTries; ++tries) {
        // A positioning first: the header refresh it begins with brings the
        // change count up to date.
        char key[kKeyRoom + 8];
        int32_t record = 0;
        const int32_t first = family->first(handle, key, &record);
        EngineSetStatus(0);
        if (first < 0) return 0;  // the search meets the damage itself
        uint32_t before = 0, after = 0;
        if (family->change_count(handle, &before) < 0) {
            EngineSetStatus(0);
            return 0;
        }
        int32_t status = 0;
        const bool ordered = WalkInByteOrder(family, handle, shape.length, shape.descending, lookups, &status);
        family->change_count(handle, &after);
        EngineSetStatus(0);
        // A damaged tree is searched as before: the search meets the damage.
        *in_order = status < 0 ? true : ordered;
        if (after != before) continue;  // changed during the walk: again
        Verdict *v = Take(c, family->kind, handle);
        *v = Verdict{c, family->kind, handle, after, *in_order, true};
        return 0;
    }
    // An index rewritten under every walk: read by scanning, which is right
    // whatever its order.
    *in_order = false;
    return 0;
}

bool KeyOrderStale(const DataFileContext *c, const IndexFamily *family, int32_t handle) {
    Verdict *v = Find(c, family->kind, handle);
    uint32_t now = 0;
    if (!v || family->change_count(handle, &now) < 0) {
        EngineSetStatus(0);
        return false;
    }
    if (now == v->changes) return false;
    *v = Verdict{};
    return true;
}

void ForgetKeyOrder(const DataFileContext *c) {
    for (Verdict &v : g_verdicts)
        if (v.used && v.context == c) v = Verdict{};
}

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* The field of a name in a key expression (a long name stands for the field
 * of its first 10 characters); -1 when none. */
int32_t FieldNamed(int32_t table, const char *name, size_t n) {
    enum : size_t { kShortName = 10 };
    char text[kShortName + 1];
    if (n == 0) return -1;
    if (n > kShortName) n = kShortName;
    memcpy(text, name, n);
    text[n] = '\0';
    int32_t field = -1;
    const bool found = DbfFieldNumber(table, &field, text) == 0;
    EngineSetStatus(0);
    return found ? field : -1;
}

}  // namespace

bool FieldKeyOf(const DataFileContext *c, const IndexFamily *family, int32_t handle, FieldKey *out) {
    *out = FieldKey{-1, false};
    char expression[kExpressionRoom];
    if (!IndexExpression(family, handle, expression)) return false;
    // Blanks off, upper case.
    char e[kExpressionRoom];
    size_t n = 0;
    for (const char *p = expression; *p && n + 1 < sizeof e; ++p)
        if (*p != ' ') e[n++] = UpperAscii(*p);
    e[n] = '\0';
    const char *name = e;
    size_t length = n;
    static const char kUpper[] = "UPPER(";
    if (n > sizeof kUpper && memcmp(e, kUpper, sizeof kUpper - 1) == 0 && e[n - 1] == ')') {
        out->upper = true;
        name = e + sizeof kUpper - 1;
        length = n - sizeof kUpper;
    }
    for (size_t i = 0; i + 1 < length; ++i)
        if (name[i] == '-' && name[i + 1] == '>') {  // an alias before the field
            name += i + 2;
            length -= i + 2;
            break;
        }
    for (size_t i = 0; i < length; ++i) {
        const char ch = name[i];
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    }
    out->field = FieldNamed(c->table, name, length);
    DbfFieldKind kind = {};
    if (out->field < 0 || DbfGetFieldKind(c->table, out->field, &kind) != 0 || kind.kind != kDbfKindText) {
        EngineSetStatus(0);
        return false;
    }
    return true;
}

bool FieldKeyText(const DataFileContext *c, const FieldKey &key, uint8_t *out, size_t room, size_t *n) {
    *n = 0;
    if (room < 2 || DbfGetFieldSized(c->table, key.field, out, (int32_t)room) < 0) {
        EngineSetStatus(0);
        return false;
    }
    EngineSetStatus(0);
    out[room - 1] = 0;
    *n = strlen((const char *)out);
    if (key.upper) {
        // Upper case as the system's ANSI conversion gives it, for texts
        // in either character set.
        const bool oem = TableTextsAreOem(c->table);
        if (oem) OemToCharBuffA((const char *)out, (char *)out, (DWORD)*n);
        CharUpperA((char *)out);
        if (oem) CharToOemBuffA((const char *)out, (char *)out, (DWORD)*n);
    }
    return true;
}
