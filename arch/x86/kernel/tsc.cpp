// The time-stamp counter (placeholder: the scheduler clock counts ticks until the TSC is
// calibrated).
#include <asm/paravirt_types.h>
#include <quorv/jiffies.h>

extern "C" {
u64 native_read_tsc(void)
{
	u64 v;
	__asm__ __volatile__("rdtsc" : "=A"(v));
	return v;
}

unsigned long long native_sched_clock(void)
{
	return jiffies_64 * (1000000000ULL / HZ);
}
}
