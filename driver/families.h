/* The five index kinds as one table of operations. Every family fills the
 * same row: opening a file and a tag, buffers, stepping and searching, key
 * encoding, counting and describing its entries, and closing, together with
 * the few facts in which the families' keys differ (how numeric keys hold
 * their values, the letters of logical keys). How each family keeps and
 * searches a descending order is the engine's (C_ALL/KCURSOR). The
 * driver's index steps go through this table and never ask which family
 * they have. */
#ifndef XB_FAMILIES_H
#define XB_FAMILIES_H

#include <stddef.h>
#include <stdint.h>

#include "context.h"

/* What every family's description of an index or tag gives. */
struct IndexDescription {
    char tag_name[12];  // MDX and CDX tags; "" otherwise
    int32_t key_length;
    int32_t expression_length;
    uint32_t flags;    // kIndexDescending (the order the file keeps its keys in) and the family's other bits
    char key_type;     // as the file says: 'C', 'N', 'D', 'L', or '?' when it does not
    int32_t decimals;  // the decimals of numeric text keys (Clipper); 0 otherwise
};

enum : uint32_t { kIndexDescending = 0x100 };

/* Room for any family's key (Visual FoxPro's are up to 240 bytes) and its
 * terminator, with a margin for encoders that write a terminator after the
 * key. */
enum { kKeyRoom = 256 };

/* Room for any key expression an entry description copies, with its
 * terminator (the engine keeps expressions of at most 255 characters). */
enum { kExpressionRoom = 260 };

struct IndexFamily;
/* The key expression of an open index or tag into out (kExpressionRoom
 * bytes, ended with a zero byte); false, with the status word cleared,
 * when the index does not give it. */
bool IndexExpression(const IndexFamily *family, int32_t handle, char *out);

/* The letters a family's logical keys are held in; none (0) when its keys
 * cannot be logical. */
struct LogicalLetters {
    char true_letter;
    char false_letter;
};

/* How a family's numeric keys hold their values. */
enum NumericKeyForm : uint8_t {
    kNumericKeysBinary,  // the family's binary form of the number (8 bytes)
    kNumericKeysDates,   // the same, and keys of dates are numeric keys of their day numbers (NDX)
    kNumericKeysPacked,  // packed decimals whose second byte holds, besides the sign bit, a digit count
                         // that writers fill in differently (MDX, 12 bytes)
    kNumericKeysText,    // text as wide as the key, with the key's decimals; values wider than that have
                         // no key of their own (Clipper)
};

struct IndexFamily {
    uint32_t kind;
    const char *name;  // for messages and tests
    NumericKeyForm numeric_keys;
    LogicalLetters logical;
    /* Lookups of logical keys match each further key by the record's field
     * named like the open tag (CDX). */
    bool logical_matched_by_field;

