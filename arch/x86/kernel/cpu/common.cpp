// CPU identification: the vendor, family, model and stepping, the brand string and the
// capability words of each CPU, the topology steps the vendor drivers share, and the
// per-CPU start-of-day set-up of descriptor tables, task-state segment and FPU state.
#include <asm/vdso.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/delay.h>
#include <asm/desc.h>
#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/perf_event.h>
#include <asm/mtrr.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "cpu.h"

// Identifies each CPU and brings up its per-CPU state. early_cpu_init copies the built-in drivers
// into cpu_devs and takes a first look at the boot CPU; identify_cpu later starts the record
// afresh, reads CPUID, runs the vendor hooks, applies forced capabilities and masks the boot CPU's
// capability words with those of each other CPU. get_cpu_vendor leaves the matching driver in
// this_cpu, one pointer for the whole system, through which the later steps call their hooks.
// cpu_init separately loads descriptor tables, task register and FPU state. The boot options at
// the end set globals that these steps read.
#define MSR_IA32_SERIAL_DISABLE 0x119  // bit 21 turns the processor serial number off
#define AMD_MSR_PASSCODE 0x9c5a203aU   // opens the protected MSRs to the register-set read

extern "C" {
DEFINE_PER_CPU(cpuinfo_x86, cpu_info);
EXPORT_SYMBOL(per_cpu__cpu_info);
DEFINE_PER_CPU(tss_struct, init_tss);
// Two masks laid over the detected words by apply_forced_caps: bits to remove and bits to add.
// They outlive a record's reset, so a forced choice reaches each CPU identified afterwards.
u32 cpu_caps_cleared[NCAPINTS];
u32 cpu_caps_set[NCAPINTS];
int smp_num_siblings = 1;
EXPORT_SYMBOL(smp_num_siblings);
cpumask cpu_initialized_mask;
unsigned int boot_cpu_id;

const cpu_dev *const x86_cpu_dev_table[] = {
	&intel_cpu_dev, &amd_cpu_dev, &nsc_cpu_dev, &cyrix_cpu_dev,
	&centaur_cpu_dev, &transmeta_cpu_dev, &umc_cpu_dev,
};
const unsigned int x86_cpu_dev_count = sizeof(x86_cpu_dev_table) / sizeof(x86_cpu_dev_table[0]);
// early_cpu_init copies the table into cpu_devs, so a table longer than that array would lose
// drivers. Slots past the last driver stay null and end the loops over cpu_devs.
static_assert(sizeof(x86_cpu_dev_table) / sizeof(x86_cpu_dev_table[0]) <= X86_VENDOR_NUM);

const cpu_dev *cpu_devs[X86_VENDOR_NUM];
// Starts at the generic driver so that hooks can be reached through it before any vendor has
// matched.
const cpu_dev *this_cpu = &default_cpu;
int show_msr;
// -1 means no override. 0 is a real value: it makes display_cacheinfo skip the L2 step and keep
// the L1 sum.
int cachesize_override = -1;
const char *tsc_unstable_reason;
// Set by the TSC code once it stops trusting the counter; kept here for the vendor set-up,
// which reads it without the clocks.
int tsc_unstable;
int disable_x86_serial_nr = 1;
}

namespace {

bool unknown_vendor_reported;

// Processors without a known vendor: only the family tells a name, and only without CPUID.
void default_init(cpuinfo_x86 *c)
{
	if (c->cpuid_level == -1) {
		if (c->x86 == 4)
			strcpy(c->x86_model_id, "486");
		else if (c->x86 == 3)
			strcpy(c->x86_model_id, "386");
	}
}

// Whether a flag of EFLAGS can be toggled: ID means CPUID exists, AC tells a 486 from a 386.
bool flag_is_changeable_p(u32 flag)
{
	u32 f1, f2;
	// EFLAGS is pushed twice: one copy is worked on, the other stays on the stack for the last
	// popfl to restore. The flag is flipped, written and read back, so f1 and f2 differ in that
	// bit if the processor let it change. The asm must stay volatile, since a vendor driver can
	// switch CPUID on between two calls and the second must test again.
	__asm__ __volatile__("pushfl\n\t"
			     "pushfl\n\t"
			     "popl %0\n\t"
			     "movl %0, %1\n\t"
			     "xorl %2, %0\n\t"
			     "pushl %0\n\t"
			     "popfl\n\t"
			     "pushfl\n\t"
			     "popl %0\n\t"
			     "popfl\n\t"
			     : "=&r"(f1), "=&r"(f2)
			     : "ir"(flag));
	return (f1 ^ f2) & flag;
}

bool have_cpuid_p() { return flag_is_changeable_p(X86_EFLAGS_ID); }

}  // namespace

