/* The values handed to the host and not given back yet: an open-addressing
 * table keyed by the value, grown as it fills and released when the last
 * value comes back. */
#include "handout.h"

#include "driver.h"
#include "engine.h"

namespace {

/* The state of one entry of the table. */
enum EntryState : uint8_t {
    kEntryFree = 0,
    kEntryText = kHandedText,
    kEntryGlobal = kHandedGlobal,
    kEntryGone = 3,  // a value given back; searches go on past it
};

struct Entry {
    uintptr_t value;
    uint8_t state;
};

Entry *g_entries = nullptr;
uint32_t g_capacity = 0;  // a power of two, or 0
uint32_t g_live = 0;
uint32_t g_used = 0;  // live and gone entries

const uint32_t kMinCapacity = 64;

uint32_t HomeOf(uintptr_t value, uint32_t capacity) {
    return (uint32_t)(((uint32_t)value >> 3) * 2654435761u) & (capacity - 1);
}

/* Places a value in a table that has room for it. */
void Place(Entry *table, uint32_t capacity, uintptr_t value, uint8_t state) {
    uint32_t i = HomeOf(value, capacity);
    while (table[i].state != kEntryFree && table[i].state != kEntryGone) i = (i + 1) & (capacity - 1);
    table[i].value = value;
    table[i].state = state;
}

/* The entry holding a value, or g_capacity when it is not there. */
uint32_t Find(uintptr_t value) {
    if (g_capacity == 0) return g_capacity;
    uint32_t i = HomeOf(value, g_capacity);
    for (uint32_t probes = 0; probes < g_capacity; ++probes) {
        const Entry &e = g_entries[i];
        if (e.state == kEntryFree) break;
        if (e.state != kEntryGone && e.value == value) return i;
        i = (i + 1) & (g_capacity - 1);
    }
    return g_capacity;
}

}  // namespace

bool RememberHandedOut(uintptr_t value, HandedOutKind kind) {
    if ((g_used + 1) * 2 > g_capacity) {
        uint32_t capacity = kMinCapacity;
        while (capacity < (g_live + 1) * 4) capacity *= 2;
        Entry *table = nullptr;
        if (EngineAlloc(&table, sizeof(Entry) * capacity) != 0) {
            EngineSetStatus(0);
            return false;
        }
        for (uint32_t i = 0; i < g_capacity; ++i)
            if (g_entries[i].state == kEntryText || g_entries[i].state == kEntryGlobal)
                Place(table, capacity, g_entries[i].value, g_entries[i].state);
        EngineFree(g_entries);
        g_entries = table;
        g_capacity = capacity;
        g_used = g_live;
    }
    Place(g_entries, g_capacity, value, kind);
    ++g_live;
    ++g_used;
    return true;
}

HandedOutKind ForgetHandedOut(uintptr_t value) {
    const uint32_t i = Find(value);
    if (i >= g_capacity) return kHandedNothing;
    const HandedOutKind kind = (HandedOutKind)g_entries[i].state;
    g_entries[i].state = kEntryGone;
    if (--g_live == 0) {
        EngineFree(g_entries);
        g_entries = nullptr;
        g_capacity = g_used = 0;
    }
    return kind;
}

void ReleaseHandedOut(uintptr_t *value) {
    if (!value || *value == 0) return;
    switch (ForgetHandedOut(*value)) {
    case kHandedText: EngineFree((void *)*value); break;
    case kHandedGlobal: GlobalFree((HGLOBAL)*value); break;
    default: break;  // not one of ours, or given back already
    }
    *value = 0;
}
