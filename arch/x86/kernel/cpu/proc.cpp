// /proc/cpuinfo: one record per online CPU from its identification record.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/tsc.h>
#include <quorv/cpufreq.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/seq_file.h>

namespace {

// Prints /proc/cpuinfo through the seq_file iterator, one CPU a step. c_start turns a position
// into the cpu_info entry of an online CPU and writes the number it settled on back to the
// position; c_next adds one and searches again; show_cpuinfo formats the entry it is handed. The
// iterator takes no lock, so c_stop has nothing to release.
const char *yes_no(int v) { return v ? "yes" : "no"; }

void show_cpuinfo_core(seq_file *m, const cpuinfo_x86 *c, unsigned int cpu)
{
	seq_printf(m, "physical id\t: %d\n", c->phys_proc_id);
	seq_printf(m, "siblings\t: %d\n", cpumask_weight(cpu_core_mask((int)cpu)));
	seq_printf(m, "core id\t\t: %d\n", c->cpu_core_id);
	seq_printf(m, "cpu cores\t: %d\n", c->booted_cores);
	seq_printf(m, "apicid\t\t: %d\n", c->apicid);
	seq_printf(m, "initial apicid\t: %d\n", c->initial_apicid);
}

// The record of the first online CPU at or after position *pos, or null at the end.
void *c_start(seq_file *, loff_t *pos)
{
	// The range is checked on the 64-bit position, before the cast below narrows it: 2^32 would
	// otherwise become CPU 0 and start the listing again.
	if (*pos < 0 || *pos >= nr_cpu_ids)
		return nullptr;
	unsigned int cpu = (unsigned int)*pos;
	if (!cpu_online(cpu))
		cpu = cpumask_next((int)cpu, cpu_online_mask);
	*pos = cpu;
	// With no online CPU left the search ends at or past nr_cpu_ids. The position has already been
	// stored, so a later read from it ends at once too.
	if ((int)cpu >= nr_cpu_ids)
		return nullptr;
	return &per_cpu(cpu_info, cpu);
}

void *c_next(seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	return c_start(m, pos);
}

void c_stop(seq_file *, void *) {}

}  // namespace

extern "C" {

int show_cpuinfo(seq_file *m, void *v)
{
	const cpuinfo_x86 *c = static_cast<const cpuinfo_x86 *>(v);
	unsigned int cpu = c->cpu_index;

	seq_printf(m,
		   "processor\t: %u\n"
		   "vendor_id\t: %s\n"
		   "cpu family\t: %d\n"
		   "model\t\t: %u\n"
		   "model name\t: %s\n",
		   cpu, c->x86_vendor_id[0] ? c->x86_vendor_id : "unknown", c->x86,
		   c->x86_model, c->x86_model_id[0] ? c->x86_model_id : "unknown");

	if (c->x86_mask || c->cpuid_level >= 0)
		seq_printf(m, "stepping\t: %d\n", c->x86_mask);
	else
		seq_printf(m, "stepping\t: unknown\n");

	if (cpu_has(c, X86_FEATURE_TSC)) {
		// The frequency-scaling core's current frequency, else the measured TSC rate.
		unsigned long khz = cpufreq_quick_get(cpu);
		if (!khz)
			khz = cpu_khz;
		seq_printf(m, "cpu MHz\t\t: %u.%03u\n", (unsigned)(khz / 1000), (unsigned)(khz % 1000));
	}

	if (c->x86_cache_size >= 0)
		seq_printf(m, "cache size\t: %d KB\n", c->x86_cache_size);

	if ((unsigned)c->x86_max_cores * (unsigned)smp_num_siblings > 1)
		show_cpuinfo_core(m, c, cpu);

	seq_printf(m,
		   "fdiv_bug\t: %s\n"
		   "hlt_bug\t\t: %s\n"
		   "f00f_bug\t: %s\n"
		   "coma_bug\t: %s\n"
		   "fpu\t\t: %s\n"
		   "fpu_exception\t: %s\n"
		   "cpuid level\t: %d\n"
		   "wp\t\t: %s\n",
		   yes_no(c->fdiv_bug), yes_no(!c->hlt_works_ok), yes_no(c->f00f_bug), yes_no(c->coma_bug),
		   yes_no(c->hard_math), yes_no(c->hard_math), c->cpuid_level, yes_no(c->wp_works_ok));

	// The line is left open here; the newline that ends it leads the bogomips format below.
	seq_printf(m, "flags\t\t:");
	for (unsigned i = 0; i < 32 * NCAPINTS; i++)
		if (cpu_has(c, i) && x86_cap_flags[i])
			seq_printf(m, " %s", x86_cap_flags[i]);

	// Both divisors assume 250 ticks a second. A loops_per_jiffy of 4789123 gives 4789123 / 2000 =
	// 2394 and (4789123 / 20) % 100 = 56, printed as 2394.56.
	seq_printf(m, "\nbogomips\t: %lu.%02lu\n", c->loops_per_jiffy / (500000 / 250),
		   (c->loops_per_jiffy / (5000 / 250)) % 100);
	seq_printf(m, "clflush size\t: %u\n", c->x86_clflush_size);
	seq_printf(m, "cache_alignment\t: %d\n", c->x86_cache_alignment);
	seq_printf(m, "address sizes\t: %u bits physical, %u bits virtual\n", c->x86_phys_bits,
		   c->x86_virt_bits);

	seq_printf(m, "power management:");
	for (unsigned i = 0; i < 32; i++) {
		if (!(c->x86_power & (1U << i)))
			continue;
		// A set bit with an empty name prints nothing, while one with a null name prints its
		// number, such as [9].
		if (x86_power_flags[i])
			seq_printf(m, "%s%s", x86_power_flags[i][0] ? " " : "", x86_power_flags[i]);
		else
			seq_printf(m, " [%d]", i);
	}
	seq_printf(m, "\n\n");
	return 0;
}

const seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_cpuinfo,
};

}
