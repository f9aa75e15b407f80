// Cache sizes at identification time: Intel's deterministic cache leaf 4 and descriptor
// leaf 2, leaf 4 emulated from the AMD extended leaves, the last-level-cache id of each CPU,
// and the AMD L3 index disable through the northbridge.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/k8.h>
#include <asm/msr.h>
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>

#include "cpu.h"

#define LVL_1_INST 1
#define LVL_1_DATA 2
#define LVL_2 3
#define LVL_3 4
#define LVL_TRACE 5

#define CACHE_TYPE_NULL 0
#define CACHE_TYPE_DATA 1
#define CACHE_TYPE_INST 2
#define CACHE_TYPE_UNIFIED 3

// A processor reports a handful of leaf-4 caches; more means the answers make no sense.
#define MAX_CACHE_LEAVES 16

#define LLC_ID_UNKNOWN 0xff

extern "C" {
// Every CPU's copy starts from this value.
DEFINE_PER_CPU(u16, cpu_llc_id) = LLC_ID_UNKNOWN;
unsigned short num_cache_leaves;
}

namespace {

bool leaves_counted;

struct cache_descriptor {
	unsigned char descriptor;
	char cache_type;
	short size;  // KB, or K micro-ops for a trace cache
};

// Leaf-2 descriptor bytes, sorted; a zero descriptor ends the table.
const cache_descriptor cache_table[] = {
	{0x06, LVL_1_INST, 8},
	{0x08, LVL_1_INST, 16},
	{0x09, LVL_1_INST, 32},
	{0x0a, LVL_1_DATA, 8},
	{0x0c, LVL_1_DATA, 16},
	{0x0d, LVL_1_DATA, 16},
	{0x21, LVL_2, 256},
	{0x22, LVL_3, 512},
	{0x23, LVL_3, 1024},
	{0x25, LVL_3, 2048},
	{0x29, LVL_3, 4096},
	{0x2c, LVL_1_DATA, 32},
	{0x30, LVL_1_INST, 32},
	{0x39, LVL_2, 128},
	{0x3a, LVL_2, 192},
	{0x3b, LVL_2, 128},
	{0x3c, LVL_2, 256},
	{0x3d, LVL_2, 384},
	{0x3e, LVL_2, 512},
	{0x3f, LVL_2, 256},
	{0x41, LVL_2, 128},
	{0x42, LVL_2, 256},
	{0x43, LVL_2, 512},
	{0x44, LVL_2, 1024},
	{0x45, LVL_2, 2048},
	{0x46, LVL_3, 4096},
	{0x47, LVL_3, 8192},
	{0x49, LVL_3, 4096},
	{0x4a, LVL_3, 6144},
	{0x4b, LVL_3, 8192},
	{0x4c, LVL_3, 12288},
	{0x4d, LVL_3, 16384},
	{0x4e, LVL_2, 6144},
	{0x60, LVL_1_DATA, 16},
	{0x66, LVL_1_DATA, 8},
	{0x67, LVL_1_DATA, 16},
	{0x68, LVL_1_DATA, 32},
	{0x70, LVL_TRACE, 12},
	{0x71, LVL_TRACE, 16},
	{0x72, LVL_TRACE, 32},
	{0x73, LVL_TRACE, 64},
	{0x78, LVL_2, 1024},
	{0x79, LVL_2, 128},
	{0x7a, LVL_2, 256},
	{0x7b, LVL_2, 512},
	{0x7c, LVL_2, 1024},
	{0x7d, LVL_2, 2048},
	{0x7f, LVL_2, 512},
	{0x82, LVL_2, 256},
	{0x83, LVL_2, 512},
	{0x84, LVL_2, 1024},
	{0x85, LVL_2, 2048},
	{0x86, LVL_2, 512},
	{0x87, LVL_2, 1024},
	{0xd0, LVL_3, 512},
	{0xd1, LVL_3, 1024},
	{0xd2, LVL_3, 2048},
	{0xd6, LVL_3, 1024},
	{0xd7, LVL_3, 2048},
	{0xd8, LVL_3, 4096},
	{0xdc, LVL_3, 2048},
	{0xdd, LVL_3, 4096},
	{0xde, LVL_3, 8192},
	{0xe2, LVL_3, 2048},
	{0xe3, LVL_3, 4096},
	{0xe4, LVL_3, 8192},
	{0xea, LVL_3, 12288},
	{0xeb, LVL_3, 18432},
	{0xec, LVL_3, 24576},
	{0x00, 0, 0},
};

// The fields of a leaf-4 answer.
inline unsigned leaf_type(u32 eax) { return eax & 0x1f; }
inline unsigned leaf_level(u32 eax) { return (eax >> 5) & 0x7; }
inline unsigned leaf_threads_sharing(u32 eax) { return ((eax >> 14) & 0xfff) + 1; }
inline unsigned long leaf_size(u32 ebx, u32 ecx)
{
	return (unsigned long)(ecx + 1) * ((ebx & 0xfff) + 1) * (((ebx >> 12) & 0x3ff) + 1) *
	       ((ebx >> 22) + 1);
}

// The AMD associativity codes, the emulated leaves' levels and types.
const unsigned short assocs[16] = {0, 1, 2, 0, 4, 0, 8, 0, 16, 0, 32, 48, 64, 96, 128, 0xffff};
const unsigned char levels[] = {1, 1, 2, 3};
const unsigned char types[] = {CACHE_TYPE_DATA, CACHE_TYPE_INST, CACHE_TYPE_UNIFIED, CACHE_TYPE_UNIFIED};

// The L1 associativity byte: codes below 16 through the table, 0xff fully associative, any
// other value the number of ways itself.
unsigned l1_assoc(unsigned byte)
{
	if (byte < 16)
		return assocs[byte];
	return byte == 0xff ? 0xffff : byte;
}

// Leaf 4 rebuilt from the AMD extended leaves: 0 L1 data, 1 L1 instruction, 2 L2, 3 L3.
void amd_cpuid4(int leaf, u32 *eax, u32 *ebx, u32 *ecx)
{
	u32 dummy, l1d, l1i, l2, l3;
	const cpuinfo_x86 *c = &per_cpu(cpu_info, smp_processor_id());
	unsigned line_size, lines_per_tag, assoc, size_in_kb;

	*eax = *ebx = *ecx = 0;
	cpuid(0x80000005, &dummy, &dummy, &l1d, &l1i);
	cpuid(0x80000006, &dummy, &dummy, &l2, &l3);

	switch (leaf) {
	case 0:
	case 1: {
		u32 l1 = leaf ? l1i : l1d;
		if (!l1)
			return;
		line_size = l1 & 0xff;
		lines_per_tag = (l1 >> 8) & 0xff;
		assoc = l1_assoc((l1 >> 16) & 0xff);
		size_in_kb = l1 >> 24;
		break;
	}
	case 2:
		if (!l2)
			return;
		line_size = l2 & 0xff;
		lines_per_tag = (l2 >> 8) & 0xf;
		assoc = assocs[(l2 >> 12) & 0xf];
		// The record carries the errata corrections of the K7 driver.
		size_in_kb = c->x86_cache_size > 0 ? (unsigned)c->x86_cache_size : 0;
		break;
	case 3:
		if (!l3)
			return;
		line_size = l3 & 0xff;
		lines_per_tag = (l3 >> 8) & 0xf;
		assoc = assocs[(l3 >> 12) & 0xf];
		size_in_kb = (l3 >> 18) * 512;
		if (boot_cpu_has(X86_FEATURE_AMD_DCM)) {
			size_in_kb >>= 1;
			assoc >>= 1;
		}
		break;
	default:
		return;
	}
	// A leaf without lines or ways describes no cache.
	if (!line_size || !assoc)
		return;

	*eax = types[leaf] | (levels[leaf] << 5) | (1u << 8) | ((u32)(c->x86_max_cores - 1) << 26);
	// A fully associative cache is one set of all its lines (as many as the ways field holds).
	unsigned ways = assoc;
	if (assoc == 0xffff) {
		*eax |= 1u << 9;
		ways = size_in_kb * 1024 / line_size;
		if (ways > 1024)
			ways = 1024;
		if (!ways)
			ways = 1;
	}
	ways = ((ways - 1) & 0x3ff) + 1;
	*ebx = (line_size - 1) | (((lines_per_tag - 1) & 0x3ff) << 12) | ((ways - 1) << 22);
	u32 sets = size_in_kb * 1024 / line_size / ways;
	*ecx = sets ? sets - 1 : 0;
}

unsigned short find_num_cache_leaves()
{
	unsigned short i = 0;
	for (; i < MAX_CACHE_LEAVES; i++) {
		u32 eax, ebx, ecx, edx;
		cpuid_count(4, i, &eax, &ebx, &ecx, &edx);
		if (leaf_type(eax) == CACHE_TYPE_NULL)
			break;
	}
	return i;
}

// The first northbridge's count of L3 indices each subcache may lose; 0 when the processor
// has no L3 index disable or no northbridge was found.
unsigned int amd_l3_indices(int index)
{
	const cpuinfo_x86 &c = boot_cpu_data;
	if (index < 3 || c.x86 < 0x10 || c.x86 == 0x11)
		return 0;
	if (c.x86 == 0x10 && (c.x86_model < 8 || c.x86_mask < 1))
		return 0;
	if (!num_k8_northbridges || !k8_northbridges || !k8_northbridges[0])
		return 0;
	u32 val;
	pci_read_config_dword(k8_northbridges[0], 0x1c4, &val);
	unsigned int sc0 = !(val & (1u << 0));
	unsigned int sc1 = !(val & (1u << 4));
	unsigned int sc2 = !(val & (1u << 8)) + !(val & (1u << 9));
	unsigned int sc3 = !(val & (1u << 12)) + !(val & (1u << 13));
	unsigned int most = max(max(sc0, sc1), max(sc2, sc3));
	return most << 10;
}

// The northbridge of the node a CPU belongs to, or none.
pci_dev *amd_cpu_northbridge(unsigned int cpu)
{
	unsigned int node = amd_get_nb_id((int)cpu);
	return k8_northbridges && (int)node < num_k8_northbridges ? k8_northbridges[node] : nullptr;
}

}  // namespace

