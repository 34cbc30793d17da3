/* FoxPro tags on one field of a Visual FoxPro table: which of its keys
 * this driver builds itself (integers, currency, doubles, date-times, and
 * the leading null byte of nullable fields' keys), and how ranges and
 * lookups turn host values into such keys. */
#ifndef XB_VFPKEYS_H
#define XB_VFPKEYS_H

#include <stdint.h>

#include "context.h"
#include "families.h"

struct VfpKey {
    uint8_t kind;       // DbfValueKind of the key's field
    uint8_t null_byte;  // 1: every key begins with a byte that marks null (0x00) or a value (0x80)
    int32_t field;      // the key's field, from 0
    int32_t key_length; // the tag's key length
};

enum : uint8_t { kVfpKeyNull = 0x00, kVfpKeyValue = 0x80 };

/* True when the tag the context searches through keys one field of a
 * Visual FoxPro table in one of the forms above; false for every other tag,
 * whose keys the families build as before. */
bool VfpKeyOf(const DataFileContext *context, const IndexFamily *family, int32_t handle, VfpKey *out);

/* Whether the key's value part (after any null byte) is one this module
 * encodes: integer, currency, double and date-time fields. */
bool VfpEncodesValue(const VfpKey &key);

/* The key type the tag's searches compare by. */
char VfpKeyType(const VfpKey &key);

/* The lowest key of a range's lower bound from a host value of the key's
 * field (host_type as described), without the null byte. *include is
 * cleared or set for how keys equal to it count: a date-time bound given as
 * a date alone covers its whole day. False when the value gives no key. */
bool VfpLowerKey(const VfpKey &key, uint16_t host_type, const void *value, bool included, uint8_t *out,
                 uint16_t *size, bool *include);

/* The keys a lookup matches: those from low up to (not including) high when
 * *span is set, else those equal to low; both key_length bytes, null byte
 * included. value_type is the host's letter for the value: 'I' a 32-bit
 * integer, 'N', 'F', 'Y', 'B' a double, 'T' date-time text, 'D' a date
 * YYYYMMDD (its whole day on a date-time key), anything else text. 0, a
 * positive status when no key can match, or a negative status. */
int32_t VfpLookupKeys(const VfpKey &key, char value_type, const void *value, uint8_t *low, uint8_t *high,
                      bool *span);

#endif
