// What the IO-APIC files share among themselves and no one else uses.
#pragma once

#include <asm/mpspec.h>
#include <quorv/bitops.h>
#include <quorv/spinlock.h>

extern "C" {
// Guards the IO-APICs' registers.
extern spinlock_t ioapic_lock;
// Guards the vector allocator's tables.
extern spinlock_t vector_lock;
}

// Buses the MP table names as other than PCI (ISA, EISA).
inline bool bus_not_pci(int bus) { return test_bit(bus, mp_bus_not_pci); }