extern "C" {

// One cache leaf, real or emulated: 0, or -EIO when the leaf describes no cache. An AMD L3
// may let indices be disabled: a northbridge register says how many. With every subcache off
// none may be, and the leaf is not marked.
int cpuid4_cache_lookup_regs(int index, _cpuid4_info_regs *this_leaf)
{
	u32 eax, ebx, ecx, edx;
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD)
		amd_cpuid4(index, &eax, &ebx, &ecx);
	else
		cpuid_count(4, index, &eax, &ebx, &ecx, &edx);
	if (leaf_type(eax) == CACHE_TYPE_NULL)
		return -EIO;
	this_leaf->eax = eax;
	this_leaf->ebx = ebx;
	this_leaf->ecx = ecx;
	this_leaf->size = leaf_size(ebx, ecx);
	const unsigned int indices = boot_cpu_data.x86_vendor == X86_VENDOR_AMD ? amd_l3_indices(index) : 0;
	this_leaf->can_disable = indices != 0;
	this_leaf->l3_indices = indices ? indices - 1 : 0;
	return 0;
}

ssize_t amd_l3_disable_show(const _cpuid4_info_regs *leaf, unsigned int cpu, int slot, char *buf)
{
	pci_dev *nb = leaf->can_disable ? amd_cpu_northbridge(cpu) : nullptr;
	if (!nb)
		return -EINVAL;
	u32 reg;
	pci_read_config_dword(nb, 0x1bc + slot * 4, &reg);
	return sprintf(buf, "0x%08x\n", reg);
}

