// Exception fix-ups: a kernel instruction listed in an exception table resumes at its fix-up
// instead of oopsing, or skips itself and leaves -EFAULT in the thread's uaccess_err.
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/panic.h>
#include <quorv/pnpbios.h>
#include <quorv/printk.h>

// Fix-up values below this are skip lengths, not addresses.
#define EXTABLE_SKIP_LIMIT 16

// Set by the PnP BIOS call just before it enters the firmware: where a fault inside resumes.
unsigned long pnp_bios_fault_esp, pnp_bios_fault_eip;
int pnp_bios_is_utter_crap;

extern "C" int fixup_exception(pt_regs *regs)
{
	// A fault inside the PnP BIOS (its code segments 0x90 and 0x98) abandons the call: back to
	// the caller's stack and resume point, and the BIOS is never called again.
	if ((regs->cs & 0xf4) == PNP_CS32) {
		pnp_bios_is_utter_crap = 1;
		printk(KERN_CRIT "PNPBIOS fault.. attempting recovery.\n");
		__asm__ __volatile__("movl %0, %%esp\n\t"
				     "jmp *%1\n\t"
				     : : "g"(pnp_bios_fault_esp), "g"(pnp_bios_fault_eip) : "memory");
		panic("do_trap: can't hit this");
	}
	const exception_table_entry *fixup = search_exception_tables(regs->ip);
	if (!fixup)
		return 0;
	if (fixup->fixup < EXTABLE_SKIP_LIMIT) {
		current_thread_info()->uaccess_err = -EFAULT;
		regs->ip += fixup->fixup;
		return 1;
	}
	regs->ip = fixup->fixup;
	return 1;
}
