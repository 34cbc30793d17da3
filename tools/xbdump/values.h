/* A delivered value as printed. Numbers print with the field's decimals
 * (currency with four; doubles whole, to 15 significant digits) through
 * the standard library's exact conversions (std::to_chars), which give the
 * same digits as the C library's %.*f and %.15g; in JSON a number prints
 * as the shortest text that reads back as the same double, in the forms
 * JSON readers write (1.0, 0.001, 1e+20). */
#ifndef XBDUMP_VALUES_H
#define XBDUMP_VALUES_H

#include <stdint.h>

#include <string>

#include "output.h"

namespace xbdump {

/* The text of a host double (the value × 100) for csv and table. */
void AppendNumberText(std::string *out, double host_value, uint8_t xbase_type, int decimals);
/* The JSON number of that text: integers as integers, other values as the
 * shortest round-trip text; null for values that are no number. */
void AppendJsonNumber(std::string *out, const char *text, size_t n);
/* When text is a plain decimal ([-]digits.digits, no leading zeros) of at
 * most 15 significant digits that is zero or at least 1e-4, the length of
 * its JSON number: the text with trailing zeros cut, one decimal kept. The
 * double read from such a text has that decimal as its shortest
 * round-trip text (15 digits survive the trip to a double and back), so
 * the JSON is known without the trip. 0 otherwise. */
size_t JsonDecimalLength(const char *text, size_t n);
/* The shortest text that reads back as x, in JSON's usual forms. */
void AppendJsonDouble(std::string *out, double x);
void AppendInt(std::string *out, int32_t v);
void AppendInt(std::string *out, long long v);
void AppendDate(std::string *out, int32_t day_number);  // YYYY-MM-DD
void AppendHex(std::string *out, const uint8_t *p, size_t n);
void AppendBase64(std::string *out, const uint8_t *p, size_t n);
/* A string as JSON writes it (quoted, escaped). */
void AppendJsonString(std::string *out, const char *p, size_t n);
/* A CSV field: quoted when it holds a comma, a quote or a line end. */
void AppendCsvField(std::string *out, const char *p, size_t n);

/* How a cell prints. */
enum class CellKind : uint8_t {
    kNull,     // no value
    kText,     // UTF-8 text
    kNumber,   // a JSON number (its text)
    kBoolean,  // true / false
};

/* The value of column c of record i of the batch, into *text (UTF-8 for
 * texts; the number's text for numbers). */
CellKind CellOf(const Plan &plan, const Batch &b, size_t i, const Column &c, std::string *text, bool clear = true);

enum class CellForm : uint8_t { kCsv, kJson };
/* The cell appended in csv's or JSON's form (JSON: null for no value). */
void AppendCell(const Plan &plan, const Batch &b, size_t i, const Column &c, CellForm form, std::string *out,
                std::string *scratch);

}  // namespace xbdump

#endif
