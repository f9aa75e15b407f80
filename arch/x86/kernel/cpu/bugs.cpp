// Boot-time checks for processor defects: identification of the boot CPU, processors too
// old to run on, a missing or faulty FPU, and a hlt that does not wake.
#include <asm/vdso.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/i387.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/bugs.h>
#include <asm/tsc.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/utsname.h>

#include "cpu.h"

namespace {

// x - (x / y) * y is 0 on a correct FPU and 256 on one with the FDIV bug.
void check_fpu()
{
	if (!boot_cpu_data.hard_math) {
		printk(KERN_EMERG "No coprocessor found and no math emulation present.\n");
		printk(KERN_EMERG "Giving up.\n");
		for (;;)
			__asm__ __volatile__("pause");
	}
	static const double x = 4195835.0, y = 3145727.0;
	int fdiv_bug;
	// The kernel holds no FPU state of its own: run the test with CR0.TS clear and set it
	// again afterwards, so that no task's lazily kept state is touched.
	clts();
	__asm__ __volatile__("fninit\n\t"
			     "fldl %1\n\t"
			     "fdivl %2\n\t"
			     "fmull %2\n\t"
			     "fldl %1\n\t"
			     "fsubp %%st, %%st(1)\n\t"
			     "fistpl %0\n\t"
			     "fwait\n\t"
			     "fninit"
			     : "=m"(fdiv_bug)
			     : "m"(x), "m"(y));
	stts();
	boot_cpu_data.fdiv_bug = (char)fdiv_bug;
	if (boot_cpu_data.fdiv_bug)
		printk(KERN_WARNING "Hmm, FPU with FDIV bug.\n");
}

// Whether the tick is seen to advance jiffies within about a second (of TSC cycles, or of
// polls while the TSC is not in use).
bool tick_seen()
{
	unsigned long from = jiffies;
	u64 start = paravirt_read_tsc();
	u64 limit = lpj_fine ? (u64)lpj_fine * HZ : 0;
	for (unsigned long polls = 0; jiffies == from; polls++) {
		u64 now = paravirt_read_tsc();
		if (limit ? now - start > limit : polls > 10000000)
			return false;
		__asm__ __volatile__("rep; nop" : : : "memory");
	}
	return true;
}

// hlt must wake on an interrupt: halt a few times with interrupts enabled. Each halt waits
// for the next interrupt, so the check needs a running tick; while no timer interrupt
// arrives a halt would never end, and the check is left out.
void check_hlt()
{
	if (pv_info.paravirt_enabled)
		return;
	if (boot_cpu_data.hlt_works_ok && !tick_seen())
		return;
	printk(KERN_INFO "Checking 'hlt' instruction... ");
	if (!boot_cpu_data.hlt_works_ok) {
		printk(KERN_CONT "disabled\n");
		return;
	}
	for (int i = 0; i < 4; i++)
		safe_halt();
	printk(KERN_CONT "OK.\n");
}

}  // namespace

extern "C" {

int __init no_387(char *)
{
	boot_cpu_data.hard_math = 0;
	write_cr0(X86_CR0_TS | X86_CR0_EM | X86_CR0_MP | read_cr0());
	return 1;
}

int __init no_halt(char *)
{
	boot_cpu_data.hlt_works_ok = 0;
	return 1;
}

void check_bugs(void)
{
	identify_boot_cpu();
	sysenter_setup();
	if (boot_cpu_data.x86 < 4)
		panic("Kernel requires i486+ for 'invlpg' and other features");
	check_fpu();
	check_hlt();
	// "i386" to "i686" by family; later families are "i686" too.
	init_uts_ns.name.machine[1] = (char)('0' + (boot_cpu_data.x86 > 6 ? 6 : boot_cpu_data.x86));
	alternative_instructions();
}

}  // extern "C"

__setup("no387", no_387);
__setup("no-hlt", no_halt);
