// Exception fix-ups: a kernel instruction listed in an exception table resumes at its fix-up
// instead of oopsing, or skips itself and leaves -EFAULT in the thread's uaccess_err.
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/errno.h>
#include <quorv/extable.h>

// Fix-up values below this are skip lengths, not addresses.
#define EXTABLE_SKIP_LIMIT 16

extern "C" int fixup_exception(pt_regs *regs)
{
	// Faults in PnP BIOS code (CS 0x90 or 0x98) would be recovered here; no PnP BIOS driver
	// calls into the BIOS yet, so such a fault is an ordinary kernel fault.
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
