// The FACS global lock word shared with the firmware: bit 0 pending, bit 1 owned. Taking it
// when owned marks it pending instead; releasing reports whether the firmware waits for it.
#include <quorv/acpi.h>

extern "C" {

int __acpi_acquire_global_lock(unsigned int *lock)
{
	unsigned int old, neu;
	do {
		old = __atomic_load_n(lock, __ATOMIC_RELAXED);
		neu = ((old & ~3u) + 2) + ((old >> 1) & 1);
	} while (!__atomic_compare_exchange_n(lock, &old, neu, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return (neu < 3) ? -1 : 0;
}

int __acpi_release_global_lock(unsigned int *lock)
{
	unsigned int old, neu;
	do {
		old = __atomic_load_n(lock, __ATOMIC_RELAXED);
		neu = old & ~3u;
	} while (!__atomic_compare_exchange_n(lock, &old, neu, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return (int)(old & 1);
}

}  // extern "C"
