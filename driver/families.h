/* The five index kinds as one table of operations: opening, buffers,
 * stepping and searching, key encoding, descriptions and closing. The
 * driver's index steps go through this table, so that NDX, MDX, NTX, IDX and
 * CDX differ only in the entries below and in the few order rules kept with
 * them. */
#ifndef XB_FAMILIES_H
#define XB_FAMILIES_H

#include <stdint.h>

#include "context.h"

/* What every family's description of an index or tag gives. */
struct IndexDescription {
    char tag_name[12];          // MDX and CDX tags; "" otherwise
    int32_t key_length;
    int32_t expression_length;
    uint32_t flags;             // kIndexDescending and the family's other bits
};

enum : uint32_t { kIndexDescending = 0x100 };

/* Search modes shared by the families. */
enum : int32_t { kSeekExact = 1, kSeekPosition = 3 };

/* Room for any family's key and its terminator, with a margin for encoders
 * that write a terminator after the key. */
enum { kKeyRoom = 128 };

struct IndexFamily {
    uint32_t kind;
    const char *name;      // for messages and tests
    bool tagged;           // MDX and CDX: searches go through the open tag
    /* Descending tags are kept ascending in the file and read backwards
     * (FoxPro); the others store a descending index in reading order. */
    bool descending_reversed;
    /* A missed exact search on a descending file stays on the key after the
     * search key instead of stepping back to the one before (Clipper). */
    bool descending_miss_after;
    int32_t (*open)(int32_t *out_handle, const char *name, uint32_t access);
    int32_t (*set_buffers)(int32_t handle, int32_t count);
    int32_t (*first)(int32_t handle, char *key, int32_t *record);
    int32_t (*next)(int32_t handle, char *key, int32_t *record);
    int32_t (*prev)(int32_t handle, char *key, int32_t *record);
    int32_t (*seek)(int32_t handle, char *key, int32_t *record, int32_t mode);
    /* Date keys from YYYYMMDD, numeric keys from a double; the out buffer
     * holds kKeyRoom bytes. *size receives the key's length. */
    int32_t (*key_from_date)(int32_t handle, char *out, const char *date_text, int32_t *size);
    int32_t (*key_from_number)(int32_t handle, char *out, double value, int32_t *size);
    int32_t (*describe)(int32_t handle, IndexDescription *out);
    int32_t (*expression)(int32_t handle, char *out);
    /* FoxPro: how keys compare and pad ('C' text, 'D', 'N', 'L'); null for
     * the other families, whose keys carry their type. */
    int32_t (*set_key_type)(int32_t handle, int32_t type);
    int32_t (*close_tag)(int32_t tag_handle);  // null without tags
    int32_t (*close)(int32_t file_handle);
};

/* The family of an index kind (1 to 5), or null. */
const IndexFamily *FamilyOf(uint32_t kind);

/* The handle that searches of the context's index go through: the index
 * file for NDX, NTX and IDX, the open tag for MDX and CDX. False when the
 * context has no index or no open tag. */
bool SearchHandle(const DataFileContext *context, const IndexFamily **family, int32_t *handle);

/* Whether two keys of an index are the same key over length bytes. Keys
 * compare as bytes, except dBASE numeric keys (12 bytes, key type 'N'),
 * whose second byte holds, besides the sign bit, a digit count that writers
 * fill in differently. */
bool SameKey(const IndexFamily *family, const void *a, const void *b, size_t length, char key_type);

/* Whether a descending index of this family is read against the order its
 * file keeps the keys in. */
inline bool ReadsBackwards(const IndexFamily *family, bool descending) {
    return descending && family->descending_reversed;
}

#endif
