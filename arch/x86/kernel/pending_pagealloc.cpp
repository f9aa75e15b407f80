// What the per-CPU set-up needs of the CPU start-up code until it exists: loading a CPU's
// descriptor table reloads the per-CPU and stack-protector segments; there are no per-CPU
// masks to allocate yet.
#include <asm/desc.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/segment.h>

extern "C" {
void switch_to_new_gdt(int cpu)
{
	desc_ptr gdt_descr;
	gdt_descr.address = (unsigned long)get_cpu_gdt_table(cpu);
	gdt_descr.size = GDT_ENTRIES * 8 - 1;
	load_gdt(&gdt_descr);
	__asm__ __volatile__("movl %0, %%fs" : : "r"(__KERNEL_PERCPU) : "memory");
	__asm__ __volatile__("movl %0, %%gs" : : "r"(__KERNEL_STACK_CANARY) : "memory");
}

void setup_cpu_local_masks(void) {}
}