extern "C" const cpu_dev default_cpu = {
	.c_vendor = "Unknown",
	.c_ident = {nullptr, nullptr},
	.c_models = {},
	.c_early_init = nullptr,
	.c_init = default_init,
	.c_identify = nullptr,
	.c_size_cache = nullptr,
	.c_x86_vendor = X86_VENDOR_UNKNOWN,
};

namespace {

// A feature that is useless unless CPUID reaches the given leaf. A zero feature ends the table.
struct cpuid_dependent_feature {
	u32 feature;
	u32 level;
};
const cpuid_dependent_feature cpuid_dependent_features[] = {
	{X86_FEATURE_MWAIT, 0x00000005},
	{X86_FEATURE_DCA, 0x00000009},
	{X86_FEATURE_XSAVE, 0x0000000d},
	{0, 0},
};

// The order matches the output registers of cpuid(), so a table entry's reg can index the array
// filled from them.
enum cpuid_regs { CR_EAX, CR_EBX, CR_ECX, CR_EDX };
struct cpuid_bit {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 level;
};
const cpuid_bit cpuid_bits[] = {
	{X86_FEATURE_IDA, CR_EAX, 1, 0x00000006},
	{X86_FEATURE_ARAT, CR_EAX, 2, 0x00000006},
	{0, 0, 0, 0},
};

void init_scattered_cpuid_features(cpuinfo_x86 *c)
{
	for (const cpuid_bit *cb = cpuid_bits; cb->feature; cb++) {
		// Asks for the highest leaf of the same range, basic or extended. For level 6 the answer
		// must lie between 0x6 and 0xffff; anything else means the leaf is absent or the range is
		// not implemented, and its bits would be meaningless.
		u32 max_level = cpuid_eax(cb->level & 0xffff0000);
		if (max_level < cb->level || max_level > (cb->level | 0xffff))
			continue;
		u32 regs[4];
		cpuid(cb->level, &regs[CR_EAX], &regs[CR_EBX], &regs[CR_ECX], &regs[CR_EDX]);
		if (regs[cb->reg] & (1u << cb->bit))
			set_cpu_cap(c, cb->feature);
	}
}

// The brand string of leaves 0x80000002-4, left-justified.
void get_model_name(cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level < 0x80000004)
		return;
	// The three leaves return 16 bytes each, 48 in all, written straight into the name buffer;
	// byte 48 then holds the terminator, so the buffer needs at least 49 bytes.
	u32 *v = (u32 *)c->x86_model_id;
	cpuid(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	c->x86_model_id[48] = 0;

	char *p = c->x86_model_id, *q = c->x86_model_id;
	while (*p == ' ')
		p++;
	// Some processors pad the string on the left. With two leading spaces, p starts at index 2 and
	// the text moves down by two; the second loop then clears from the new end through index 48,
	// so no tail of the old text remains.
	if (p != q) {
		while (*p)
			*q++ = *p++;
		while (q <= &c->x86_model_id[48])
			*q++ = '\0';
	}
}

const char *table_lookup_model(const cpuinfo_x86 *c)
{
	// model_names has 16 entries, so a larger model number, possible once the extended model bits
	// are added, must not index it.
	if (c->x86_model >= 16)
		return nullptr;
	for (const cpu_model_info &info : this_cpu->c_models) {
		// Unused c_models slots have family 0 and are skipped. The name found may itself be null,
		// which identify_cpu treats like no match.
		if (info.family && info.family == c->x86)
			return info.model_names[c->x86_model];
	}
	return nullptr;
}

void apply_forced_caps(cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS; i++) {
		// Clearing comes before setting, so a bit present in both masks ends up set.
		c->x86_capability[i] &= ~cpu_caps_cleared[i];
		c->x86_capability[i] |= cpu_caps_set[i];
	}
}

