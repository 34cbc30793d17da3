/* The values the driver handed to the host and the host has not given back
 * yet (driver/handout.cpp): memo texts delivered with records or by
 * FetchPersistentMemoField, and the global memory blocks of binary memos.
 * Knowing what each value is lets the release exports free it the way it
 * was made: text buffers with EngineFree, global blocks with GlobalFree. */
#ifndef XB_HANDOUT_H
#define XB_HANDOUT_H

#include <stdint.h>

enum HandedOutKind : uint8_t {
    kHandedNothing = 0,  // a value the driver never handed out, or one given back
    kHandedText = 1,
    kHandedGlobal = 2,
};

/* Remembers a value handed to the host; false when there is no memory for
 * it (the caller then keeps the value). */
bool RememberHandedOut(uintptr_t value, HandedOutKind kind);
/* Forgets a value the host gives back; what it was, or kHandedNothing. */
HandedOutKind ForgetHandedOut(uintptr_t value);
/* Gives back the value a host variable holds, the way it was made, and
 * clears the variable; a value the driver never handed out, or one given
 * back already, is left alone. */
void ReleaseHandedOut(uintptr_t *value);

#endif
