/* Describing a table's indexes to the host: one entry for an NDX, NTX or
 * IDX, one per tag of an MDX or CDX, each with its file and tag name, key
 * expression, key length, order and the table fields the key is built from. */
#include <string.h>

#include "context.h"
#include "engine.h"
#include "exports.h"
#include "families.h"

namespace {

enum : size_t { kTagNameChars = 10 };

/* A copy of at most limit characters of a text. */
char *CopyText(const char *text, size_t limit) {
    size_t n = strlen(text);
    if (n > limit) n = limit;
    char *copy = nullptr;
    if (EngineAlloc(&copy, n + 1) != 0) {
        EngineSetStatus(0);
        return nullptr;
    }
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

/* A copy of a text read from inside an index file (OEM), in ANSI. */
char *CopyAnsi(const char *text, size_t limit) {
    char *copy = CopyText(text, limit);
    if (copy) OemToCharA(copy, copy);
    return copy;
}

void ReleaseEntry(HostIndexEntry *e) {
    EngineFree(e->key_fields);
    EngineFree(e->expression);
    EngineFree(e->file_name);
    EngineFree(e->tag_name);
    e->key_fields = nullptr;
    e->expression = e->file_name = e->tag_name = nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

/* Field names as a table holds them are at most this long; FoxPro keys
 * made through a database container name a field by its long name, of
 * which the table keeps the first 10 characters. */
enum : size_t { kShortName = 10 };

/* Whether the n characters at text name the field (letters compared
 * without regard to case); with long_names a longer name stands for the
 * field of its first 10 characters. */
bool NamesField(const char *text, size_t n, const char *field, bool long_names) {
    if (!field) return false;
    if (long_names && n > kShortName) n = kShortName;
    if (strlen(field) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Upper(text[i]) != Upper(field[i])) return false;
    return true;
}

int FieldNamed(const HostFileInfo *info, const char *text, size_t n, bool long_names) {
    for (uint16_t i = 0; i < info->field_count; ++i)
        if (NamesField(text, n, info->fields[i].name, long_names)) return i;
    return -1;
}

bool IdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

/* A growable list of field numbers. */
struct FieldList {
    uint16_t *items = nullptr;
    uint16_t count = 0;
    uint16_t room = 0;
};

bool Append(FieldList *list, uint16_t field) {
    if (list->count == 0xFFFF) return false;
    if (list->count == list->room) {
        uint16_t room = list->room ? (uint16_t)(list->room < 0x8000 ? list->room * 2 : 0xFFFF) : 4;
        if (!list->items) {
            if (EngineAlloc(&list->items, sizeof(uint16_t) * room) != 0) return false;
        } else if (EngineRealloc(&list->items, sizeof(uint16_t) * room) != 0) {
            return false;
        }
        list->room = room;
    }
    list->items[list->count++] = field;
    return true;
}

/* The key fields of an expression: every '+'-separated term a field name, or
 * else every identifier that names a field. False when memory ran out. */
bool KeyFields(const char *expression, const HostFileInfo *info, bool long_names, FieldList *out) {
    bool plain = true;
    for (const char *term = expression;;) {
        const char *end = strchr(term, '+');
        size_t n = end ? (size_t)(end - term) : strlen(term);
        int field = FieldNamed(info, term, n, long_names);
        if (field < 0) {
            plain = false;
            break;
        }
        if (!Append(out, (uint16_t)field)) return false;
        if (!end) break;
        term = end + 1;
    }
    if (plain) return true;
    out->count = 0;
    for (const char *p = expression; *p;) {
        if (!IdentifierChar(*p)) {
            ++p;
            continue;
        }
        const char *start = p;
        while (IdentifierChar(*p)) ++p;
        const size_t n = (size_t)(p - start);
        for (uint16_t i = 0; i < info->field_count; ++i)
            if (NamesField(start, n, info->fields[i].name, long_names) && !Append(out, i)) return false;
    }
    return true;
}

/* Describes entry i of the context's index. 0, 1 (message) or 2. */
DriverResult DescribeEntry(DataFileContext *c, const IndexFamily *family, const HostFileInfo *info, int i,
                           HostIndexEntry *e, char *msg) {
    e->zero0 = 0;
    e->index_kind = (uint16_t)c->index_kind;
    e->ascending = 1;
    e->one30 = 1;
    e->key_field_count = 0;
    e->key_fields = nullptr;
    e->expression = nullptr;
    e->no_file_name = 1;
    e->no_tag_name = 1;
    // The index file name is the host's own (already ANSI); names and
    // expressions read from the file are OEM.
    const char *index_name = c->no_index_name == 0 ? c->index_name : nullptr;
    if (index_name) {
        if (!(e->file_name = CopyText(index_name, strlen(index_name)))) return kResultMemory;
        e->no_file_name = 0;
    }

    IndexDescription d = {};
    char expression[kExpressionRoom];
    expression[0] = '\0';
    if (family->describe_entry(c, i, &d, expression) < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    expression[sizeof expression - 1] = '\0';
    if (HoldsTags(family)) {
        if (!(e->tag_name = CopyAnsi(d.tag_name, kTagNameChars))) return kResultMemory;
        e->no_tag_name = 0;
    }
    // The order in the key's field: the file's order, the other way round
    // for a key that holds its field inverted (-QTY, DESCEND(NAME)). Every
    // kind that keeps a descending order says so, single-key files too.
    const bool inverted = KeyInvertsField(c->table, expression, family->set_key_type != nullptr);
    if (((d.flags & kIndexDescending) != 0) != inverted) e->ascending = 0;
    e->key_length = (uint16_t)d.key_length;

    // The expression, followed by the index file name in parentheses.
    const size_t length = strlen(expression);
    const size_t name_length = index_name ? strlen(index_name) : 0;
    if (EngineAlloc(&e->expression, length + 1 + name_length + 4) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    memcpy(e->expression, expression, length + 1);
    OemToCharA(e->expression, e->expression);

    FieldList fields;
    // FoxPro expressions may name fields by their long names.
    if (!KeyFields(e->expression, info, family->set_key_type != nullptr, &fields)) {
        EngineFree(fields.items);
        EngineSetStatus(0);
        return kResultMemory;
    }
    e->key_field_count = fields.count;
    if (fields.count == 0) {
        EngineFree(fields.items);
        fields.items = nullptr;
    }
    e->key_fields = fields.items;

    if (index_name) {
        char *end = e->expression + length;
        memcpy(end, " (", 2);
        memcpy(end + 2, index_name, name_length);
        memcpy(end + 2 + name_length, ")", 2);
    }
    return kResultOk;
}

}  // namespace

extern "C" {

DriverResult WINAPI FetchDataFileIndexInfo(DataFileContext *context, HostFileInfo *file_info,
                                           HostIndexInfo **out_info, char *msg) {
    if (!context || !file_info || !out_info) return ReportStatus(kErrNullParameter, msg);
    if (file_info->field_count > 0 && !file_info->fields) return ReportStatus(kErrNullParameter, msg);
    HostIndexInfo *info = nullptr;
    if (EngineAlloc(&info, sizeof(HostIndexInfo)) != 0) {
        EngineSetStatus(0);
        *out_info = nullptr;
        return kResultMemory;
    }
    info->count = 0;
    *out_info = info;

    const IndexFamily *family = FamilyOf(context->index_kind);
    int32_t count = 0;
    if (family && family->entry_count(context, &count) < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    if (count <= 0) return kResultOk;
    if (count > 0xFFFF) count = 0xFFFF;

    HostIndexEntry *entries = nullptr;
    if (EngineAlloc(&entries, sizeof(HostIndexEntry) * (size_t)count) != 0) {
        EngineSetStatus(0);
        EngineFree(info);
        *out_info = nullptr;
        return kResultMemory;
    }
    info->entries = entries;
    for (int32_t i = 0; i < count; ++i) {
        DriverResult r = DescribeEntry(context, family, file_info, i, &entries[i], msg);
        if (r != kResultOk) {
            for (int32_t k = 0; k <= i; ++k) ReleaseEntry(&entries[k]);
            EngineFree(entries);
            info->entries = nullptr;
            return r;
        }
    }
    info->count = (uint16_t)count;
    return kResultOk;
}

DriverResult WINAPI FreeDataFileIndexInfo(HostIndexInfo **info, char *) {
    if (!info || !*info) return kResultOk;
    HostIndexInfo *p = *info;
    if (p->entries) {
        for (uint16_t i = 0; i < p->count; ++i) ReleaseEntry(&p->entries[i]);
        EngineFree(p->entries);
    }
    EngineFree(p);
    *info = nullptr;
    return kResultOk;
}

}  // extern "C"
