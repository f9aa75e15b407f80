// The registers a tracer sees and changes: the user area (frame words and debug registers),
// the general and I/O-bitmap register sets, and the rules that keep a tracer from giving
// the tracee kernel privilege.
#include <asm/processor-flags.h>
#include <asm/ptrace_arch.h>
#include <asm/segment.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/uaccess.h>
#include <stddef.h>

namespace {

// Maps byte offsets onto the words of a task's saved frame and onto its stored debug registers.
// Single-word and whole-set access both end in getreg and putreg for frame words, so the selector
// and flag rules there cover either route. Debug-register writes change the thread structure and,
// for DR7, the THR_DEBUG flag, without loading the hardware here.
constexpr unsigned long OFF_DS = offsetof(pt_regs, ds), OFF_ES = offsetof(pt_regs, es),
			OFF_FS = offsetof(pt_regs, fs), OFF_GS = offsetof(pt_regs, gs),
			OFF_CS = offsetof(pt_regs, cs), OFF_SS = offsetof(pt_regs, ss),
			OFF_FLAGS = offsetof(pt_regs, flags);

unsigned long &frame_word(task_struct *task, unsigned long offset)
{
	return *(unsigned long *)((char *)task_pt_regs(task) + offset);
}

unsigned long *thread_flags(task_struct *task) { return &task_thread_info(task)->flags; }

// Only whole, aligned words are reachable: offset 8 passes, while 6 and -4 do not.
bool user_area_offset_ok(long addr) { return (addr & 3) == 0 && addr >= 0 && addr < USER_AREA_SIZE; }

}  // namespace

