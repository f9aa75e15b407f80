// The vendor drivers of CPU identification and what they share with the common code.
#pragma once

#include <asm/processor.h>
#include <asm/vmware.h>

extern "C" {
struct cpu_model_info {
	int vendor;
	int family;
	const char *model_names[16];
};

// A vendor driver: its name, the CPUID vendor strings it serves, model names for processors
// without a brand string, and its identification hooks.
struct cpu_dev {
	const char *c_vendor;
	const char *c_ident[2];
	cpu_model_info c_models[4];
	void (*c_early_init)(cpuinfo_x86 *c);
	void (*c_init)(cpuinfo_x86 *c);
	void (*c_identify)(cpuinfo_x86 *c);
	unsigned int (*c_size_cache)(cpuinfo_x86 *c, unsigned int size);  // L2 size in KB
	int c_x86_vendor;
};

extern const cpu_dev intel_cpu_dev;
extern const cpu_dev amd_cpu_dev;
extern const cpu_dev nsc_cpu_dev;
extern const cpu_dev cyrix_cpu_dev;
extern const cpu_dev centaur_cpu_dev;
extern const cpu_dev transmeta_cpu_dev;
extern const cpu_dev umc_cpu_dev;
extern const cpu_dev default_cpu;

// The drivers built in, in the order they are tried; early_cpu_init copies them to cpu_devs.
extern const cpu_dev *const x86_cpu_dev_table[];
extern const unsigned int x86_cpu_dev_count;
extern const cpu_dev *cpu_devs[X86_VENDOR_NUM];
// The driver of the CPU being identified.
extern const cpu_dev *this_cpu;

extern int show_msr;
extern int cachesize_override;
extern int disable_x86_serial_nr;
extern unsigned short num_cache_leaves;

void early_init_intel(cpuinfo_x86 *c);
void init_intel(cpuinfo_x86 *c);
unsigned int intel_size_cache(cpuinfo_x86 *c, unsigned int size);
void early_init_amd(cpuinfo_x86 *c);
void init_amd(cpuinfo_x86 *c);
unsigned int amd_size_cache(cpuinfo_x86 *c, unsigned int size);
void early_init_cyrix(cpuinfo_x86 *c);
void init_cyrix(cpuinfo_x86 *c);
void cyrix_identify(cpuinfo_x86 *c);
void init_nsc(cpuinfo_x86 *c);
void early_init_centaur(cpuinfo_x86 *c);
void init_centaur(cpuinfo_x86 *c);
unsigned int centaur_size_cache(cpuinfo_x86 *c, unsigned int size);
void early_init_transmeta(cpuinfo_x86 *c);
void init_transmeta(cpuinfo_x86 *c);

// One leaf-4 cache description (real or emulated) and its size in bytes.
struct _cpuid4_info_regs {
	u32 eax, ebx, ecx;
	unsigned long size;
	bool can_disable;         // AMD L3 index disable usable
	unsigned int l3_indices;  // highest L3 index that may be disabled
};
int cpuid4_cache_lookup_regs(int index, _cpuid4_info_regs *this_leaf);
// The L3 index disable files of a leaf of cpu's: slot 0 or 1 of its northbridge; -EINVAL
// without the capability or a northbridge, -EPERM without the right to administer the system.
ssize_t amd_l3_disable_show(const _cpuid4_info_regs *leaf, unsigned int cpu, int slot, char *buf);
ssize_t amd_l3_disable_store(const _cpuid4_info_regs *leaf, unsigned int cpu, int slot,
			     const char *buf, size_t count);

void vmware_set_feature_bits(cpuinfo_x86 *c);

// Boot options.
int setup_disablecpuid(char *arg);
int setup_noclflush(char *arg);
int x86_fxsr_setup(char *arg);
int x86_sep_setup(char *arg);
int x86_xsave_setup(char *arg);
int x86_serial_nr_setup(char *arg);
int cachesize_setup(char *arg);
int setup_show_msr(char *arg);
int no_387(char *arg);
int no_halt(char *arg);
}
