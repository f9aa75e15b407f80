// Per-CPU areas of x86: the first chunk in boot memory (or in single pages), each CPU's offset
// to its copy, and the per-CPU segment based on that copy.
#include <asm/desc.h>
#include <asm/desc_data.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/stackprotector.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/dma.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>

#define PMD_SIZE_2M (2UL << 20)
#define X86_FEATURE_PSE_BIT 3
#define LOCAL_DISTANCE 10

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(int, cpu_number);
}

namespace {

// One node: every CPU is as near as any other.
int pcpu_cpu_distance(unsigned int, unsigned int) { return LOCAL_DISTANCE; }

void *pcpu_fc_alloc(unsigned int, size_t size, size_t align)
{
	return __alloc_bootmem_nopanic(size, align, MAX_DMA_ADDRESS_PHYS);
}

void pcpu_fc_free(void *ptr, size_t size) { free_bootmem(__pa(ptr), size); }

void pcpup_populate_pte(unsigned long addr) { populate_extra_pte(addr); }

void setup_percpu_segment(unsigned int cpu)
{
	desc_struct d = data_descriptor(per_cpu_offset(cpu), 0xfffff, true);
	write_gdt_entry(get_cpu_gdt_table(cpu), GDT_ENTRY_PERCPU, &d, DESCTYPE_S);
}

}  // namespace

extern "C" void setup_per_cpu_areas(void)
{
	unsigned int cpu;
	int rc = -EINVAL;

	printk(KERN_INFO "NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%d nr_node_ids:%d\n", NR_CPUS,
	       nr_cpumask_bits, nr_cpu_ids, 1);

	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		bool has_pse = boot_cpu_data.x86_capability[0] & (1u << X86_FEATURE_PSE_BIT);
		size_t atom_size = has_pse ? PMD_SIZE_2M : PAGE_SIZE;
		rc = pcpu_embed_first_chunk(0, PERCPU_DYNAMIC_RESERVE, atom_size, pcpu_cpu_distance,
					    pcpu_fc_alloc, pcpu_fc_free);
		if (rc < 0)
			printk(KERN_WARNING "PERCPU: %s allocator failed (%d), falling back to page size\n",
			       pcpu_fc_names[pcpu_chosen_fc], rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(0, pcpu_fc_alloc, pcpu_fc_free, pcpup_populate_pte);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	// Static per-CPU data moves to the first chunk: from here on each CPU's segment is based
	// on its own copy, the stack canary's too.
	unsigned long delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	unsigned int self = smp_processor_id();
	for_each_possible_cpu(cpu) {
		per_cpu_offset(cpu) = delta + pcpu_unit_offsets[cpu];
		per_cpu(this_cpu_off, cpu) = per_cpu_offset(cpu);
		per_cpu(cpu_number, cpu) = cpu;
		setup_percpu_segment(cpu);
		setup_stack_canary_segment(cpu);
		if (cpu == self)
			switch_to_new_gdt(cpu);
	}
	setup_cpu_local_masks();
}
