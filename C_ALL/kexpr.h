/* Keys built from records: a tag's key expression, read against the
 * table's fields, gives for each record the key bytes the index stores for
 * it, in the key encodings of the index's family (C_ALL/KEXPR). The
 * expressions built are the ones writers index on: fields (an alias before
 * "->" left off), UPPER(), DTOS(), STR(value[, width[, decimals]]),
 * negation of a number, DESCEND(), concatenations with '+', and on FoxPro
 * indexes of Visual FoxPro tables the integer, currency, double and
 * date-time fields, BINTOC() and the leading byte of a nullable field's
 * keys. Any other expression compiles to one that builds nothing (its
 * keys are compared with nothing).
 *
 * Two keys that hold the same value may differ in bytes that writers fill
 * their own way (national letters under UPPER(), the pad of a text key,
 * the letter of a logical): KeyExprCanon brings a key to one form, so that
 * an index's key and the key built from its record compare equal exactly
 * when they name the same value. */
#ifndef XB_KEXPR_H
#define XB_KEXPR_H

#include <stdint.h>

#include "engine.h"
#include "xbase.h"  // KeyDescend

struct DbfTable;

/* The index kinds keys are built for. */
enum KeyIndexKind : uint8_t { kKeyNdx = 1, kKeyMdx = 2, kKeyNtx = 3, kKeyIdx = 4, kKeyCdx = 5 };

/* What the index file says of a tag's keys. */
struct KeyTarget {
    uint8_t kind;        // KeyIndexKind
    int32_t key_length;  // bytes of a key
    int32_t key_type;    // NDX: 0 text, else numbers; MDX: the tag's key type code; NTX, IDX, CDX: not kept (0)
    int32_t ntx_handle;  // NTX: the file, whose key size and decimals its numeric keys take; else -1
};

/* The form of a whole key. */
enum KeyForm : uint8_t {
    kKeyFormText = 0,  // bytes of text, blank-padded (the form of keys no expression here builds, on text tags)
    kKeyFormNumber,    // the family's numeric key (NDX double, MDX packed decimal, NTX text, FoxPro ordered double)
    kKeyFormDate,      // the family's date key
    kKeyFormLogical,   // one letter, T or F
    kKeyFormInteger,   // FoxPro 4-byte integer key, or BINTOC()'s width
    kKeyFormDateTime,  // FoxPro date-time key
    kKeyFormBinary,    // bytes of no form known here
};

enum : int32_t {
    kKeyMaxParts = 8,
    kKeyMaxLength = 256,  // room for the longest key of any family
    kKeyTextRoom = 512,   // a key or value as KeyExprText gives it, with its terminator
};

/* One piece of a key: a field's value in one of the forms below. */
struct KeyPart {
    uint8_t op;        // KeyPartOp (C_ALL/KEXPR)
    uint8_t upper;     // text under UPPER()
    uint8_t descend;   // text under DESCEND()
    uint8_t negate;    // a number negated (or under DESCEND())
    uint8_t source;    // how the field holds its value (KeySource, C_ALL/KEXPR)
    int16_t field;     // the field's number
    int16_t offset;    // the field's place in the record
    int16_t length;    // the field's length
    int16_t at;        // where the piece starts in the key
    int16_t width;     // bytes the piece takes in the key
    int16_t decimals;  // STR(): decimals
    int16_t null_bit;  // the field's null bit, -1 when not nullable
};

struct KeyExpr {
    KeyTarget target;
    uint8_t form;       // KeyForm of the key
    uint8_t built;      // 1: keys are built from records
    uint8_t null_byte;  // keys carry the leading byte of a nullable field (0x00 null, 0x80 a value)
    int16_t part_count;
    KeyPart parts[kKeyMaxParts];
};

/* Reads the expression against the table's fields for the target's keys.
 * 0 with out->built 1 when keys are built from records, or 0 with built 0
 * (and the form the target's key type gives) for an expression this
 * module does not build; a failure for a table handle that is not open. */
int32_t KeyExprCompile(int32_t table, const char *expression, const KeyTarget &target, KeyExpr *out);

/* The key (target key length bytes) that the expression gives on the
 * table's current record (DbfTable.current): true, or false when the
 * record holds a value whose key cannot be told (a date that names no
 * day). */
bool KeyExprBuild(const KeyExpr &e, const DbfTable *table, uint8_t *out);

/* Brings a key (of the index, or built) to the one form in which two keys
 * of the same value are the same bytes. */
void KeyExprCanon(const KeyExpr &e, uint8_t *key);

/* A key as a reader reads it: text as stored (the table's code page;
 * DESCEND() undone), numbers and dates in digits, other bytes in hex.
 * *as_text is 1 for text in the table's code page, 0 for ASCII, 2 for a
 * null value (out empty). */
void KeyExprText(const KeyExpr &e, const uint8_t *key, char *out, int32_t room, uint8_t *as_text);

#endif
