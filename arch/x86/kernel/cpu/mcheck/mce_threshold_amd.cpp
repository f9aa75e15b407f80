// AMD's error thresholds: blocks of counters behind the banks that raise the threshold
// interrupt after a set number of corrected errors, and their directories under each CPU's
// machinecheck device. The northbridge bank is one per package: its first core owns it and the
// other cores see a link. (Named to sort after mce_sysfs.cpp: its initcall needs the devices.)
#include <asm/apic.h>
#include <asm/irq_vectors.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/percpu.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

#include "mce_internal.h"

extern "C" {
DEFINE_PER_CPU(threshold_bank *[6], threshold_banks);
DEFINE_PER_CPU(unsigned char, bank_map);
}

namespace {

constexpr unsigned NR_BANKS = 6, NR_BLOCKS = 9;
constexpr u32 THRESHOLD_MAX = 0xfff;
constexpr u32 MASK_VALID_HI = 0x80000000, MASK_CNTP_HI = 0x40000000, MASK_LOCKED_HI = 0x20000000;
constexpr u32 MASK_LVTOFF_HI = 0x00f00000, MASK_COUNT_EN_HI = 0x00080000;
constexpr u32 MASK_INT_TYPE_HI = 0x00060000, INT_TYPE_APIC = 0x00020000;
constexpr u32 MASK_OVERFLOW_HI = 0x00010000, MASK_ERR_COUNT_HI = 0x00000fff;
constexpr u32 MASK_BLKPTR_LO = 0xff000000, MCG_XBLK_ADDR = 0xc0000400;
constexpr unsigned THRESHOLD_BANK_BASE = MCE_THERMAL_BANK + 1;
constexpr u8 APIC_EILVT_MSG_FIX = 0;

const unsigned char shared_bank[NR_BANKS] = {0, 0, 0, 0, 1, 0};

threshold_block threshold_defaults = {.block = 0, .bank = 0, .cpu = 0, .address = 0,
				      .interrupt_enable = 0, .threshold_limit = THRESHOLD_MAX,
				      .kobj = {}, .miscj = {}};

unsigned int banks_walked(void) { return min((unsigned)banks, NR_BANKS); }

// A walk along a bank's chain of blocks: block 0 is MCi_MISC, block 1 is where block 0's low
// half points, the rest follow it one register apart.
struct block_cursor {
	unsigned int bank, block;
	u32 address, lo, hi;
	unsigned int cpu;  // whose registers are read
	bool here;	   // read on the calling CPU (interrupt context: no cross-CPU call)
};

block_cursor first_block(unsigned int bank, unsigned int cpu, bool here)
{
	return {bank, NR_BLOCKS, 0, 0, 0, cpu, here};
}

// Steps to the next block and reads it; false at the end of the chain or on a read fault.
bool next_block(block_cursor *c)
{
	c->block = c->block == NR_BLOCKS ? 0 : c->block + 1;
	if (c->block >= NR_BLOCKS)
		return false;
	if (c->block == 0) {
		c->address = MSR_IA32_MCx_MISC(c->bank);
	} else if (c->block == 1) {
		u32 ptr = (c->lo & MASK_BLKPTR_LO) >> 24;
		if (!ptr)
			return false;
		c->address = MCG_XBLK_ADDR + 8 * ptr;
	} else {
		c->address++;
	}
	int err = c->here ? rdmsr_safe(c->address, &c->lo, &c->hi)
			  : rdmsr_safe_on_cpu(c->cpu, c->address, &c->lo, &c->hi);
	return err == 0;
}

bool usable(u32 high) { return (high & MASK_CNTP_HI) && !(high & MASK_LOCKED_HI); }

// The next block that counts errors and may be programmed; an invalid block 0 ends the bank.
bool next_usable_block(block_cursor *c)
{
	while (next_block(c)) {
		if (!(c->hi & MASK_VALID_HI)) {
			if (c->block == 0)
				return false;
			continue;
		}
		if (usable(c->hi))
			return true;
	}
	return false;
}

struct thresh_restart {
	threshold_block *b;
	bool reset;
	u16 old_limit;
};

// Runs on the block's CPU.
void threshold_restart_bank(void *arg)
{
	thresh_restart *tr = (thresh_restart *)arg;
	u32 lo, hi;
	rdmsr(tr->b->address, lo, hi);
	if (tr->b->threshold_limit < (hi & MASK_ERR_COUNT_HI))
		tr->reset = true;  // the limit is below what is counted already
	if (tr->reset) {
		hi = (hi & ~(MASK_ERR_COUNT_HI | MASK_OVERFLOW_HI)) | (THRESHOLD_MAX - tr->b->threshold_limit);
	} else if (tr->old_limit) {
		// The counter counts up to the limit: shift it so the errors counted so far stay.
		u32 count = (hi & MASK_ERR_COUNT_HI) + tr->old_limit - tr->b->threshold_limit;
		hi = (hi & ~MASK_ERR_COUNT_HI) | (count & MASK_ERR_COUNT_HI);
	}
	hi &= ~MASK_INT_TYPE_HI;
	if (tr->b->interrupt_enable)
		hi |= INT_TYPE_APIC;
	hi |= MASK_COUNT_EN_HI;
	wrmsr(tr->b->address, lo, hi);
}

void amd_threshold_interrupt(void)
{
	mce m;
	mce_setup(&m);
	unsigned char map = __get_cpu_var(bank_map);
	for (unsigned bank = 0; bank < banks_walked(); bank++) {
		if (!(map & (1u << bank)))
			continue;
		block_cursor c = first_block(bank, 0, true);
		while (next_usable_block(&c)) {
			machine_check_poll(MCP_TIMESTAMP, &__get_cpu_var(mce_poll_banks));
			if (c.hi & MASK_OVERFLOW_HI) {
				m.misc = ((u64)c.hi << 32) | c.lo;
				rdmsrl(MSR_IA32_MCx_STATUS(bank), m.status);
				m.bank = (u8)(THRESHOLD_BANK_BASE + bank * NR_BLOCKS + c.block);
				mce_log(&m);
				return;
			}
		}
	}
}

// ---- threshold_bankN/miscM --------------------------------------------------------------------

threshold_block *to_block(kobject *kobj) { return container_of(kobj, threshold_block, kobj); }

void restart_on_cpu(threshold_block *b, bool reset, u16 old_limit)
{
	thresh_restart tr = {b, reset, old_limit};
	smp_call_function_single((int)b->cpu, threshold_restart_bank, &tr, 1);
}

ssize_t show_interrupt_enable(threshold_block *b, char *buf)
{
	return sprintf(buf, "%lx\n", (unsigned long)b->interrupt_enable);
}

ssize_t show_threshold_limit(threshold_block *b, char *buf)
{
	return sprintf(buf, "%lx\n", (unsigned long)b->threshold_limit);
}

ssize_t show_error_count(threshold_block *b, char *buf)
{
	u32 lo, hi;
	if (rdmsr_on_cpu(b->cpu, b->address, &lo, &hi))
		return -EIO;
	return sprintf(buf, "%lx\n",
		       (unsigned long)((hi & MASK_ERR_COUNT_HI) - (THRESHOLD_MAX - b->threshold_limit)));
}

ssize_t store_interrupt_enable(threshold_block *b, const char *buf, size_t size)
{
	unsigned long v;
	if (strict_strtoul(buf, 0, &v) < 0)
		return -EINVAL;
	b->interrupt_enable = !!v;
	restart_on_cpu(b, false, 0);
	return (ssize_t)size;
}

ssize_t store_threshold_limit(threshold_block *b, const char *buf, size_t size)
{
	unsigned long v;
	if (strict_strtoul(buf, 0, &v) < 0)
		return -EINVAL;
	v = clamp_t(unsigned long, v, 1UL, (unsigned long)THRESHOLD_MAX);
	u16 old = b->threshold_limit;
	b->threshold_limit = (u16)v;
	restart_on_cpu(b, false, old);
	return (ssize_t)size;
}

ssize_t store_error_count(threshold_block *b, const char *, size_t)
{
	restart_on_cpu(b, true, 0);
	return 1;
}

struct threshold_attr {
	attribute attr;
	ssize_t (*show)(threshold_block *, char *);
	ssize_t (*store)(threshold_block *, const char *, size_t);
};

#define THRESHOLD_ATTR(name) \
	threshold_attr attr_##name = {{#name, nullptr, 0644}, show_##name, store_##name}
THRESHOLD_ATTR(interrupt_enable);
THRESHOLD_ATTR(threshold_limit);
THRESHOLD_ATTR(error_count);

attribute *threshold_attrs[] = {&attr_interrupt_enable.attr, &attr_threshold_limit.attr,
				&attr_error_count.attr, nullptr};

ssize_t threshold_show(kobject *kobj, attribute *attr, char *buf)
{
	return container_of(attr, threshold_attr, attr)->show(to_block(kobj), buf);
}

ssize_t threshold_store(kobject *kobj, attribute *attr, const char *buf, size_t size)
{
	return container_of(attr, threshold_attr, attr)->store(to_block(kobj), buf, size);
}

const sysfs_ops threshold_sysfs_ops = {.show = threshold_show, .store = threshold_store};

void threshold_block_release(kobject *kobj) { kfree(to_block(kobj)); }

kobj_type threshold_ktype = {
	.release = threshold_block_release,
	.sysfs_ops = &threshold_sysfs_ops,
	.default_attrs = threshold_attrs,
};

kobject *mce_kobj(unsigned int cpu) { return &per_cpu(mce_dev, cpu).kobj; }

void bank_name(char *name, size_t len, unsigned int bank) { snprintf(name, len, "threshold_bank%i", bank); }

void free_blocks(threshold_bank *b)
{
	threshold_block *first = b->blocks;
	if (!first)
		return;
	threshold_block *pos, *tmp;
	list_for_each_entry_safe(pos, tmp, &first->miscj, miscj) {
		list_del(&pos->miscj);
		kobject_put(&pos->kobj);
	}
	kobject_put(&first->kobj);
	b->blocks = nullptr;
}

// Makes the directories of a bank's usable blocks, walking the chain with reads on that CPU.
int allocate_blocks(unsigned int cpu, threshold_bank *tb, unsigned int bank)
{
	block_cursor c = first_block(bank, cpu, false);
	while (next_usable_block(&c)) {
		threshold_block *b = (threshold_block *)kzalloc(sizeof(*b), GFP_KERNEL);
		if (!b)
			return -ENOMEM;
		b->block = c.block;
		b->bank = bank;
		b->cpu = cpu;
		b->address = c.address;
		b->interrupt_enable = 0;
		b->threshold_limit = THRESHOLD_MAX;
		INIT_LIST_HEAD(&b->miscj);
		if (tb->blocks)
			list_add(&b->miscj, &tb->blocks->miscj);
		else
			tb->blocks = b;
		int err = kobject_init_and_add(&b->kobj, &threshold_ktype, tb->kobj, "misc%i", c.block);
		if (err)
			return err;
	}
	return 0;
}

void remove_bank_links(threshold_bank *b, unsigned int owner, unsigned int bank)
{
	char name[32];
	bank_name(name, sizeof(name), bank);
	unsigned int i;
	for_each_cpu(i, &b->cpus) {
		if (i != owner)
			sysfs_remove_link(mce_kobj(i), name);
	}
}

int threshold_create_bank(unsigned int cpu, unsigned int bank)
{
	char name[32];
	bank_name(name, sizeof(name), bank);
	const cpuinfo_x86 *c = &cpu_data(cpu);

	if (shared_bank[bank] && c->cpu_core_id) {
		// Link to the first core's directory, if it is up and made it.
		unsigned int i = cpumask_first(cpu_core_mask((int)cpu));
		if (i >= nr_cpu_ids || i == cpu)
			return 0;
		threshold_bank *b = per_cpu(threshold_banks, i)[bank];
		if (!b || !b->kobj)
			return 0;
		int err = sysfs_create_link(mce_kobj(cpu), b->kobj, name);
		if (err && err != -EEXIST)
			return err;
		cpumask_set_cpu(cpu, &b->cpus);
		per_cpu(threshold_banks, cpu)[bank] = b;
		return 0;
	}

	threshold_bank *b = (threshold_bank *)kzalloc(sizeof(*b), GFP_KERNEL);
	if (!b)
		return -ENOMEM;
	b->kobj = kobject_create_and_add(name, mce_kobj(cpu));
	if (!b->kobj) {
		kfree(b);
		return -ENOMEM;
	}
	cpumask_set_cpu(cpu, &b->cpus);
	if (shared_bank[bank] && c->llc_shared_map)
		cpumask_copy(&b->cpus, c->llc_shared_map);
	per_cpu(threshold_banks, cpu)[bank] = b;

	int err = allocate_blocks(cpu, b, bank);
	unsigned int i;
	if (!err) {
		for_each_cpu(i, &b->cpus) {
			if (i == cpu || !cpu_online(i) || !per_cpu(mce_dev_initialized, i))
				continue;
			err = sysfs_create_link(mce_kobj(i), b->kobj, name);
			if (err && err != -EEXIST)
				break;
			err = 0;
			per_cpu(threshold_banks, i)[bank] = b;
		}
	}
	if (err) {
		remove_bank_links(b, cpu, bank);
		for_each_cpu(i, &b->cpus)
			per_cpu(threshold_banks, i)[bank] = nullptr;
		free_blocks(b);
		kobject_put(b->kobj);
		kfree(b);
	}
	return err;
}

void threshold_remove_bank(unsigned int cpu, unsigned int bank)
{
	threshold_bank *b = per_cpu(threshold_banks, cpu)[bank];
	if (!b)
		return;
	per_cpu(threshold_banks, cpu)[bank] = nullptr;
	if (!b->blocks && !b->kobj)
		return;
	char name[32];
	bank_name(name, sizeof(name), bank);
	if (shared_bank[bank] && cpu_data(cpu).cpu_core_id) {
		// Only this core's link goes; the owner keeps the bank.
		sysfs_remove_link(mce_kobj(cpu), name);
		cpumask_clear_cpu(cpu, &b->cpus);
		return;
	}
	remove_bank_links(b, cpu, bank);
	unsigned int i;
	for_each_cpu(i, &b->cpus)
		per_cpu(threshold_banks, i)[bank] = nullptr;
	free_blocks(b);
	kobject_del(b->kobj);
	kobject_put(b->kobj);
	kfree(b);
}

int threshold_create_device(unsigned int cpu)
{
	if (!per_cpu(mce_dev_initialized, cpu))
		return 0;
	for (unsigned bank = 0; bank < banks_walked(); bank++) {
		if (!(per_cpu(bank_map, cpu) & (1u << bank)))
			continue;
		int err = threshold_create_bank(cpu, bank);
		if (err)
			return err;
	}
	return 0;
}

void threshold_remove_device(unsigned int cpu)
{
	for (unsigned bank = 0; bank < banks_walked(); bank++) {
		if (per_cpu(bank_map, cpu) & (1u << bank))
			threshold_remove_bank(cpu, bank);
	}
}

void amd_64_threshold_cpu_callback(unsigned long action, unsigned int cpu)
{
	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_ONLINE:
		threshold_create_device(cpu);
		break;
	case CPU_DEAD:
		threshold_remove_device(cpu);
		break;
	}
}

}  // namespace

