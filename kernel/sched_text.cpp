// The scheduler's own text: the functions a sleeping task is always inside, which stack traces
// of sleeping tasks leave out.
#include <quorv/sched.h>
#include <quorv/spinlock.h>

// The image's script names the ends of the sleeping functions' text; the host linker gives
// start and stop symbols for a section named like an identifier, and none when no such
// function is linked.
#ifndef QUORV_IMAGE
extern "C" {
extern char __start_sched_text[] __attribute__((weak));
extern char __stop_sched_text[] __attribute__((weak));
}
#define __sched_text_start __start_sched_text
#define __sched_text_end __stop_sched_text
#endif

extern "C" int in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       (addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end);
}