extern "C" {

unsigned long getreg(task_struct *task, unsigned long offset)
{
	unsigned long value = frame_word(task, offset);
	switch (offset) {
	case OFF_FS:
	case OFF_ES:
	case OFF_DS:
	case OFF_SS:
	case OFF_CS:
	case OFF_GS:
		return value & 0xffff;
	case OFF_FLAGS:
		// The tracer's own TF stays hidden from it.
		if (test_bit(THR_FORCED_TF, thread_flags(task)))
			value &= ~X86_EFLAGS_TF;
		return value;
	}
	return value;
}

int putreg(task_struct *task, unsigned long offset, unsigned long value)
{
	switch (offset) {
	case OFF_CS:
	case OFF_SS:
		// Zero would pass the privilege check below, which allows it for data segments, so CS and
		// SS refuse it first.
		if ((value & 0xffff) == 0)
			return -EIO;
		[[fallthrough]];
	case OFF_DS:
	case OFF_ES:
	case OFF_FS:
	case OFF_GS:
		value &= 0xffff;
		// The low two bits are the requested privilege level: 0x2b has level 3 and passes, 0x60
		// has level 0 and is refused.
		if (value && (value & SEGMENT_RPL_MASK) != USER_RPL)
			return -EIO;
		break;
	case OFF_FLAGS: {
		// A tracer that writes TF hands it to the program, so the forced mark goes. Without TF in
		// the value, a forced one is put back: getreg hid it, and reading the flags and writing
		// them back must not end a step.
		if (value & X86_EFLAGS_TF)
			clear_bit(THR_FORCED_TF, thread_flags(task));
		else if (test_bit(THR_FORCED_TF, thread_flags(task)))
			value |= X86_EFLAGS_TF;
		unsigned long &flags = frame_word(task, offset);
		// Bits outside FLAG_MASK keep the frame's value, whatever the tracer wrote.
		flags = (flags & ~FLAG_MASK) | (value & FLAG_MASK);
		return 0;
	}
	}
	frame_word(task, offset) = value;
	return 0;
}

unsigned long ptrace_get_debugreg(task_struct *child, int n)
{
	const thread_struct &t = child->thread;
	switch (n) {
	case 0: return t.debugreg0;
	case 1: return t.debugreg1;
	case 2: return t.debugreg2;
	case 3: return t.debugreg3;
	case 6: return t.debugreg6;
	case 7: return t.debugreg7;
	}
	return 0;
}

int ptrace_set_debugreg(task_struct *child, int n, unsigned long value)
{
	thread_struct &t = child->thread;
	switch (n) {
	case 0:
	case 1:
	case 2:
	case 3: {
		// All four bytes of a watched word must lie in user space.
		if (value >= DR_ADDR_LIMIT)
			return -EIO;
		unsigned long *addr[] = {&t.debugreg0, &t.debugreg1, &t.debugreg2, &t.debugreg3};
		*addr[n] = value;
		return 0;
	}
	case 6:
		t.debugreg6 = value;
		return 0;
	case 7:
		value &= ~DR7_RESERVED;
		// Each breakpoint has four type and length bits from bit 16 up, and their value picks one
		// bit of the refusal mask. For i = 1 the shift is 20, and a field of 3 tests mask bit 3. A
		// refusal leaves the stored DR7 unchanged.
		for (int i = 0; i < 4; i++)
			if ((DR7_REFUSED_TYPES >> ((value >> (16 + 4 * i)) & 0xf)) & 1)
				return -EIO;
		t.debugreg7 = value;
		if (value)
			set_bit(THR_DEBUG, thread_flags(child));
		else
			clear_bit(THR_DEBUG, thread_flags(child));
		return 0;
	}
	return 0;  // DR4 and DR5: accepted and ignored
}

int ptrace_peekusr(task_struct *child, long addr, unsigned long __user *data)
{
	if (!user_area_offset_ok(addr))
		return -EIO;
	// Offsets between the registers and the debug registers read as 0, while a poke there fails.
	unsigned long value = 0;
	if (addr < USER_AREA_REGS)
		value = getreg(child, addr);
	else if (addr >= USER_AREA_DEBUGREG)
		value = ptrace_get_debugreg(child, (addr - USER_AREA_DEBUGREG) / 4);
	return put_user(value, data);
}

int ptrace_pokeusr(task_struct *child, long addr, unsigned long data)
{
	if (!user_area_offset_ok(addr))
		return -EIO;
	if (addr < USER_AREA_REGS)
		return putreg(child, addr, data);
	// The distance in words is the register number: 28 bytes past the start is DR7.
	if (addr >= USER_AREA_DEBUGREG)
		return ptrace_set_debugreg(child, (addr - USER_AREA_DEBUGREG) / 4, data);
	return -EIO;
}

int genregs_get(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		void *kbuf, void __user *ubuf)
{
	if (kbuf) {
		unsigned long *k = (unsigned long *)kbuf;
		for (; count >= 4; count -= 4, pos += 4)
			*k++ = getreg(target, pos);
		return 0;
	}
	unsigned long __user *u = (unsigned long __user *)ubuf;
	// A tail shorter than one word is ignored.
	for (; count >= 4; count -= 4, pos += 4)
		if (put_user(getreg(target, pos), u++))
			return -EFAULT;
	return 0;
}

int genregs_set(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		const void *kbuf, const void __user *ubuf)
{
	int ret = 0;
	if (kbuf) {
		const unsigned long *k = (const unsigned long *)kbuf;
		for (; count >= 4 && !ret; count -= 4, pos += 4)
			ret = putreg(target, pos, *k++);
		return ret;
	}
	const unsigned long __user *u = (const unsigned long __user *)ubuf;
	// The first refused word ends the loop, but the words before it stay written.
	for (; count >= 4 && !ret; count -= 4, pos += 4) {
		unsigned long word;
		if (get_user(word, u++))
			return -EFAULT;
		ret = putreg(target, pos, word);
	}
	return ret;
}

int ioperm_active(task_struct *target, const user_regset *)
{
	// The limit is in bytes and the set counts 4-byte entries, so a task without a bitmap reports
	// 0.
	return target->thread.io_bitmap_max / 4;
}

int ioperm_get(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
	       void *kbuf, void __user *ubuf)
{
	if (!target->thread.io_bitmap_ptr)
		return -ENXIO;
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, target->thread.io_bitmap_ptr, 0,
				   IO_BITMAP_BYTES);
}

}
