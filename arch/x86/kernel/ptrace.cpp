// The i386 tracing requests and the register-set view; every other request goes to the
// generic half.
#include <asm/i387.h>
#include <asm/ldt.h>
#include <asm/ptrace_arch.h>
#include <asm/segment.h>
#include <quorv/errno.h>
#include <quorv/ptrace.h>
#include <quorv/regset.h>
#include <quorv/uaccess.h>

extern "C" {

// Sends each tracing request to the single-word accessors, to a whole register set or to the TLS
// descriptor calls, and hands the rest to ptrace_request. Whole-set requests use the get and set
// handlers of this table, which the i386 view also publishes. Sizes are counted in entries: 128
// entries of 4 bytes make the 512 bytes that the extended FPU requests transfer.
const user_regset x86_32_regsets[] = {
	{.get = genregs_get, .set = genregs_set, .active = nullptr, .n = sizeof(pt_regs) / 4,
	 .size = 4, .align = 4, .bias = 0, .core_note_type = NT_PRSTATUS},
	{.get = fpregs_get, .set = fpregs_set, .active = fpregs_active, .n = 27, .size = 4, .align = 4,
	 .bias = 0, .core_note_type = NT_PRFPREG},
	{.get = xfpregs_get, .set = xfpregs_set, .active = xfpregs_active, .n = 128, .size = 4,
	 .align = 4, .bias = 0, .core_note_type = NT_PRXFPREG},
	{.get = regset_tls_get, .set = regset_tls_set, .active = regset_tls_active,
	 .n = GDT_ENTRY_TLS_ENTRIES, .size = sizeof(user_desc), .align = sizeof(user_desc),
	 .bias = GDT_ENTRY_TLS_MIN, .core_note_type = NT_386_TLS},
	{.get = ioperm_get, .set = nullptr, .active = ioperm_active, .n = IO_BITMAP_BYTES / 4,
	 .size = 4, .align = 4, .bias = 0, .core_note_type = NT_386_IOPERM},
};

const user_regset_view user_x86_32_view = {
	.name = "i386",
	.regsets = x86_32_regsets,
	.n = sizeof(x86_32_regsets) / sizeof(x86_32_regsets[0]),
	.e_flags = 0,
	.e_machine = EM_386,
	.ei_osabi = 0,
};

const user_regset_view *task_user_regset_view(task_struct *) { return &user_x86_32_view; }

}  // extern "C"

namespace {

// The values index x86_32_regsets, so both must keep the same order. The I/O-bitmap entry has no
// set handler and must not be passed to copy_regset_from_user.
enum x86_regset { REGSET_GENERAL, REGSET_FP, REGSET_XFP, REGSET_TLS, REGSET_IOPERM };

// A whole set to or from the tracer's buffer, which must be a valid range.
int copy_regset_to_user(task_struct *child, x86_regset which, unsigned int size, void __user *data)
{
	const user_regset *regset = &x86_32_regsets[which];
	if (!access_ok(VERIFY_WRITE, data, size))
		return -EIO;
	// The null kernel buffer makes the handler use the user pointer. The range check does not rule
	// out a page fault, which the handler still has to report.
	return regset->get(child, regset, 0, size, nullptr, data);
}

int copy_regset_from_user(task_struct *child, x86_regset which, unsigned int size, const void __user *data)
{
	const user_regset *regset = &x86_32_regsets[which];
	if (!access_ok(VERIFY_READ, data, size))
		return -EIO;
	return regset->set(child, regset, 0, size, nullptr, data);
}

}  // namespace

extern "C" long arch_ptrace(task_struct *child, long request, long addr, long data)
{
	void __user *datap = (void __user *)data;

	switch (request) {
	case PTRACE_PEEKUSR:
		// The word read goes to the address in data, not into the return value; for a poke, data
		// is the value itself.
		return ptrace_peekusr(child, addr, (unsigned long __user *)datap);
	case PTRACE_POKEUSR:
		return ptrace_pokeusr(child, addr, data);
	case PTRACE_GETREGS:
		return copy_regset_to_user(child, REGSET_GENERAL, sizeof(pt_regs), datap);
	case PTRACE_SETREGS:
		return copy_regset_from_user(child, REGSET_GENERAL, sizeof(pt_regs), datap);
	case PTRACE_GETFPREGS:
		return copy_regset_to_user(child, REGSET_FP, sizeof(user_i387_struct), datap);
	case PTRACE_SETFPREGS:
		return copy_regset_from_user(child, REGSET_FP, sizeof(user_i387_struct), datap);
	case PTRACE_GETFPXREGS:
		// Every failure becomes -EIO here, whereas the general and plain FPU requests return the
		// handler's own error.
		return copy_regset_to_user(child, REGSET_XFP, 512, datap) ? -EIO : 0;
	case PTRACE_SETFPXREGS:
		return copy_regset_from_user(child, REGSET_XFP, 512, datap) ? -EIO : 0;
	case PTRACE_GET_THREAD_AREA:
		if (addr < 0)
			return -EIO;
		return do_get_thread_area(child, addr, (user_desc __user *)datap);
	case PTRACE_SET_THREAD_AREA:
		// A tracer must name the descriptor entry; the -1 that copy_thread passes to the same call
		// is refused.
		if (addr < 0)
			return -EIO;
		return do_set_thread_area(child, addr, (user_desc __user *)datap, 0);
	}
	return ptrace_request(child, request, addr, data);
}
