// The TSC read and the native scheduler clock built on it: one instruction, one multiply.
#include <asm/tsc.h>

extern "C" {
u64 native_read_tsc(void)
{
	u64 v;
	__asm__ __volatile__("rdtsc" : "=A"(v));
	return v;
}

unsigned long long native_sched_clock(void)
{
	if (tsc_disabled)
		return jiffies_sched_clock();
	return tsc_cycles_to_ns(native_read_tsc());
}
}
