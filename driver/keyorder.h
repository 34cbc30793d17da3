/* Whether the keys of an index lie in byte order, in the order the index is
 * read: the tree searches find keys by comparing bytes, which finds every
 * match only when the writer sorted the keys that way. The files carry no
 * marker of the order their writer used, so it is found from the keys: one
 * pass over them when a context first searches its index, and again after
 * a header refresh found the index changed. */
#ifndef XB_KEYORDER_H
#define XB_KEYORDER_H

#include <stdint.h>

#include "context.h"
#include "families.h"

/* Whether the keys searched through handle follow byte order in reading
 * order (ascending, or descending for a descending index). Keys the engine
 * compares as numbers (dBASE numeric and date keys) are in order by
 * construction. The verdict is kept for the context until a search's
 * header refresh finds the index changed: each search asks KeyOrderStale
 * once its refresh is done and, when the verdict no longer holds, searches
 * again (which walks again). A walk that fails (a damaged tree) gives true:
 * the tree search then meets the damage as before. 0, or a negative status
 * when the index cannot be positioned. After a walk the index's position
 * is lost: the caller positions it afterwards. For lookups the pages the
 * walk reads are noted as read by a search, so that the index's page cache
 * keeps the pages the lookups come back to. */
int32_t KeysInByteOrder(const DataFileContext *context, const IndexFamily *family, int32_t handle,
                        const SearchKeyShape &shape, bool lookups, bool *in_order);

/* The field a text key is made of, for tags whose keys the driver cannot
 * build (collation weights): the key's text is the bare field, or the
 * field in upper case (UPPER(field)). */
struct FieldKey {
    int32_t field;
    bool upper;
};

/* The field key of the expression searched through handle; false for any
 * other expression, or a field that is not text. */
bool FieldKeyOf(const DataFileContext *context, const IndexFamily *family, int32_t handle, FieldKey *out);

/* The text a record's field key has, from the table's current record:
 * *n bytes (the field's length) into out (room bytes). False when the
 * field cannot be read into that room. */
bool FieldKeyText(const DataFileContext *context, const FieldKey &key, uint8_t *out, size_t room, size_t *n);

/* Whether the verdict kept for the context's index was found before the
 * index last changed (as the header refreshes so far found it); a stale
 * verdict is dropped. */
bool KeyOrderStale(const DataFileContext *context, const IndexFamily *family, int32_t handle);

/* Forgets what was found of the context's index (it was closed or
 * replaced). */
void ForgetKeyOrder(const DataFileContext *context);

#endif