    int32_t (*open)(int32_t *out_handle, const char *name, uint32_t access);
    /* Opens the named tag of an open file; null without tags (MDX and CDX
     * are files of tags, whose searches go through the open tag). */
    int32_t (*open_tag)(int32_t *out_tag, int32_t file_handle, const char *tag_name);
    /* Sets the page cache count of an open file, or of its open tag (-1
     * without tags) where the family keeps the count per tag. */
    int32_t (*set_buffers)(int32_t file_handle, int32_t tag_handle, int32_t count);
    int32_t (*first)(int32_t handle, char *key, int32_t *record);
    int32_t (*next)(int32_t handle, char *key, int32_t *record);
    int32_t (*prev)(int32_t handle, char *key, int32_t *record);
    /* Positions on the first key in reading order that a read from the
     * search key starts at (key in: the search key; out: the key found):
     * the first key not before it, keys that begin with it counting as
     * equal. to, when not null, is the first key after the keys wanted in
     * byte order (a span of keys, or the key after every key that begins
     * with the search key). 0, 203 when every key comes before the search
     * key in reading order (the position is then the last key read), 202
     * for an empty index. How each family keeps and searches a descending
     * order is the engine's (CursorFind in C_ALL/kcursor.h). */
    int32_t (*find)(int32_t handle, char *key, int32_t *record, const char *to);
    /* Date keys from YYYYMMDD, numeric keys from a double; the out buffer
     * holds kKeyRoom bytes. *size receives the key's length. */
    int32_t (*key_from_date)(int32_t handle, char *out, const char *date_text, int32_t *size);
    int32_t (*key_from_number)(int32_t handle, char *out, double value, int32_t *size);
    /* The description of an index file or an open tag. */
    int32_t (*describe)(int32_t handle, IndexDescription *out);
    int32_t (*expression)(int32_t handle, char *out);
    /* FoxPro: how keys compare and pad ('C' text, 'D', 'N', 'L', and the
     * Visual FoxPro 'I', 'Y', 'B', 'T'); null for the other families, whose
     * keys carry their type. */
    int32_t (*set_key_type)(int32_t handle, int32_t type);
    /* How many entries a description of the context's index has: 1 for a
     * single-key file, the tag count otherwise (a CDX keeps its tag list in
     * the context). */
    int32_t (*entry_count)(DataFileContext *context, int32_t *count);
    /* Entry i of the context's index: its description and its expression
     * (kExpressionRoom bytes). Tags opened for it are closed again. */
    int32_t (*describe_entry)(const DataFileContext *context, int32_t i, IndexDescription *out, char *expression);
    int32_t (*close_tag)(int32_t tag_handle);  // null without tags
    int32_t (*close)(int32_t file_handle);
    /* How many times the header refresh found the file changed. */
    int32_t (*change_count)(int32_t handle, uint32_t *count);
    /* Re-reads the header now: *changed 1 when another program changed the
     * index since it was last read, or when forget (a change the header
     * need not show): its cached pages are then dropped and the change
     * count grows. */
    int32_t (*refresh)(int32_t handle, int32_t forget, int32_t *changed);
    /* Compares two keys over length bytes as the index's searches do (by
     * the key type in dBASE files, as bytes elsewhere), in key order: a
     * descending index reads the other way. *result negative when a sorts
     * before b. */
    int32_t (*compare_keys)(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result);
    /* next, and then how many pages the index has read from its file (a
     * step that read pages may have met a tree another program rewrote
     * under the same header). */
    int32_t (*next_counted)(int32_t handle, char *key, int32_t *record, uint32_t *pages_read);
    /* next_counted, and after the entry it gives those of the cached leaf
     * it lies in, as steps that read nothing: up to room keys (one every
     * stride bytes) and record numbers; *count 0 with a warning at the
     * end. The position ends on the last one given. */
    int32_t (*next_run)(int32_t handle, char *keys, int32_t stride, int32_t *records, int32_t room, int32_t *count,
                        uint32_t *pages_read);
    /* Whether the keys lie in byte order in reading order, found by one
     * pass over them: each key's first length bytes not after the key
     * before's (not before them, when descending); noted: its pages are
     * noted as a search's, for the searches that follow (lookups come back
     * to them, a range's walk reads each once). *in_order 1 or 0. */
    int32_t (*keys_in_order)(int32_t handle, int32_t length, int32_t descending, int32_t noted, int32_t *in_order);
    /* The record numbers of the entry a walk stands on and of up to room - 1
     * entries after it in reading order, none past the key stop (stop_sign
     * +1: keys after it as compare_keys compares them, -1 before it, 0 no
     * stop), for a walk that fetches its records ahead; the position
     * stays. *count: the records given. */
    int32_t (*look_ahead)(int32_t handle, const char *stop, int32_t stop_length, int32_t stop_sign,
                          int32_t *records, int32_t room, int32_t *count);
};

enum : uint32_t {
    /* A FoxPro tag whose header names a collation other than MACHINE: its
     * text keys are weights, not the texts' bytes. */
    kIndexCollated = 0x800,
};

/* The family of an index kind (1 to 5), or null. */
const IndexFamily *FamilyOf(uint32_t kind);

/* The handle that searches of the context's index go through: the index
 * file for NDX, NTX and IDX, the open tag for MDX and CDX. False when the
 * context has no index or no open tag. */
bool SearchHandle(const DataFileContext *context, const IndexFamily **family, int32_t *handle);

/* Whether two keys of an index are the same key over length bytes. Keys
 * compare as bytes, except packed numeric keys (12 bytes, key type 'N'),
 * whose digit counts are passed over. */
bool SameKey(const IndexFamily *family, const void *a, const void *b, size_t length, char key_type);

