// The 32-bit side of the dumps: walking the task stack and the interrupt stacks it was
// entered from, the raw stack words, the register block and the code bytes of an oops.
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/bug.h>
#include <quorv/dmi.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#define STACKSLOTS_PER_LINE 8

namespace {

inline bool user_mode_vm(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

inline unsigned short current_ss()
{
	unsigned short ss;
	__asm__("movw %%ss, %0" : "=r"(ss));
	return ss;
}

inline unsigned short current_gs()
{
	unsigned short gs;
	__asm__("movw %%gs, %0" : "=r"(gs));
	return gs;
}

// Whether p is the last word of its 8192-byte stack area.
inline bool kstack_end(const unsigned long *p)
{
	return !(((unsigned long)p + sizeof(void *) - 1) & (THREAD_SIZE - sizeof(void *)));
}

// Reads [addr, addr + len) as far as it can be read: the number of bytes read.
unsigned int read_code(unsigned long addr, u8 *buf, unsigned int len)
{
	unsigned int n = 0;
	while (n < len && addr + n >= PAGE_OFFSET && probe_kernel_u8(addr + n, &buf[n]))
		n++;
	return n;
}

void print_code_bytes(const pt_regs *regs)
{
	constexpr unsigned int CHUNK = 64;
	u8 buf[CHUNK];
	unsigned int prologue = code_bytes * 43 / 64;
	unsigned int len = code_bytes;
	unsigned long ip = regs->ip - prologue;

	// The bytes up to EIP are read before anything is printed: printing can take away a
	// mapping a probe still saw (a lazily unmapped area just below a module's code).
	unsigned int chunk = len < CHUNK ? len : CHUNK;
	unsigned int got = read_code(ip, buf, chunk);
	if (got < (prologue < chunk ? prologue + 1 : chunk)) {
		// Start at the faulting instruction instead.
		ip = regs->ip;
		len = len - prologue + 1;
		chunk = len < CHUNK ? len : CHUNK;
		got = read_code(ip, buf, chunk);
	}
	printk(KERN_EMERG "Code: ");
	for (unsigned int done = 0;;) {
		for (unsigned int i = 0; i < got; i++, ip++) {
			if (ip == regs->ip)
				printk(KERN_CONT "<%02x> ", buf[i]);
			else
				printk(KERN_CONT "%02x ", buf[i]);
		}
		done += got;
		if (got < chunk) {
			printk(KERN_CONT " Bad EIP value.");
			break;
		}
		if (done == len)
			break;
		chunk = len - done < CHUNK ? len - done : CHUNK;
		got = read_code(ip, buf, chunk);
	}
}

}  // namespace

extern "C" {

__no_sanitize_address void dump_trace(task_struct *task, pt_regs *regs, unsigned long *stack,
				      unsigned long bp, const stacktrace_ops *ops, void *data)
{
	unsigned long here;
	if (!task)
		task = current;
	if (!stack)
		stack = task == current ? &here : (unsigned long *)task->thread.sp;
	// The image keeps frame pointers: without a given one the walk starts from the trapped
	// context's, the caller's own, or the one a switched-out task saved last.
	if (!bp) {
		if (regs)
			bp = regs->bp;
		else if (task == current)
			bp = (unsigned long)__builtin_frame_address(0);
		else if (task->thread.sp)
			bp = *(unsigned long *)task->thread.sp;
	}
	// Frames below the walk's start are the walker's own callers': follow the chain to the
	// first frame whose return slot the walk will meet, never leaving the walk's stack.
	unsigned long stack_base = (unsigned long)stack & ~(unsigned long)(THREAD_SIZE - 1);
	for (int i = 0; i < 64 && bp >= stack_base && bp + sizeof(long) < (unsigned long)stack; i++) {
		unsigned long next = *(unsigned long *)bp;
		if (next <= bp)
			break;
		bp = next;
	}

	for (;;) {
		thread_info *context = stack_thread_info(task, stack);
		if (!context)
			break;
		bp = print_context_stack(context, stack, bp, ops, data, nullptr);
		stack = (unsigned long *)context->previous_esp;
		if (!stack)
			break;
		if (ops->stack(data, "IRQ") < 0)
			break;
		touch_nmi_watchdog();
	}
}

__no_sanitize_address void show_stack_log_lvl(task_struct *task, pt_regs *regs, unsigned long *sp,
					      unsigned long bp, const char *log_lvl)
{
	unsigned long here;
	if (!sp)
		sp = !task || task == current ? &here : (unsigned long *)task->thread.sp;

	unsigned long *stack = sp;
	int i;
	for (i = 0; i < kstack_depth_to_print; i++) {
		if (kstack_end(stack))
			break;
		// Each line carries the level of the report.
		if (i % STACKSLOTS_PER_LINE == 0) {
			if (i)
				printk(KERN_CONT "\n");
			printk("%s %08lx", log_lvl, *stack++);
		} else {
			printk(KERN_CONT " %08lx", *stack++);
		}
		touch_nmi_watchdog();
	}
	if (i)
		printk(KERN_CONT "\n");
	show_trace_log_lvl(task, regs, sp, bp, log_lvl);
}

void __show_regs(pt_regs *regs, int all)
{
	unsigned long sp;
	unsigned short ss, gs;
	if (user_mode_vm(regs)) {
		sp = regs->sp;
		ss = regs->ss & 0xffff;
		gs = regs->gs & 0xffff;
	} else {
		sp = (unsigned long)&regs->sp;
		ss = current_ss();
		gs = current_gs();
	}

	const char *product = dmi_get_system_info(DMI_PRODUCT_NAME);
	printk("\n");
	printk("Pid: %d, comm: %s %s (%s %.*s) %s %s)\n", current->pid, current->comm, print_tainted(),
	       quorv_release, (int)strcspn(quorv_version, " "), quorv_version, quorv_ve_release,
	       product ? product : "");
	printk("EIP: %04x:[<%08lx>] EFLAGS: %08lx CPU: %d\n", (unsigned)(regs->cs & 0xffff), regs->ip,
	       regs->flags, smp_processor_id());
	if (decode_call_traces)
		printk("EIP is at %pS\n", (void *)regs->ip);
	printk("EAX: %08lx EBX: %08lx ECX: %08lx EDX: %08lx\n", regs->ax, regs->bx, regs->cx, regs->dx);
	printk("ESI: %08lx EDI: %08lx EBP: %08lx ESP: %08lx\n", regs->si, regs->di, regs->bp, sp);
	printk(" DS: %04x ES: %04x FS: %04x GS: %04x SS: %04x\n", (unsigned)(regs->ds & 0xffff),
	       (unsigned)(regs->es & 0xffff), (unsigned)(regs->fs & 0xffff), gs, ss);
	if (!all)
		return;

	printk("CR0: %08lx CR2: %08lx CR3: %08lx CR4: %08lx\n", read_cr0(), read_cr2(), read_cr3(),
	       read_cr4_safe());
	unsigned long d0, d1, d2, d3, d6, d7;
	get_debugreg(d0, 0);
	get_debugreg(d1, 1);
	get_debugreg(d2, 2);
	get_debugreg(d3, 3);
	get_debugreg(d6, 6);
	get_debugreg(d7, 7);
	printk("DR0: %08lx DR1: %08lx DR2: %08lx DR3: %08lx\n", d0, d1, d2, d3);
	printk("DR6: %08lx DR7: %08lx\n", d6, d7);
}

void show_regs(pt_regs *regs)
{
	__show_regs(regs, 1);
	show_trace(nullptr, regs, &regs->sp, regs->bp);
	if (!decode_call_traces)
		printk(" EIP: [<%08lx>]\n", regs->ip);
}

void show_registers(pt_regs *regs)
{
	task_struct *tsk = current;
	print_modules();
	__show_regs(regs, 0);
	printk(KERN_EMERG "Process %.*s (pid: %d, veid: %d, ti=%p task=%p task.ti=%p)\n", TASK_COMM_LEN,
	       tsk->comm, tsk->pid, tsk->ve_task_info.owner_env ? (int)tsk->ve_task_info.owner_env->veid : 0,
	       (void *)current_thread_info(), (void *)tsk, (void *)task_thread_info(tsk));

	if (!user_mode_vm(regs)) {
		printk(KERN_EMERG "Stack:\n");
		show_stack_log_lvl(nullptr, regs, &regs->sp, 0, KERN_EMERG);
		print_code_bytes(regs);
	}
	printk(KERN_CONT "\n");
}

// A ud2 (0f 0b) at a kernel address.
int is_valid_bugaddr(unsigned long addr)
{
	u16 ud2;
	if (addr < PAGE_OFFSET)
		return 0;
	if (!probe_kernel_u16(addr, &ud2))
		return 0;
	return ud2 == 0x0b0f;
}

}  // extern "C"
