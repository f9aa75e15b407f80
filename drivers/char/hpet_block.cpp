// Registering an HPET block with /dev/hpet: its comparators, its tick rate and the margin a
// comparator needs ahead of the counter.
#include "hpet_dev.h"

#include <asm/irqflags.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hpet.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

namespace hpet_internal {

bool block_known(unsigned long phys)
{
	for (hpets *hp = hpets_list; hp; hp = hp->hp_next)
		if (hp->hp_hpet_phys == phys)
			return true;
	return false;
}
hpets *hpets_list;
DEFINE_SPINLOCK(hpet_lock);
int hpet_max_freq = 64;
}  // namespace hpet_internal

using namespace hpet_internal;

namespace {

unsigned int hpet_nhpet;

void print_block(const hpets *hp, const hpet_data *hdp, u32 cap)
{
	char line[160];
	int n = scnprintf(line, sizeof(line), "hpet%d: at MMIO 0x%lx, IRQ%s", hp->hp_which, hp->hp_hpet_phys,
			  hp->hp_ntimer > 1 ? "s" : "");
	for (unsigned int i = 0; i < hp->hp_ntimer; i++)
		n += scnprintf(line + n, sizeof(line) - n, "%s %d", i ? "," : "", hdp->hd_irq[i]);
	printk(KERN_INFO "%s\n", line);

	u32 hz = (u32)div_u64(hp->hp_tick_freq, 1000000);
	u32 rem = (u32)(hp->hp_tick_freq - (u64)hz * 1000000);
	printk(KERN_INFO "hpet%u: %u comparators, %d-bit %u.%06u MHz counter\n", hp->hp_which, hp->hp_ntimer,
	       cap & HPET_ID_64BIT ? 64 : 32, hz, rem);
}

// The fewest ticks needed to program a comparator safely ahead of the counter, measured on
// the first free comparator.
unsigned long calibrate_delta(hpets *hp)
{
	hpet_dev *devp = nullptr;
	for (unsigned int i = 0; i < hp->hp_ntimer; i++)
		if (!(hp->hp_dev[i].hd_flags & HPET_OPEN)) {
			devp = &hp->hp_dev[i];
			break;
		}
	if (!devp)
		return 0;

	unsigned long ticks_per_ms = hpet_time_div(hp, 1000);
	unsigned long best = ~0ul;
	for (;;) {
		unsigned long flags;
		local_irq_save(flags);
		u32 start = counter(hp), now = start;
		unsigned long count = 0;
		u32 cmp = reg_read(devp->hd_hpet, cmp_off(devp));
		while (now - start < ticks_per_ms) {
			reg_write(devp->hd_hpet, cmp_off(devp), now + (u32)hp->hp_delta + cmp);
			now = counter(hp);
			count++;
		}
		local_irq_restore(flags);
		unsigned long m = (now - start) / (count ? count : 1);
		if (m >= best)
			return best;
		best = m;
	}
}

}  // namespace

extern "C" int hpet_alloc(hpet_data *hdp)
{
	if (block_known(hdp->hd_phys_address)) {
		printk(KERN_DEBUG "%s: duplicate HPET ignored\n", "hpet_alloc");
		return 0;
	}
	if (!hdp->hd_nirqs || hdp->hd_nirqs > HPET_MAX_TIMERS)
		return -ENODEV;

	auto *hp = static_cast<hpets *>(kzalloc(sizeof(hpets) + hdp->hd_nirqs * sizeof(hpet_dev), GFP_KERNEL));
	if (!hp)
		return -ENOMEM;
	hp->hp_dev = reinterpret_cast<hpet_dev *>(hp + 1);
	hp->hp_which = hpet_nhpet;
	hp->hp_hpet = hdp->hd_address;
	hp->hp_hpet_phys = hdp->hd_phys_address;
	hp->hp_ntimer = hdp->hd_nirqs;

	u32 cap = reg_read(hp->hp_hpet, HPET_ID);
	if (((cap & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1 != hp->hp_ntimer) {
		printk(KERN_WARNING "hpet: number irqs doesn't agree with number of timers\n");
		kfree(hp);
		return -ENODEV;
	}
	u32 period = reg_read(hp->hp_hpet, HPET_PERIOD);
	if (!period) {
		kfree(hp);
		return -ENODEV;
	}

	hpet_nhpet++;
	hpets **tail = &hpets_list;
	while (*tail)
		tail = &(*tail)->hp_next;
	*tail = hp;
	hp->hp_tick_freq = div_u64(FEMTOSECONDS_PER_SECOND + period / 2, period);
	print_block(hp, hdp, cap);

	u32 gcfg = reg_read(hp->hp_hpet, HPET_CFG);
	if (!(gcfg & HPET_CFG_ENABLE)) {
		reg_write(hp->hp_hpet, HPET_COUNTER, 0);
		reg_write(hp->hp_hpet, HPET_COUNTER + 4, 0);
		reg_write(hp->hp_hpet, HPET_CFG, gcfg | HPET_CFG_ENABLE);
	}

	for (unsigned int i = 0; i < hp->hp_ntimer; i++) {
		hpet_dev *devp = &hp->hp_dev[i];
		devp->hd_hpets = hp;
		devp->hd_hpet = hp->hp_hpet;
		devp->hd_timer = i;
		devp->hd_hdwirq = hdp->hd_irq[i];
		if (hdp->hd_state & (1u << i))
			devp->hd_flags = HPET_OPEN;
		else
			init_waitqueue_head(&devp->hd_waitqueue);
	}
	hp->hp_delta = calibrate_delta(hp);
	return 0;
}
EXPORT_SYMBOL(hpet_alloc);
