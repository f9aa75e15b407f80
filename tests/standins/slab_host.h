// The object allocator on the host: kmalloc and the caches take memory from the C library.
#pragma once

// The next n kmalloc calls succeed and later ones fail, until the next test (or n = -1).
void host_kmalloc_fail_after(int n);
// Whether the object allocator counts as up (it is by default): tests may pretend it is not
// there yet to see the early-boot paths.
void host_set_slab_available(bool up);
// Blocks kmalloc and the caches have handed out and not yet had back: a leak shows as growth.
long host_kmalloc_live(void);
// Requests that may sleep made while interrupts were off (the kernel's allocator would turn
// them on to wait), since the test began.
long host_kmalloc_waits_with_irqs_off(void);
