// The Xen guest's interrupt flag in assembly: the direct forms used once each CPU's vcpu
// record lies in its own per-CPU data (reached through the per-CPU segment, so no pointer is
// loaded), and the return to the interrupted context, which must not lose an event that
// arrives while the flag is being restored. Host programs link the same code, so that tests
// read the bodies the patcher copies and run the frame merge.
#include <asm/entry_offsets.h>
#include <asm/layout.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/xen/xen_ops.h>

#define XS_(x) #x
#define XS(x) XS_(x)

// The vcpu record: upcall-pending and upcall-mask bytes, then the fault address. A body the
// patcher copies ends at its _end label; a call in it is marked by the _reloc label of its
// displacement.
__asm__(".pushsection .text\n"
	".set VCPU_pending, 0\n"
	".set VCPU_mask, 1\n"
	".set VCPU_cr2, 8\n"
	".set XEN_EFLAGS_NMI, 0x80000000\n"
	".set HYPERCALL_iret, 23 * 32\n"
	".set EFLAGS_IF, " XS(X86_EFLAGS_IF) "\n"
	".set EFLAGS_VM, " XS(X86_EFLAGS_VM) "\n"
	".set STACK_SIZE, " XS(THREAD_SIZE) "\n"
	".set TI_CPU, " XS(TI_cpu) "\n"
	".set F_EAX, " XS(PT_EAX) "\n"
	".set F_ORIG_EAX, " XS(PT_ORIG_EAX) "\n"
	".set F_EIP, " XS(PT_EIP) "\n"
	".set F_CS, " XS(PT_CS) "\n"
	".set F_EFLAGS, " XS(PT_EFLAGS) "\n"
	".set RPL_MASK, " XS(SEGMENT_RPL_MASK) "\n"
	".set RPL_USER, " XS(USER_RPL) "\n"
	".macro XEN_ENTRY name\n"
	"\t.globl \\name\n\t.type \\name, @function\n\t.p2align 4\n\\name:\n"
	".endm\n"
	".macro XEN_END name\n\t.size \\name, . - \\name\n.endm\n"
	".macro XEN_ENDPATCH name\n\t.globl \\name\\()_end\n\\name\\()_end:\n.endm\n"
	".macro XEN_RELOC name\n\t.globl \\name\\()_reloc\n\t.set \\name\\()_reloc, . + 1\n.endm\n"
	".popsection");

// Lets a pending event in through the cheapest hypercall, keeping every register.
__asm__(".pushsection .text\n"
	"XEN_ENTRY check_events\n"
	"\tpushl %eax\n\tpushl %ecx\n\tpushl %edx\n"
	"\tcall xen_force_evtchn_callback\n"
	"\tpopl %edx\n\tpopl %ecx\n\tpopl %eax\n\tret\n"
	"XEN_END check_events\n"
	".popsection");

__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_irq_enable_direct\n"
	"\tmovb $0, %fs:per_cpu__xen_vcpu_info + VCPU_mask\n"
	"\ttestb $0xff, %fs:per_cpu__xen_vcpu_info + VCPU_pending\n"
	"\tjz 1f\n"
	"XEN_RELOC xen_irq_enable_direct\n"
	"\tcall check_events\n"
	"1:\n"
	"XEN_ENDPATCH xen_irq_enable_direct\n"
	"\tret\n"
	"XEN_END xen_irq_enable_direct\n"

	"XEN_ENTRY xen_irq_disable_direct\n"
	"\tmovb $1, %fs:per_cpu__xen_vcpu_info + VCPU_mask\n"
	"XEN_ENDPATCH xen_irq_disable_direct\n"
	"\tret\n"
	"XEN_END xen_irq_disable_direct\n"
	".popsection");

// The interrupt bit while events are unmasked, else 0.
__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_save_fl_direct\n"
	"\txorl %eax, %eax\n"
	"\ttestb $0xff, %fs:per_cpu__xen_vcpu_info + VCPU_mask\n"
	"\tsetz %ah\n"
	"\taddb %ah, %ah\n"
	"XEN_ENDPATCH xen_save_fl_direct\n"
	"\tret\n"
	"XEN_END xen_save_fl_direct\n"
	".popsection");

