// Machine checks (placeholder until machine-check handling exists): the exception reports
// itself and returns, and no CPU has machine checks set up.
#include <asm/mce.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <quorv/printk.h>
#include <quorv/smp.h>

namespace {
void unexpected_machine_check(pt_regs *, long)
{
	printk(KERN_ERR "CPU#%d: Unexpected int18 (Machine Check).\n", smp_processor_id());
}
}

extern "C" {
void (*machine_check_vector)(pt_regs *regs, long error_code) = unexpected_machine_check;

void mcheck_init(cpuinfo_x86 *) {}
void cmci_recheck(void) {}
}