ssize_t amd_l3_disable_store(const _cpuid4_info_regs *leaf, unsigned int cpu, int slot,
			     const char *buf, size_t count)
{
	if (!leaf->can_disable)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	pci_dev *nb = amd_cpu_northbridge(cpu);
	unsigned long val;
	if (!nb || strict_strtoul(buf, 10, &val))
		return -EINVAL;
	// Only the subcache bits (21:20) and the index (11:0) may be given.
	if ((val & 0xffcff000) || (val & 0xfff) > leaf->l3_indices)
		return -EINVAL;
	const u32 reg = 0x1bc + slot * 4;
	val |= 1u << 30;
	pci_write_config_dword(nb, reg, (u32)val);
	wbinvd_on_cpu((int)cpu);
	pci_write_config_dword(nb, reg, (u32)(val | (1u << 31)));
	return (ssize_t)count;
}

unsigned int init_intel_cacheinfo(cpuinfo_x86 *c)
{
	unsigned int trace = 0, l1i = 0, l1d = 0, l2 = 0, l3 = 0;
	unsigned int new_l1d = 0, new_l1i = 0, new_l2 = 0, new_l3 = 0;
	unsigned int l2_id = 0, l3_id = 0;
	unsigned int cpu = c->cpu_index;

	if (c->cpuid_level > 3) {
		// Counted once, on the boot CPU.
		if (c == &boot_cpu_data || !leaves_counted) {
			num_cache_leaves = find_num_cache_leaves();
			leaves_counted = true;
		}
		for (unsigned i = 0; i < num_cache_leaves; i++) {
			_cpuid4_info_regs leaf;
			if (cpuid4_cache_lookup_regs(i, &leaf) < 0)
				continue;
			u32 eax = leaf.eax;
			unsigned kb = leaf.size / 1024;
			switch (leaf_level(eax)) {
			case 1:
				if (leaf_type(eax) == CACHE_TYPE_DATA)
					new_l1d = kb;
				else if (leaf_type(eax) == CACHE_TYPE_INST)
					new_l1i = kb;
				break;
			case 2:
				new_l2 = kb;
				l2_id = c->apicid >> get_count_order(leaf_threads_sharing(eax));
				break;
			case 3:
				new_l3 = kb;
				l3_id = c->apicid >> get_count_order(leaf_threads_sharing(eax));
				break;
			}
		}
	}

	// Leaf 2 only without leaf 4, except that family 15 still takes its trace cache there.
	if ((num_cache_leaves == 0 || c->x86 == 15) && c->cpuid_level > 1) {
		bool only_trace = num_cache_leaves != 0 && c->x86 == 15;
		unsigned n = cpuid_eax(2) & 0xff;
		for (unsigned i = 0; i < n; i++) {
			u32 regs[4];
			cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);
			for (u32 &r : regs) {
				if (r & (1u << 31))
					r = 0;  // not descriptor bytes
			}
			const unsigned char *dp = (const unsigned char *)regs;
			for (unsigned j = 1; j < 16; j++) {  // byte 0 is the iteration count
				for (const cache_descriptor *k = cache_table; k->descriptor; k++) {
					if (k->descriptor != dp[j])
						continue;
					if (only_trace && k->cache_type != LVL_TRACE)
						break;
					switch (k->cache_type) {
					case LVL_1_INST: l1i += k->size; break;
					case LVL_1_DATA: l1d += k->size; break;
					case LVL_2: l2 += k->size; break;
					case LVL_3: l3 += k->size; break;
					case LVL_TRACE: trace += k->size; break;
					}
					break;
				}
			}
		}
	}

	if (new_l1d)
		l1d = new_l1d;
	if (new_l1i)
		l1i = new_l1i;
	if (new_l2) {
		l2 = new_l2;
		per_cpu(cpu_llc_id, cpu) = (u16)l2_id;
	}
	if (new_l3) {
		l3 = new_l3;
		per_cpu(cpu_llc_id, cpu) = (u16)l3_id;
	}

	if (trace)
		printk(KERN_INFO "CPU: Trace cache: %dK uops", trace);
	else if (l1i)
		printk(KERN_INFO "CPU: L1 I cache: %dK", l1i);
	if (l1d)
		printk(KERN_CONT ", L1 D cache: %dK\n", l1d);
	else
		printk(KERN_CONT "\n");
	if (l2)
		printk(KERN_INFO "CPU: L2 cache: %dK\n", l2);
	if (l3)
		printk(KERN_INFO "CPU: L3 cache: %dK\n", l3);

	c->x86_cache_size = (int)(l3 ? l3 : (l2 ? l2 : (l1i + l1d)));
	return l2;
}

unsigned short amd_get_nb_id(int cpu) { return per_cpu(cpu_llc_id, cpu); }
EXPORT_SYMBOL(amd_get_nb_id);

}  // extern "C"
