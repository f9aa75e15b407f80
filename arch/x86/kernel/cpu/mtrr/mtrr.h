// What the MTRR core, its register interfaces and the boot-time clean-up share.
#pragma once

#include <asm/mtrr.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <quorv/types.h>

#define MTRRcap_MSR 0x0fe
#define MTRRdefType_MSR 0x2ff
#define MTRRphysBase_MSR(reg) (0x200 + 2 * (reg))
#define MTRRphysMask_MSR(reg) (0x200 + 2 * (reg) + 1)
#define MTRRfix64K_00000_MSR 0x250
#define MTRRfix16K_80000_MSR 0x258
#define MTRRfix16K_A0000_MSR 0x259
#define MTRRfix4K_C0000_MSR 0x268
#define MSR_K8_SYSCFG 0xc0010010
#define MSR_K8_TOP_MEM2 0xc001001d
#define MSR_K6_UWCCR 0xc0000085
#define MSR_IDT_MCR0 0x110

#define MAX_VAR_RANGES 256
#define MTRR_NUM_FIXED_RANGES 88
#define MTRR_TYPE_INVALID 0xff
#define MTRR_TYPE_STRADDLE 0xfe

typedef u8 mtrr_type;

extern "C" {

// A register interface: the generic one or a vendor's.
struct mtrr_ops {
	u32 vendor;
	u32 use_intel_if;
	void (*set)(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type);
	void (*set_all)(void);
	void (*get)(unsigned int reg, unsigned long *base, unsigned long *size, mtrr_type *type);
	int (*get_free_region)(unsigned long base, unsigned long size, int replace_reg);
	int (*validate_add_page)(unsigned long base, unsigned long size, unsigned int type);
	int (*have_wrcomb)(void);
};

struct mtrr_var_range {
	u32 base_lo, base_hi, mask_lo, mask_hi;
};

struct mtrr_state_type {
	mtrr_var_range var_ranges[MAX_VAR_RANGES];
	mtrr_type fixed_ranges[MTRR_NUM_FIXED_RANGES];
	u8 enabled;
	u8 have_fixed;
	mtrr_type def_type;
};

extern const struct mtrr_ops generic_mtrr_ops;
extern const struct mtrr_ops *mtrr_ops[X86_VENDOR_NUM];
extern const struct mtrr_ops *mtrr_if;
extern unsigned int num_var_ranges;
extern u64 size_or_mask, size_and_mask;
extern int mtrr_usage_table[MAX_VAR_RANGES];
extern mtrr_state_type mtrr_state;
extern int mtrr_state_set;
extern u64 mtrr_tom2;
extern unsigned long smp_changes_mask;
extern bool changed_by_mtrr_cleanup;

void set_mtrr_ops(const struct mtrr_ops *ops);
// Programs register reg on every online CPU at once (reg ~0U: the whole saved state).
void set_mtrr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type);
const char *mtrr_attrib_to_str(int x);
bool mtrr_have_wrcomb(void);

void amd_init_mtrr(void);
void cyrix_init_mtrr(void);
void centaur_init_mtrr(void);

int generic_get_free_region(unsigned long base, unsigned long size, int replace_reg);
int generic_validate_add_page(unsigned long base, unsigned long size, unsigned int type);
int positive_have_wrcomb(void);

void get_mtrr_state(void);
void mtrr_state_warn(void);
void fill_mtrr_var_range(unsigned int index, u32 base_lo, u32 base_hi, u32 mask_lo, u32 mask_hi);
int amd_special_default_mtrr(void);
void mtrr_wrmsr(unsigned int msr, unsigned int a, unsigned int b);

int mtrr_cleanup(unsigned int address_bits);

// Ranges of pages (inclusive; end 0 marks an empty entry) and the registers as read for the
// clean-up and the trim.
#define RANGE_NUM 256
struct res_range {
	unsigned long start, end;
};
struct var_mtrr_range_state {
	unsigned long base_pfn;
	unsigned long size_pfn;
	mtrr_type type;
};
extern var_mtrr_range_state range_state[MAX_VAR_RANGES];
// The generic interface under an uncachable default type: the only case either pass acts on.
bool mtrr_generic_uncached_default(void);
// Reads the registers into range_state; num counts each type, num[MTRR_NUM_TYPES] the empty.
void mtrr_read_range_state(unsigned int num[MTRR_NUM_TYPES + 1], bool wp_as_uc);
// The RAM a layout covers as write-back: sorted ranges at the front of r; their count.
int x86_get_mtrr_mem_range(res_range *r, int nr, unsigned long extra_remove_base,
			   unsigned long extra_remove_size);

// /proc/mtrr's file operations.
struct file_operations;
extern const file_operations mtrr_fops;

// /proc/mtrr's parser: the command in a line, applied through the add and delete calls.
int mtrr_parse_command(char *line);
}
