// Direct port access for user programs: a per-thread permission bitmap (ioperm), copied into
// this CPU's TSS here and by every switch, or the I/O privilege level of EFLAGS (iopl).
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>

// Each call updates the current thread's saved state and then the state the processor itself uses,
// the TSS bitmap or the flags. Gaining access needs CAP_SYS_RAWIO, while giving it up does not. A
// thread has no bitmap until its first sys_ioperm call passes these checks.
#define IOPL_SHIFT 12

extern "C" {

long sys_ioperm(unsigned long from, unsigned long num, int turn_on)
{
	// The first test refuses a zero count as well as a sum that wraps: from 0xffffffff with num 1
	// gives 0.
	if (from + num <= from || from + num > IO_BITMAP_BITS)
		return -EINVAL;
	if (turn_on && !capable(CAP_SYS_RAWIO))
		return -EPERM;

	thread_struct *t = &current->thread;
	if (!t->io_bitmap_ptr) {
		unsigned long *bitmap = (unsigned long *)kmalloc(IO_BITMAP_BYTES, GFP_KERNEL);
		if (!bitmap)
			return -ENOMEM;
		memset(bitmap, 0xff, IO_BITMAP_BYTES);
		t->io_bitmap_ptr = bitmap;
		set_bit(THR_IO_BITMAP, &current_thread_info()->flags);
	}

	// A set bit denies the port.
	for (unsigned long port = from; port < from + num; port++) {
		if (turn_on)
			__clear_bit((long)port, t->io_bitmap_ptr);
		else
			__set_bit((long)port, t->io_bitmap_ptr);
	}

	unsigned int last = 0;
	for (unsigned int i = 0; i < IO_BITMAP_LONGS; i++)
		if (t->io_bitmap_ptr[i] != ~0UL)
			last = i;
	unsigned long bytes = (last + 1) * sizeof(unsigned long);
	// The copy also covers the previous length, so that grants now withdrawn are overwritten in
	// the TSS. If 128 bytes were in use and only the first word still grants a port, bytes is 4
	// but 128 are copied.
	unsigned long copy = bytes > t->io_bitmap_max ? bytes : t->io_bitmap_max;
	t->io_bitmap_max = bytes;

	tss_struct *tss = &per_cpu(init_tss, smp_processor_id());
	memcpy(tss->io_bitmap, t->io_bitmap_ptr, copy);
	return 0;
}

long sys_iopl(pt_regs *regs)
{
	unsigned int level = regs->bx;
	unsigned int old = (regs->flags >> IOPL_SHIFT) & 3;
	if (level > 3)
		return -EINVAL;
	if (level > old && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	regs->flags = (regs->flags & ~X86_EFLAGS_IOPL) | (level << IOPL_SHIFT);
	current->thread.iopl = level << IOPL_SHIFT;
	set_iopl_mask(current->thread.iopl);
	return 0;
}

}
