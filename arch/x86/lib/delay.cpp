// Busy-wait delays: a counted loop at boot, the time-stamp counter once the TSC set-up asks for
// it. Waits are scaled by the waiting CPU's loops per jiffy (HZ 250).
#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/smp.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
// The calibration starts from this figure; until it runs, waits are only roughly right.
unsigned long loops_per_jiffy = 1UL << 12;
}

namespace {

inline void pause_hint() { __asm__ __volatile__("rep; nop" : : : "memory"); }

void delay_loop(unsigned long loops)
{
	if (!loops)
		return;
	__asm__ __volatile__(
		"jmp 1f\n\t"
		".align 16\n"
		"1:\tjmp 2f\n\t"
		".align 16\n"
		"2:\tdecl %0\n\t"
		"jnz 2b"
		: "+a"(loops)
		:
		: "cc");
}

u32 tsc_low() { return (u32)paravirt_read_tsc(); }

// The task may move to another CPU while it waits; TSCs of different CPUs need not agree, so
// the part already waited is kept and the count restarts on the new CPU.
void delay_tsc(unsigned long loops)
{
	int cpu = smp_processor_id();
	u32 start = tsc_low();
	for (;;) {
		u32 now = tsc_low();
		if (now - start >= loops)
			break;
		pause_hint();
		if (smp_processor_id() != cpu) {
			loops -= now - start;
			cpu = smp_processor_id();
			start = tsc_low();
		}
	}
}

void (*delay_fn)(unsigned long) = delay_loop;

// The waiting CPU's figure, copied into its record when the CPU is brought up; before that
// (early boot) the last calibration's global figure keeps waits roughly right instead of
// nearly empty.
unsigned long this_cpu_loops_per_jiffy()
{
	unsigned long lpj = __get_cpu_var(cpu_info).loops_per_jiffy;
	return lpj ? lpj : loops_per_jiffy;
}

}  // namespace

extern "C" {

void __delay(unsigned long loops) { delay_fn(loops); }

void __const_udelay(unsigned long xloops)
{
	u32 scaled = (u32)xloops * 4;
	u32 per_quarter_second = (u32)(this_cpu_loops_per_jiffy() * (250 / 4));
	__delay((unsigned long)(((u64)scaled * per_quarter_second) >> 32) + 1);
}

void __udelay(unsigned long usecs) { __const_udelay(usecs * UDELAY_MULT); }
EXPORT_SYMBOL(__udelay);
void __ndelay(unsigned long nsecs) { __const_udelay(nsecs * NDELAY_MULT); }

void use_tsc_delay(void) { delay_fn = delay_tsc; }

int read_current_timer(unsigned long *timer_value)
{
	if (delay_fn != delay_tsc)
		return -1;
	*timer_value = tsc_low();
	return 0;
}

}