// Flags in EAX; an event already pending when events come back on is delivered at once.
__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_restore_fl_direct\n"
	"\ttestb $(EFLAGS_IF >> 8), %ah\n"
	"\tsetz %fs:per_cpu__xen_vcpu_info + VCPU_mask\n"
	"\tcmpw $0x0001, %fs:per_cpu__xen_vcpu_info + VCPU_pending\n"
	"\tjnz 1f\n"
	"XEN_RELOC xen_restore_fl_direct\n"
	"\tcall check_events\n"
	"1:\n"
	"XEN_ENDPATCH xen_restore_fl_direct\n"
	"\tret\n"
	"XEN_END xen_restore_fl_direct\n"

	"XEN_ENTRY xen_read_cr2_direct\n"
	"\tmovl %fs:per_cpu__xen_vcpu_info + VCPU_cr2, %eax\n"
	"\tret\n"
	"XEN_END xen_read_cr2_direct\n"
	".popsection");

// The return to an interrupted context, with its iret frame on top of the stack and every
// register restored. Virtual-8086 and NMI frames go back through Xen. Otherwise the upcall
// mask takes the frame's interrupt bit; an event pending once events are on again is taken
// as an upcall on this very frame instead of returning, so that none waits for the next one.
// EAX is the only scratch register: it stays on the stack until the critical region ends, and
// an upcall inside the region is merged with this frame by xen_iret_crit_fixup. This CPU's
// record is found through the thread's CPU number: the per-CPU segment may already hold the
// value being returned to.
__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_iret\n"
	"\ttestl $(EFLAGS_VM | XEN_EFLAGS_NMI), 8(%esp)\n"
	"\tjnz 3f\n"
	"\tpushl %eax\n"
	"\tmovl $-STACK_SIZE, %eax\n"
	"\tandl %esp, %eax\n"
	"\tmovl TI_CPU(%eax), %eax\n"
	"\tmovl __per_cpu_offset(, %eax, 4), %eax\n"
	"\tmovl per_cpu__xen_vcpu(%eax), %eax\n"
	"\ttestb $(EFLAGS_IF >> 8), 4 + 8 + 1(%esp)\n"
	"\tsetz VCPU_mask(%eax)\n"
	"\t.globl xen_iret_start_crit\n"
	"xen_iret_start_crit:\n"
	"\tcmpw $0x0001, VCPU_pending(%eax)\n"
	"\tjne 1f\n"
	"\tmovb $1, VCPU_mask(%eax)\n"
	"1:\tpopl %eax\n"
	"\t.globl xen_iret_restore_end\n"
	"xen_iret_restore_end:\n"
	"\tje xen_hypervisor_callback\n"
	"2:\tiret\n"
	"\t.globl xen_iret_end_crit\n"
	"xen_iret_end_crit:\n"
	"\t.pushsection __ex_table, \"a\"\n\t.balign 4\n\t.long 2b, iret_exc\n\t.popsection\n"
	"3:\tjmp hypercall_page + HYPERCALL_iret\n"
	"XEN_END xen_iret\n"
	".popsection");

// An upcall interrupted xen_iret's critical region: the frame below the new one is the one
// xen_iret was returning to. The new frame's twelve saved words move up over its own iret
// frame (and over EAX's scratch word when the upcall came before EAX was restored, taking its
// value), so that the stack does not grow with each such upcall; the upcall then goes on with
// the merged frame. EAX holds the interrupted address. A frame from user mode never came from
// the region and is left alone.
__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_iret_crit_fixup\n"
	"\tmovl F_CS(%esp), %ecx\n"
	"\tandl $RPL_MASK, %ecx\n"
	"\tcmpl $RPL_USER, %ecx\n"
	"\tje 2f\n"
	"\tlea F_ORIG_EAX(%esp), %esi\n"
	"\tlea F_EFLAGS(%esp), %edi\n"
	"\tcmpl $xen_iret_restore_end, %eax\n"
	"\tjae 1f\n"
	"\tmovl 4(%edi), %eax\n"
	"\tmovl %eax, F_EAX(%esp)\n"
	"\taddl $4, %edi\n"
	"1:\tstd\n"
	"\tmovl $(F_EIP / 4), %ecx\n"
	"\trep movsl\n"
	"\tcld\n"
	"\tlea 4(%edi), %esp\n"
	"2:\tjmp xen_do_upcall\n"
	"XEN_END xen_iret_crit_fixup\n"
	".popsection");

// The sysenter return as an iret: the user's EAX back, interrupts on in the frame.
__asm__(".pushsection .text\n"
	"XEN_ENTRY xen_sysexit\n"
	"\tmovl F_EAX(%esp), %eax\n"
	"\torl $EFLAGS_IF, F_EFLAGS(%esp)\n"
	"\tlea F_EIP(%esp), %esp\n"
	"\tjmp xen_iret\n"
	"XEN_END xen_sysexit\n"
	".popsection");