// A Pentium III can report a serial number; it is switched off unless asked for.
void squash_the_stupid_serial_number(cpuinfo_x86 *c)
{
	if (!cpu_has(c, X86_FEATURE_PN) || !disable_x86_serial_nr)
		return;
	u32 lo, hi;
	rdmsr(MSR_IA32_SERIAL_DISABLE, lo, hi);
	lo |= 0x200000;
	wrmsr(MSR_IA32_SERIAL_DISABLE, lo, hi);
	printk(KERN_NOTICE "CPU serial number disabled.\n");
	clear_cpu_cap(c, X86_FEATURE_PN);
	// With the serial number off the processor may report a lower highest leaf, so the level is
	// read again. filter_cpuid_features runs after this and relies on the new value.
	c->cpuid_level = (int)cpuid_eax(0);
}

// A processor without CPUID: a 486 if AC toggles, else a 386, unless a vendor driver can
// switch CPUID on.
void identify_cpu_without_cpuid(cpuinfo_x86 *c)
{
	// The family must be set before the hooks run: cyrix_identify, for one, returns at once unless
	// it is 4.
	c->x86 = flag_is_changeable_p(X86_EFLAGS_AC) ? 4 : 3;
	for (const cpu_dev *dev : cpu_devs) {
		if (!dev)
			break;
		if (!dev->c_identify)
			continue;
		// The emptied vendor string serves as the answer: a hook that recognises its processor
		// writes the string, and the first to do so ends the search. The hook may also have
		// enabled CPUID, which is why both callers test have_cpuid_p again.
		c->x86_vendor_id[0] = 0;
		dev->c_identify(c);
		if (c->x86_vendor_id[0]) {
			get_cpu_vendor(c);
			break;
		}
	}
}

const struct {
	u32 min, max;
} msr_range_array[] = {
	{0x00000000, 0x00000418},
	{0xc0000000, 0xc000040b},
	{0xc0010000, 0xc0010142},
	{0xc0011000, 0xc001103b},
};

// Every MSR of the ranges that reads without fault.
void print_cpu_msr()
{
	for (const auto &range : msr_range_array) {
		// The upper bound is exclusive: the first range ends with 0x417.
		for (u32 index = range.min; index < range.max; index++) {
			u32 regs[8] = {};
			regs[1] = index;
			regs[7] = AMD_MSR_PASSCODE;
			if (rdmsr_safe_regs(regs))
				continue;
			printk(KERN_INFO " MSR%08x: %016llx\n", index, ((u64)regs[2] << 32) | regs[0]);
		}
	}
}

}  // namespace