extern "C" {

void mce_amd_feature_init(cpuinfo_x86 *c)
{
	unsigned int cpu = smp_processor_id();
	for (unsigned bank = 0; bank < banks_walked(); bank++) {
		block_cursor b = first_block(bank, cpu, true);
		while (next_block(&b)) {
			if (!(b.hi & MASK_VALID_HI) || !usable(b.hi))
				continue;
			if (b.block == 0)
				per_cpu(bank_map, cpu) |= (unsigned char)(1u << bank);
			if (shared_bank[bank] && c->cpu_core_id)
				break;
			u32 offset = (u32)setup_APIC_eilvt_mce(THRESHOLD_APIC_VECTOR, APIC_EILVT_MSG_FIX, 0);
			u32 hi = (b.hi & ~MASK_LVTOFF_HI) | ((offset << 20) & MASK_LVTOFF_HI);
			wrmsr(b.address, b.lo, hi);
			threshold_defaults.address = b.address;
			thresh_restart tr = {&threshold_defaults, false, 0};
			threshold_restart_bank(&tr);
			mce_threshold_vector = amd_threshold_interrupt;
		}
	}
}

int threshold_init_device(void)
{
	int cpu;
	for_each_online_cpu(cpu) {
		int err = threshold_create_device((unsigned)cpu);
		if (err)
			return err;
	}
	threshold_cpu_callback = amd_64_threshold_cpu_callback;
	return 0;
}
device_initcall(threshold_init_device);
}
