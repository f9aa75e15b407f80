// What the tick needs of the interrupt entry and the CMOS clock, not built yet.
#include <asm/irq_regs.h>
#include <asm/time.h>

// No interrupt is being handled until the entry code records its frame.
DEFINE_PER_CPU(pt_regs *, irq_regs);

extern "C" {
// The CMOS clock is not read yet: time starts at the epoch.
void read_persistent_clock(timespec *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}
}
