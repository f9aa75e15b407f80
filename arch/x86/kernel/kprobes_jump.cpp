// Jump probes and return probes on x86: a jump probe's entry runs on the probed function's
// frame and comes back through a breakpoint inside jprobe_return; a return probe puts its
// trampoline in place of the return address and the trampoline hands the real one back.
#include <asm/kdebug.h>
#include <asm/kprobes.h>
#include <asm/paravirt_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kdebug.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/string.h>

extern "C" {
extern char jprobe_return_end[];

void show_registers(pt_regs *regs);
void *trampoline_handler(pt_regs *regs);
}

// The trampoline builds a register frame over the flags, asks trampoline_handler for the real
// return address, puts it above the flags and returns there with every register as it was.
asm(".pushsection .kprobes.text, \"ax\"\n"
    ".globl kretprobe_trampoline\n"
    ".type kretprobe_trampoline, @function\n"
    "kretprobe_trampoline:\n"
    "	pushf\n"
    "	subl $16, %esp\n"  // cs, ip, orig_ax, gs
    "	pushl %fs\n"
    "	pushl %es\n"
    "	pushl %ds\n"
    "	pushl %eax\n"
    "	pushl %ebp\n"
    "	pushl %edi\n"
    "	pushl %esi\n"
    "	pushl %edx\n"
    "	pushl %ecx\n"
    "	pushl %ebx\n"
    "	movl %esp, %eax\n"
    "	pushl %eax\n"
    "	call trampoline_handler\n"
    "	addl $4, %esp\n"
    "	movl 56(%esp), %edx\n"  // the flags one slot down, the real address in their place
    "	movl %edx, 52(%esp)\n"
    "	movl %eax, 56(%esp)\n"
    "	popl %ebx\n"
    "	popl %ecx\n"
    "	popl %edx\n"
    "	popl %esi\n"
    "	popl %edi\n"
    "	popl %ebp\n"
    "	popl %eax\n"
    "	addl $24, %esp\n"  // ds, es, fs, gs, orig_ax, ip
    "	popf\n"
    "	ret\n"
    ".size kretprobe_trampoline, . - kretprobe_trampoline\n"
    ".popsection\n");

extern "C" {

int __kprobes setjmp_pre_handler(kprobe *p, pt_regs *regs)
{
	jprobe *jp = container_of(p, jprobe, kp);
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	kcb->jprobe_saved_regs = *regs;
	kcb->jprobe_saved_sp = &regs->sp;
	unsigned long addr = (unsigned long)kcb->jprobe_saved_sp;
	// The entry may change its arguments on the stack: they are put back afterwards.
	memcpy(kcb->jprobes_stack, (void *)addr, MIN_STACK_SIZE(addr));
	regs->flags &= ~X86_EFLAGS_IF;
	regs->ip = (unsigned long)jp->entry;
	return 1;
}

noinline void __kprobes jprobe_return(void)
{
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	asm volatile("xchgl %%ebx, %%esp\n\t"
		     "int3\n\t"
		     ".globl jprobe_return_end\n"
		     "jprobe_return_end:\n\t"
		     "nop\n\t"
		     :
		     : "b"(kcb->jprobe_saved_sp)
		     : "memory");
}
EXPORT_SYMBOL(jprobe_return);

int __kprobes longjmp_break_handler(kprobe *, pt_regs *regs)
{
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	char *addr = (char *)(regs->ip - 1);
	if (addr <= (char *)jprobe_return || addr >= jprobe_return_end)
		return 0;
	unsigned long stack_addr = (unsigned long)kcb->jprobe_saved_sp;
	if (&regs->sp != kcb->jprobe_saved_sp) {
		printk("<3>current sp %p does not match saved sp %p\n", (void *)&regs->sp,
		       (void *)kcb->jprobe_saved_sp);
		printk("<3>Saved registers for jprobe %p\n", (void *)kprobe_running());
		show_registers(&kcb->jprobe_saved_regs);
		printk("<3>Current registers\n");
		show_registers(regs);
		BUG();
	}
	*regs = kcb->jprobe_saved_regs;
	memcpy((void *)stack_addr, kcb->jprobes_stack, MIN_STACK_SIZE(stack_addr));
	return 1;
}

void __kprobes arch_prepare_kretprobe(kretprobe_instance *ri, pt_regs *regs)
{
	unsigned long *sara = &regs->sp;
	ri->ret_addr = (kprobe_opcode_t *)*sara;
	*sara = (unsigned long)kretprobe_trampoline;
}

void *__kprobes trampoline_handler(pt_regs *regs)
{
	hlist_head empty = {nullptr};
	hlist_head *head;
	unsigned long flags;
	unsigned long trampoline_address = (unsigned long)kretprobe_trampoline;
	unsigned long orig_ret_address = 0;
	kretprobe_instance *last = nullptr;

	kretprobe_hash_lock(current, &head, &flags);
	regs->cs = __KERNEL_CS | pv_info.kernel_rpl;
	regs->gs = 0;
	regs->ip = trampoline_address;
	regs->orig_ax = ~0UL;
	// Newest first: the instances of this task down to the first with a real address.
	hlist_node *n = head->first;
	while (n) {
		hlist_node *next = n->next;
		kretprobe_instance *ri = container_of(n, kretprobe_instance, hlist);
		n = next;
		if (ri->task != current)
			continue;
		if (ri->rp && ri->rp->handler) {
			__get_cpu_var(current_kprobe) = &ri->rp->kp;
			get_kprobe_ctlblk()->kprobe_status = KP_HIT_ACTIVE;
			ri->rp->handler(ri, regs);
			__get_cpu_var(current_kprobe) = nullptr;
		}
		orig_ret_address = (unsigned long)ri->ret_addr;
		last = ri;
		recycle_rp_inst(ri, &empty);
		if (orig_ret_address != trampoline_address)
			break;
	}
	if (!orig_ret_address || orig_ret_address == trampoline_address) {
		printk("kretprobe BUG!: Processing kretprobe %p @ %p\n", (void *)last,
		       (void *)orig_ret_address);
		BUG();
	}
	kretprobe_hash_unlock(current, &flags);
	kretprobe_free_list(&empty);
	return (void *)orig_ret_address;
}

int __init arch_init_kprobes(void) { return 0; }
}
