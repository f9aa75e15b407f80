// Host stand-ins for what the entry assembly defines: the exception stubs (only their
// addresses are used, as gate targets), the boot page directory, the interrupt table's
// operand and the CR4 bits every CPU turns on.
#include <cstdio>
#include <cstdlib>

#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/traps.h>
#include <asm/xen/smp.h>
#include <quorv/xen/events.h>

namespace {
__attribute__((noreturn)) void stub_entered(const char *name)
{
	fprintf(stderr, "entry stub %s entered on the host\n", name);
	abort();
}
}

#define HOST_STUB(name) \
	void name(void) { stub_entered(#name); }

extern "C" {
HOST_STUB(ret_from_fork)
HOST_STUB(kernel_thread_helper)
HOST_STUB(__switch_to_asm)
HOST_STUB(divide_error)
HOST_STUB(debug)
HOST_STUB(ia32_sysenter_target)
HOST_STUB(nmi)
HOST_STUB(int3)
HOST_STUB(overflow)
HOST_STUB(bounds)
HOST_STUB(invalid_op)
HOST_STUB(device_not_available)
HOST_STUB(coprocessor_segment_overrun)
HOST_STUB(invalid_TSS)
HOST_STUB(segment_not_present)
HOST_STUB(stack_segment)
HOST_STUB(general_protection)
HOST_STUB(page_fault)
HOST_STUB(spurious_interrupt_bug)
HOST_STUB(coprocessor_error)
HOST_STUB(alignment_check)
HOST_STUB(machine_check)
HOST_STUB(simd_coprocessor_error)
HOST_STUB(iret_exc)
HOST_STUB(system_call)
HOST_STUB(ret_from_exception)
HOST_STUB(ret_from_intr)
HOST_STUB(irq_entries_start)
HOST_STUB(common_interrupt)
HOST_STUB(irq_move_cleanup_interrupt)
HOST_STUB(mce_self_interrupt)
HOST_STUB(perf_pending_interrupt)
HOST_STUB(generic_interrupt)
HOST_STUB(apic_timer_interrupt)
HOST_STUB(invalidate_interrupt0)
HOST_STUB(invalidate_interrupt1)
HOST_STUB(invalidate_interrupt2)
HOST_STUB(invalidate_interrupt3)
HOST_STUB(invalidate_interrupt4)
HOST_STUB(invalidate_interrupt5)
HOST_STUB(invalidate_interrupt6)
HOST_STUB(invalidate_interrupt7)
HOST_STUB(reboot_interrupt)
HOST_STUB(threshold_interrupt)
HOST_STUB(thermal_interrupt)
HOST_STUB(call_function_single_interrupt)
HOST_STUB(call_function_interrupt)
HOST_STUB(reschedule_interrupt)
HOST_STUB(error_interrupt)
HOST_STUB(spurious_interrupt)
HOST_STUB(xen_failsafe_callback)
HOST_STUB(xen_sysenter_target)
HOST_STUB(xen_hvm_callback_vector)
// The upcall entry, and its common path that the critical-region fix-up continues in: a test
// of the return path points their hooks at code of its own (the entry's register frame, the
// demultiplexer, the exit). Each jumps through its hook with every register and the stack as
// the caller left them; the hooks are reached through the GOT so that position-independent
// programs (the fuzz targets) link them too.
#define HOST_HOOKED_ENTRY(name) \
	void (*host_##name)(void) = [] { stub_entered(#name); }; \
	__asm__(".pushsection .text\n.globl " #name "\n" #name ":\n" \
		"\tpushl %eax\n\tcall 1f\n1:\tpopl %eax\n" \
		"\taddl $_GLOBAL_OFFSET_TABLE_+(.-1b), %eax\n" \
		"\tmovl host_" #name "@GOTOFF(%eax), %eax\n" \
		"\txchgl %eax, (%esp)\n\tret\n.popsection");
HOST_HOOKED_ENTRY(xen_hypervisor_callback)
HOST_HOOKED_ENTRY(xen_do_upcall)
#undef HOST_HOOKED_ENTRY

// The generic stubs' addresses: distinct and in vector order, used as gate targets only.
alignas(32) char host_irq_stubs[NR_EXTERNAL_VECTORS][8];
#define S(n) (void *)host_irq_stubs[n]
#define S4(n) S(n), S(n + 1), S(n + 2), S(n + 3)
#define S16(n) S4(n), S4(n + 4), S4(n + 8), S4(n + 12)
#define S32(n) S16(n), S16(n + 16)
void *const interrupt[NR_EXTERNAL_VECTORS] = {S32(0), S32(32), S32(64), S32(96), S32(128), S32(160), S32(192)};
static_assert(NR_EXTERNAL_VECTORS == 7 * 32);
#undef S
#undef S4
#undef S16
#undef S32

unsigned long mmu_cr4_features = 0x20;
desc_ptr idt_descr = {256 * 8 - 1, (unsigned long)idt_table};
// A page of its own, as in the image: Xen pins it as a page table.
alignas(PAGE_SIZE) pgd_t swapper_pg_dir[PAGE_SIZE / sizeof(pgd_t)];
}