/* Whether the family's files hold tags (MDX, CDX). */
inline bool HoldsTags(const IndexFamily *family) { return family->open_tag != nullptr; }

/* A value to search for, as a range bound or a lookup gives it. */
struct SearchValue {
    char type;            // 'C' text, 'D' date, 'N' number, 'L' logical
    const uint8_t *text;  // text: OEM bytes, not terminated
    size_t text_length;
    double number;
    int32_t decimals;  // a number's decimals as its field has them; -1 unknown
    char date[9];      // YYYYMMDD and a zero byte
    bool logical;
};

enum { kMaxKeyParts = 32 };

/* The key the context's searches go through, as its keys hold it: the type
 * ('C' text, 'N' number, 'D' date, 'L' logical; on a field of a Visual
 * FoxPro table also 'I' integer, 'Y' currency, 'B' double, 'T' date-time;
 * 'X' a form no host value is built into), the length, the decimals of
 * numeric text keys, whether every key begins with the byte that marks a
 * null value (a nullable Visual FoxPro field), which '+'-separated terms
 * of the key expression are a bare field of the table, and for a text key
 * made by STR() the decimals it writes numbers with. FoxPro keys made by
 * BINTOC() of a number are integer keys ('I') of the width BINTOC() gives
 * (1, 2 or 4 bytes). */
struct SearchKeyShape {
    char type;
    int32_t length;
    int32_t decimals;
    bool descending;
    bool null_byte;
    uint32_t bare_terms;    // bit k: term k names a field
    int32_t text_decimals;  // a text key of STR(): the decimals its numbers are written with; -1 none
    bool collated;          // text keys of collation weights (kIndexCollated)
    // The key holds its field inverted, so that the file's order of keys
    // runs against the field's (descending reads the field ascending):
    // -QTY and DESCEND() of a number hold the number negated ('N'), the
    // other DESCEND() keys the text complemented, each byte b as 256 - b
    // ('C'); DESCEND() of a date or a logical, and a DESCEND() that is only
    // part of the key, are inverted forms no value is built into ('X').
    bool inverted;
};

/* Whether an index's key expression holds its field inverted (-QTY,
 * DESCEND(...)): its order in the field is then the other of the file's. */
bool KeyInvertsField(int32_t table, const char *expression, bool long_names);

/* Whether the bounds of a range on an inverted key are built in the key's
 * form and compared with its keys as bytes: text keys, and the numeric
 * text keys of Clipper files. Other inverted keys are bounded by their
 * field (InvertedFieldKey) or not at all. */
bool InvertedBoundsByKey(const IndexFamily *family, const SearchKeyShape &shape);

/* The field an inverted key holds, for searches that compare each record's
 * field instead of the keys: a text or date field, or UPPER() of a text
 * field (*upper set), as the argument of DESCEND(). False for any other
 * key. */
bool InvertedFieldKey(const DataFileContext *context, const IndexFamily *family, int32_t handle, int32_t *field,
                      bool *upper);

/* The shape of the key searched through handle. 0 or a negative status. */
int32_t DescribeSearchKey(const DataFileContext *context, const IndexFamily *family, int32_t handle,
                          SearchKeyShape *out);

/* How a value that lies between two keys is taken: not at all (a lookup),
 * or as the nearest key above or below it (the start of a range). */
enum SearchRounding { kRoundNone, kRoundUp, kRoundDown };

/* What a built search key stands for. */
enum SearchKeyOutcome {
    kKeyExact,          // the value's own key
    kKeyInside,         // the nearest key on the rounding's side, or one
                        // beyond every key when the value lies beyond them
    kKeyInexpressible,  // the key cannot hold the value
    kKeySpan,           // the value covers the keys from out up to, not
                        // including, span_end (a date-time key searched by a
                        // date or a second)
};

/* Builds the search key of a value in the key's own type into out (room
 * bytes, at least kKeyRoom); *size receives its length. For kKeySpan the
 * first key after the span is in span_end (room bytes, the same length).
 * 0, or a negative status when the family's encoder refused the value. */
int32_t BuildSearchKey(const IndexFamily *family, int32_t handle, const SearchKeyShape &shape,
                       const SearchValue &value, SearchRounding rounding, char *out, size_t room, int32_t *size,
                       SearchKeyOutcome *outcome, char *span_end);

#endif
