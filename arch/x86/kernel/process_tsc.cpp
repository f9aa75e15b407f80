// Per-task control of the time-stamp counter: a task may make RDTSC fault (prctl, secure
// computing). The switch code follows the task's THR_NOTSC flag; here the flag and this
// CPU's CR4.TSD change together.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <asm/irqflags.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>

#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>

namespace {
unsigned long &ti_flags() { return current_thread_info()->flags; }

void hard_disable_TSC(void) { write_cr4(read_cr4() | X86_CR4_TSD); }
void hard_enable_TSC(void) { write_cr4(read_cr4() & ~X86_CR4_TSD); }

void enable_TSC(void)
{
	unsigned long flags;
	local_irq_save(flags);
	if (ti_flags() & (1UL << THR_NOTSC)) {
		clear_bit(THR_NOTSC, &ti_flags());
		hard_enable_TSC();
	}
	local_irq_restore(flags);
}
}  // namespace

extern "C" {

void disable_TSC(void)
{
	unsigned long flags;
	local_irq_save(flags);
	if (!(ti_flags() & (1UL << THR_NOTSC))) {
		set_bit(THR_NOTSC, &ti_flags());
		hard_disable_TSC();
	}
	local_irq_restore(flags);
}

int get_tsc_mode(unsigned long adr)
{
	unsigned int val = (ti_flags() & (1UL << THR_NOTSC)) ? PR_TSC_SIGSEGV : PR_TSC_ENABLE;
	return copy_to_user(reinterpret_cast<unsigned int __user *>(adr), &val, sizeof(val)) ? -EFAULT : 0;
}

int set_tsc_mode(unsigned int val)
{
	if (val == PR_TSC_SIGSEGV)
		disable_TSC();
	else if (val == PR_TSC_ENABLE)
		enable_TSC();
	else
		return -EINVAL;
	return 0;
}

}
