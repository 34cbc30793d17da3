/* Keys of FoxPro tags on one field of a Visual FoxPro table: the key types
 * its field kinds take, the key lengths they hold, and the integer and
 * date-time keys built from search values. The family table's key builder
 * (driver/families.cpp) uses them; nothing else asks which kind a key is. */
#ifndef XB_VFPKEYS_H
#define XB_VFPKEYS_H

#include <stdint.h>

#include "families.h"

/* The leading byte of a nullable field's keys: 0x00 for null (so that
 * nulls come first), 0x80 before every value. */
enum : uint8_t { kVfpKeyNull = 0x00, kVfpKeyValue = 0x80 };

/* The key type a key of one field of this DbfValueKind takes: 'C', 'N',
 * 'D', 'L', and 'I' integer, 'Y' currency, 'B' double, 'T' date-time; 'X'
 * for kinds no host value is built into. */
char KeyTypeOfKind(uint8_t kind);

/* The length of a key of that type on a field of field_length bytes,
 * without the null byte; -1 when the type has none. */
int32_t ValueKeyLength(char key_type, int32_t field_length);

/* The integer key of a number in width bytes (4 for integer fields; 1, 2
 * or 4 for BINTOC() keys): big-endian with the sign bit flipped. Its own
 * key, or with rounding the nearest integer on that side (*inside set).
 * False when the value is no integer and rounding is none, or lies beyond
 * the integers of that width. */
bool IntegerSearchKey(double value, SearchRounding rounding, uint8_t *out, bool *inside, int32_t width = 4);

/* The span of date-time keys a value covers: a date (YYYYMMDD, or
 * YYYY-MM-DD text) its whole day, a date-time text (YYYY-MM-DD hh:mm[:ss],
 * also with 'T' between) its second, as the host's texts are rounded to the
 * second. low is the span's first key, high the first key after it (8 bytes
 * each). False for a text that names no moment. */
bool DateTimeSpan(const char *text, uint8_t *low, uint8_t *high);

#endif
