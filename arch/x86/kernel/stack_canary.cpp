// The stack-protector segment: a CPU's GDT entry whose base is its per-CPU canary record, so
// that the compiler's canary read at offset 20 of the segment finds the CPU's own canary.
#include <asm/desc.h>
#include <asm/desc_data.h>
#include <asm/segment.h>
#include <asm/stackprotector.h>
#include <quorv/percpu.h>

extern "C" void setup_stack_canary_segment(unsigned int cpu)
{
	desc_struct d = data_descriptor((unsigned long)&per_cpu(stack_canary, cpu), 0x18, false);
	write_gdt_entry(get_cpu_gdt_table(cpu), GDT_ENTRY_STACK_CANARY, &d, DESCTYPE_S);
}