extern "C" {

void cpu_detect(cpuinfo_x86 *c)
{
	u32 level;
	// The vendor string comes in the order EBX, EDX, ECX, so ECX goes to offset 8 and EDX to
	// offset 4. "GenuineIntel" arrives as "Genu", "ineI" and "ntel".
	cpuid(0x00000000, &level, (u32 *)&c->x86_vendor_id[0], (u32 *)&c->x86_vendor_id[8],
	      (u32 *)&c->x86_vendor_id[4]);
	c->x86_vendor_id[12] = 0;
	c->cpuid_level = (int)level;
	// Family 4 stands when the processor has CPUID but no leaf beyond 0.
	c->x86 = 4;
	if (c->cpuid_level > 0) {
		u32 tfms, misc, junk, cap0;
		cpuid(0x00000001, &tfms, &misc, &junk, &cap0);
		c->x86 = (tfms >> 8) & 0xf;
		c->x86_model = (tfms >> 4) & 0xf;
		c->x86_mask = tfms & 0xf;
		// The extended family is added at base family 0xf, the extended model from family 6 up.
		// 0x000106a5 gives family 6, model 0xa + 0x10 = 0x1a, stepping 5; 0x00100f42 gives family
		// 0xf + 1 = 0x10, model 4, stepping 2.
		if (c->x86 == 0xf)
			c->x86 += (tfms >> 20) & 0xff;
		if (c->x86 >= 0x6)
			c->x86_model += ((tfms >> 16) & 0xf) << 4;
		if (cap0 & (1u << 19)) {
			// The line size is reported in units of 8 bytes: a field of 8 means 64. Without the
			// CLFLUSH bit the caller's default of 32 stays.
			c->x86_clflush_size = ((misc >> 8) & 0xff) * 8;
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

void get_cpu_vendor(cpuinfo_x86 *c)
{
	const char *v = c->x86_vendor_id;
	for (const cpu_dev *dev : cpu_devs) {
		if (!dev)
			break;
		// The first identifier is compared without a null check, so a driver in cpu_devs must have
		// one; default_cpu has none and is kept out of that table.
		if (!strcmp(v, dev->c_ident[0]) || (dev->c_ident[1] && !strcmp(v, dev->c_ident[1]))) {
			this_cpu = dev;
			c->x86_vendor = (u8)dev->c_x86_vendor;
			return;
		}
	}
	// The message appears once per boot, however many CPUs share the unknown vendor.
	if (!unknown_vendor_reported) {
		unknown_vendor_reported = true;
		printk(KERN_ERR "CPU: vendor_id '%s' unknown, using generic init.\n"
		       "CPU: Your system may be unstable.\n", v);
	}
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	this_cpu = &default_cpu;
}

void get_cpu_cap(cpuinfo_x86 *c)
{
	if (c->cpuid_level > 0) {
		u32 tfms, ebx, excap, capability;
		cpuid(0x00000001, &tfms, &ebx, &excap, &capability);
		c->x86_capability[0] = capability;
		c->x86_capability[4] = excap;
	}

	u32 xlvl = cpuid_eax(0x80000000);
	c->extended_cpuid_level = xlvl;
	// A processor without extended leaves can answer this query with unrelated data, so the upper
	// half must read 0x8000 before leaf 0x80000001 is used.
	if ((xlvl & 0xffff0000) == 0x80000000 && xlvl > 0x80000000) {
		c->x86_capability[1] = cpuid_edx(0x80000001);
		c->x86_capability[6] = cpuid_ecx(0x80000001);
	}
	if (c->extended_cpuid_level >= 0x80000008) {
		u32 eax = cpuid_eax(0x80000008);
		c->x86_virt_bits = (eax >> 8) & 0xff;
		c->x86_phys_bits = eax & 0xff;
	} else {
		c->x86_phys_bits = 36;
	}
	if (c->extended_cpuid_level >= 0x80000007)
		c->x86_power = (int)cpuid_edx(0x80000007);
	init_scattered_cpuid_features(c);
}

// Drops features whose leaf the processor does not offer: XSAVE needs leaf 0xd, so a CPU whose
// cpuid_level is 0xa loses it. Basic levels are compared as signed numbers because cpuid_level is
// -1 without CPUID. early_cpu_init passes false for warn, so the warning is left to the full
// identification.
void filter_cpuid_features(cpuinfo_x86 *c, bool warn)
{
	for (const cpuid_dependent_feature *df = cpuid_dependent_features; df->feature; df++) {
		if (!cpu_has(c, df->feature))
			continue;
		// Levels with the top bit set are extended leaves.
		bool missing = (s32)df->level < 0 ? df->level > c->extended_cpuid_level
						  : (s32)df->level > c->cpuid_level;
		if (!missing)
			continue;
		clear_cpu_cap(c, df->feature);
		if (warn)
			printk(KERN_WARNING "CPU: CPU feature %s disabled, no CPUID level 0x%x\n",
			       x86_cap_flags[df->feature], df->level);
	}
}

// Splits the initial APIC id into package and core for processors without leaf 0xB topology.
// x86_max_cores must already hold the core count, since it is a divisor here. When the extended
// topology has been read, its results are left alone, unless CMP_LEGACY is set, which goes
// straight to the report.
void detect_ht(cpuinfo_x86 *c)
{
	if (!cpu_has(c, X86_FEATURE_HT))
		return;
	if (cpu_has(c, X86_FEATURE_CMP_LEGACY))
		goto out;
	if (cpu_has(c, X86_FEATURE_XTOPOLOGY))
		return;
	{
		u32 eax, ebx, ecx, edx;
		cpuid(1, &eax, &ebx, &ecx, &edx);
		smp_num_siblings = (ebx & 0xff0000) >> 16;
		if (smp_num_siblings == 1) {
			printk(KERN_INFO "CPU: Hyper-Threading is disabled\n");
			goto out;
		}
		if (smp_num_siblings <= 1)
			goto out;
		// More siblings than the kernel has CPU ids for is not believed: the count falls back to 1
		// and the ids keep their earlier values.
		if (smp_num_siblings > (int)nr_cpu_ids) {
			printk(KERN_WARNING "CPU: Unsupported number of siblings %d", smp_num_siblings);
			smp_num_siblings = 1;
			return;
		}
		int index_msb = get_count_order(smp_num_siblings);
		// At this point the count covers all logical CPUs of the package. With 8 of them, 4 cores
		// and an APIC driver that shifts the id right, id 13 gives package 13 >> 3 = 1; the count
		// becomes 2 threads per core, and the core is (13 >> 1) & 3 = 2.
		c->phys_proc_id = (u16)apic->phys_pkg_id(c->initial_apicid, index_msb);
		smp_num_siblings = smp_num_siblings / c->x86_max_cores;
		index_msb = get_count_order(smp_num_siblings);
		int core_bits = get_count_order(c->x86_max_cores);
		c->cpu_core_id = (u16)(apic->phys_pkg_id(c->initial_apicid, index_msb) & ((1 << core_bits) - 1));
	}
out:
	if (c->x86_max_cores * smp_num_siblings > 1) {
		printk(KERN_INFO "CPU: Physical Processor ID: %d\n", c->phys_proc_id);
		printk(KERN_INFO "CPU: Processor Core ID: %d\n", c->cpu_core_id);
	}
}

#define SMT_LEVEL 0
#define LEAFB_SUBTYPE(ecx) (((ecx) >> 8) & 0xff)
#define SMT_TYPE 1
#define CORE_TYPE 2
#define BITS_SHIFT_NEXT_LEVEL(eax) ((eax) & 0x1f)
#define LEVEL_MAX_SIBLINGS(ebx) ((ebx) & 0xffff)

// The topology of leaf 0xB: threads per core and cores per package from their levels.
void detect_extended_topology(cpuinfo_x86 *c)
{
	if (c->cpuid_level < 0xb)
		return;
	u32 eax, ebx, ecx, edx;
	cpuid_count(0xb, SMT_LEVEL, &eax, &ebx, &ecx, &edx);
	// An empty or non-thread first level means that leaf 0xB carries no usable topology. Nothing
	// has been changed yet, so detect_ht can still do the work.
	if (ebx == 0 || LEAFB_SUBTYPE(ecx) != SMT_TYPE)
		return;

	// Makes detect_ht keep the values found here, so this method has to run first.
	set_cpu_cap(c, X86_FEATURE_XTOPOLOGY);
	c->initial_apicid = (u16)edx;
	smp_num_siblings = LEVEL_MAX_SIBLINGS(ebx);
	// The width counts the low id bits to shift away to reach the next level. If no core level
	// follows, the thread level's own width and count stay in use, which gives one core.
	unsigned ht_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
	unsigned core_level_siblings = smp_num_siblings;
	unsigned core_plus_mask_width = ht_mask_width;

	// Sub-leaves are bounded by the 8-bit level number the processor reports.
	for (unsigned sub_index = 1; sub_index < 256; sub_index++) {
		cpuid_count(0xb, sub_index, &eax, &ebx, &ecx, &edx);
		if (LEAFB_SUBTYPE(ecx) == CORE_TYPE) {
			core_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
			core_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
			break;
		}
		if (LEAFB_SUBTYPE(ecx) == 0)
			break;
	}

	// With widths 1 and 4 the mask is 0xf >> 1 = 7. APIC id 0x15 then gives core 0xa & 7 = 2 and
	// package 1 when the driver shifts the id right; 8 logical CPUs at core level over 2 threads
	// make 4 cores.
	u32 core_select_mask = (~(~0u << core_plus_mask_width)) >> ht_mask_width;
	c->cpu_core_id = (u16)(apic->phys_pkg_id(c->initial_apicid, ht_mask_width) & core_select_mask);
	c->phys_proc_id = (u16)apic->phys_pkg_id(c->initial_apicid, core_plus_mask_width);
	c->apicid = (u16)apic->phys_pkg_id(c->initial_apicid, 0);
	c->x86_max_cores = smp_num_siblings ? (u16)(core_level_siblings / smp_num_siblings) : 1;
	if (!c->x86_max_cores)
		c->x86_max_cores = 1;  // levels that contradict each other: one core

	printk(KERN_INFO "CPU: Physical Processor ID: %d\n", c->phys_proc_id);
	if (c->x86_max_cores > 1)
		printk(KERN_INFO "CPU: Processor Core ID: %d\n", c->cpu_core_id);
}

// The cache sizes of the AMD-style leaves 0x80000005 and 0x80000006.
void display_cacheinfo(cpuinfo_x86 *c)
{
	u32 n = c->extended_cpuid_level;
	u32 dummy, ecx, edx, l2size;
	if (n >= 0x80000005) {
		cpuid(0x80000005, &dummy, &dummy, &ecx, &edx);
		printk(KERN_INFO "CPU: L1 I Cache: %dK (%d bytes/line), D cache %dK (%d bytes/line)\n",
		       edx >> 24, edx & 0xff, ecx >> 24, ecx & 0xff);
		// The sum of both L1 caches in KB is a provisional size, replaced below when an L2 size is
		// known.
		c->x86_cache_size = (int)((ecx >> 24) + (edx >> 24));
	}
	if (n < 0x80000006)
		return;
	cpuid(0x80000006, &dummy, &dummy, &ecx, &edx);
	l2size = ecx >> 16;
	// The vendor hook corrects the size first and the boot option comes after it, so the option
	// has the last word.
	if (this_cpu->c_size_cache)
		l2size = this_cpu->c_size_cache(c, l2size);
	if (cachesize_override != -1)
		l2size = (u32)cachesize_override;
	if (l2size == 0)
		return;
	c->x86_cache_size = (int)l2size;
	printk(KERN_INFO "CPU: L2 Cache: %dK (%d bytes/line)\n", l2size, ecx & 0xff);
}

void print_cpu_info(cpuinfo_x86 *c)
{
	const char *vendor = nullptr;
	if (c->x86_vendor < X86_VENDOR_NUM)
		vendor = this_cpu->c_vendor;
	else if (c->cpuid_level >= 0)
		vendor = c->x86_vendor_id;

	// Many brand strings already contain the vendor, which would otherwise be printed twice.
	if (vendor && !strstr(c->x86_model_id, vendor))
		printk(KERN_CONT "%s ", vendor);
	if (c->x86_model_id[0])
		printk(KERN_CONT "%s", c->x86_model_id);
	else
		printk(KERN_CONT "%d86", c->x86);
	if (c->x86_mask || c->cpuid_level >= 0)
		printk(KERN_CONT " stepping %02x\n", c->x86_mask);
	else
		printk(KERN_CONT "\n");
	// show_msr counts CPUs from index 0: a value of 1 dumps the registers of CPU 0 alone.
	if (c->cpu_index < show_msr)
		print_cpu_msr();
}

// Has to run before identify_cpu, whose vendor search reads the cpu_devs array filled here. The
// boot CPU gets just enough for early code: vendor, capabilities, address widths and the driver's
// early hook.
void early_cpu_init(void)
{
	cpuinfo_x86 *c = &boot_cpu_data;
	printk(KERN_INFO "KERNEL supported cpus:\n");
	for (unsigned int i = 0; i < x86_cpu_dev_count && i < X86_VENDOR_NUM; i++) {
		const cpu_dev *dev = x86_cpu_dev_table[i];
		cpu_devs[i] = dev;
		for (const char *ident : dev->c_ident) {
			if (ident)
				printk(KERN_INFO "  %s %s\n", dev->c_vendor, ident);
		}
	}

	c->x86_clflush_size = 32;
	c->x86_phys_bits = 32;
	c->x86_virt_bits = 32;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	if (!have_cpuid_p())
		identify_cpu_without_cpuid(c);
	// Tested a second time because identify_cpu_without_cpuid may have switched CPUID on; if it is
	// still missing, the CPUID steps below cannot run.
	if (!have_cpuid_p())
		return;
	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	if (this_cpu->c_early_init)
		this_cpu->c_early_init(c);
	c->cpu_index = (u16)boot_cpu_id;
	filter_cpuid_features(c, false);
}

// Fills the record from scratch, so values left by early_cpu_init or an earlier run do not leak
// in. The order matters: vendor before hooks, hooks before the filter, and the final capability
// words before they are merged into the boot CPU's.
void identify_cpu(cpuinfo_x86 *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->x86_cache_size = -1;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = c->x86_mask = 0;
	c->x86_vendor_id[0] = '\0';
	c->x86_model_id[0] = '\0';
	c->x86_max_cores = 1;
	c->x86_coreid_bits = 0;
	c->cpuid_level = -1;
	c->x86_clflush_size = 32;
	c->x86_phys_bits = 32;
	c->x86_virt_bits = 32;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	if (!have_cpuid_p())
		identify_cpu_without_cpuid(c);
	if (have_cpuid_p()) {
		cpu_detect(c);
		get_cpu_vendor(c);
		get_cpu_cap(c);
		if (c->cpuid_level >= 0x00000001) {
			// The APIC id sits in the top byte of EBX, so it is limited to 8 bits here;
			// detect_extended_topology can replace it with the wider id of leaf 0xB.
			c->initial_apicid = (u16)((cpuid_ebx(1) >> 24) & 0xff);
			c->apicid = (u16)apic->phys_pkg_id(c->initial_apicid, 0);
			c->phys_proc_id = c->initial_apicid;
		}
		get_model_name(c);
		clear_cpu_cap(c, X86_FEATURE_NOPL);
	}

	if (this_cpu->c_identify)
		this_cpu->c_identify(c);
	// Applied before c_init so that the driver sees the forced choices, and again after
	// init_hypervisor because the steps in between may set or clear the same bits.
	apply_forced_caps(c);
	if (this_cpu->c_init)
		this_cpu->c_init(c);

	squash_the_stupid_serial_number(c);
	filter_cpuid_features(c, true);

	// Fallback for processors without a brand string: first the driver's table, then the numbers
	// in hex, so family 6, model 26 becomes "06/1a".
	if (!c->x86_model_id[0]) {
		const char *p = table_lookup_model(c);
		if (p)
			strcpy(c->x86_model_id, p);
		else
			snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86, c->x86_model);
	}

	init_hypervisor(c);
	apply_forced_caps(c);

	// The boot CPU's record keeps only what every CPU has.
	if (c != &boot_cpu_data) {
		// A feature missing on one CPU disappears from boot_cpu_data, so code that tests the boot
		// record does not use it on a CPU that lacks it.
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.x86_capability[i] &= c->x86_capability[i];
	}
	mcheck_init(c);
	select_idle_routine(c);
}

// The performance counters join the boot CPU's set-up with the performance-events layer.
void identify_boot_cpu(void)
{
	identify_cpu(&boot_cpu_data);
	enable_sep_cpu();
	init_hw_perf_events();
}

void identify_secondary_cpu(cpuinfo_x86 *c)
{
	// The boot record accumulates the common capabilities of the other CPUs; identifying into it
	// again would wipe that result.
	BUG_ON(c == &boot_cpu_data);
	identify_cpu(c);
	enable_sep_cpu();
	mtrr_ap_init();
}

void load_percpu_segment(int)
{
	// Loading a selector makes the processor fetch its descriptor from the current GDT. The
	// selectors are the same on each CPU; the table behind them differs, so the argument is not
	// needed.
	loadsegment(fs, __KERNEL_PERCPU);
	loadsegment(gs, __KERNEL_STACK_CANARY);
}

// Loads this CPU's own descriptor table; before this the CPU runs on the boot table.
void switch_to_new_gdt(int cpu)
{
	// The limit is the offset of the last valid byte, hence size minus one. Segment registers keep
	// their cached descriptors across the load, so fs and gs are reloaded afterwards to pick up
	// this CPU's bases.
	desc_ptr gdt_descr = {GDT_SIZE - 1, (unsigned long)get_cpu_gdt_table(cpu)};
	load_gdt(&gdt_descr);
	load_percpu_segment(cpu);
}

void idle_regs(pt_regs *regs)
{
	// Zero would be a null selector; fs and gs need real values because kernel code reaches
	// per-CPU data and the stack canary through them.
	memset(regs, 0, sizeof(*regs));
	regs->fs = __KERNEL_PERCPU;
	regs->gs = __KERNEL_STACK_CANARY;
}

void setup_cpu_local_masks(void) {}

void cpu_init(void)
{
	int cpu = smp_processor_id();
	task_struct *curr = current;
	tss_struct *t = &per_cpu(init_tss, cpu);

	// The bit is tested and set in one step. A CPU that comes through here twice stays in the loop
	// for good, with interrupts enabled, rather than rebuild tables that are in use.
	if (cpumask_test_and_set_cpu(cpu, &cpu_initialized_mask)) {
		printk(KERN_WARNING "CPU#%d already initialized!\n", cpu);
		for (;;)
			local_irq_enable();
	}
	printk(KERN_INFO "Initializing CPU#%d\n", cpu);

	if (cpu_has_vme || cpu_has_tsc || cpu_has_de)
		clear_in_cr4(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);

	load_idt(&idt_descr);
	switch_to_new_gdt(cpu);

	// No task has an address space of its own this early.
	BUG_ON(curr->mm);

	// The task-state segment: the kernel stack, no I/O permission (the bitmap denies every
	// port), and the descriptors of it and of the double-fault task.
	memset(t->io_bitmap, 0xff, sizeof(t->io_bitmap));
	t->x86_tss.ss0 = __KERNEL_DS;
	t->x86_tss.ss1 = __KERNEL_CS;
	load_sp0(t, &curr->thread);
	// The descriptor must be in the GDT before load_TR_desc, which loads the task register from
	// that entry.
	set_tss_desc(cpu, GDT_ENTRY_TSS, t);
	load_TR_desc();
	set_ldt(nullptr, 0);
	t->x86_tss.io_bitmap_base = offsetof(tss_struct, io_bitmap);
	// The double-fault handler is entered by a hardware task switch, which takes CR3 from the
	// segment; it has to point at page tables that map the kernel.
	doublefault_tss.x86_tss.__cr3 = __pa(swapper_pg_dir);
	set_tss_desc(cpu, GDT_ENTRY_DOUBLEFAULT_TSS, &doublefault_tss);

	// Clears the four breakpoint addresses, then status and control. Registers 4 and 5 are left
	// out, being aliases of 6 and 7.
	for (int i = 0; i < 4; i++)
		set_debugreg(0, i);
	set_debugreg(0, 6);
	set_debugreg(0, 7);

	current_thread_info()->status = cpu_has_xsave ? THS_XSAVE : 0;
	clear_used_math(curr);
	mxcsr_feature_mask_init();
	if ((unsigned)cpu == boot_cpu_id)
		init_thread_xstate();
	xsave_init();
}

}  // extern "C"

// Boot options.
extern "C" {

// Accepts a bit number counted across the capability words: 75 is word 2, bit 11. A missing or
// out-of-range number returns 0, which reports the option as not handled.
int __init setup_disablecpuid(char *arg)
{
	int bit;
	if (!get_option(&arg, &bit) || bit < 0 || bit >= NCAPINTS * 32)
		return 0;
	setup_clear_cpu_cap(bit);
	return 1;
}

int __init setup_noclflush(char *)
{
	setup_clear_cpu_cap(X86_FEATURE_CLFLSH);
	return 1;
}

int __init x86_fxsr_setup(char *)
{
	setup_clear_cpu_cap(X86_FEATURE_FXSR);
	// The SSE registers are saved with FXSAVE, so SSE has to go together with it.
	setup_clear_cpu_cap(X86_FEATURE_XMM);
	return 1;
}

int __init x86_sep_setup(char *)
{
	setup_clear_cpu_cap(X86_FEATURE_SEP);
	return 1;
}

int __init x86_xsave_setup(char *)
{
	setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	return 1;
}

int __init x86_serial_nr_setup(char *)
{
	disable_x86_serial_nr = 0;
	return 1;
}

int __init cachesize_setup(char *str)
{
	// The size is in KB. Base 0 lets the prefix choose the notation, so 512 and 0x200 mean the
	// same.
	cachesize_override = (int)simple_strtol(str, nullptr, 0);
	return 1;
}

int __init setup_show_msr(char *arg)
{
	// Stays 0 if no number follows, and zero or negative values leave show_msr as it was.
	int num = 0;
	get_option(&arg, &num);
	if (num > 0)
		show_msr = num;
	return 1;
}

}  // extern "C"

__setup("clearcpuid=", setup_disablecpuid);
__setup("noclflush", setup_noclflush);
__setup("nofxsr", x86_fxsr_setup);
__setup("nosep", x86_sep_setup);
__setup("noxsave", x86_xsave_setup);
__setup("serialnumber", x86_serial_nr_setup);
__setup("cachesize=", cachesize_setup);
__setup("show_msr=", setup_show_msr);
