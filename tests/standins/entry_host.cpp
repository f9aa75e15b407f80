// Host stand-ins for what the entry assembly defines: the exception stubs (only their
// addresses are used, as gate targets), the boot page directory, the interrupt table's
// operand and the CR4 bits every CPU turns on.
#include <cstdio>
#include <cstdlib>

#include <asm/desc.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor.h>
#include <asm/traps.h>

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
HOST_STUB(divide_error)
HOST_STUB(debug)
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

unsigned long mmu_cr4_features = 0x20;
desc_ptr idt_descr = {256 * 8 - 1, (unsigned long)idt_table};
alignas(32) pgd_t swapper_pg_dir[PTRS_PER_PGD];
}
