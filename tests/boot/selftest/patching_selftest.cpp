// Self-check of boot-time code patching ("selftest=patching"), run once every initcall has run:
// each recorded paravirt site of the image must hold what the active patcher makes of it (or,
// with patching turned off, still be the indirect call or jump through its slot), and each
// recorded lock prefix of the text must be in the form the processor count asks for.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/paravirt_types.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

// The address of slot `type` in the tables, as the sites name it.
unsigned long slot_address(unsigned type)
{
	struct table {
		unsigned first, count;
		const void *base;
	};
	static const table tables[] = {
		{PARAVIRT_PATCH(pv_init_ops.patch), sizeof(pv_init_ops) / 4, &pv_init_ops},
		{PARAVIRT_PATCH(pv_time_ops.sched_clock), sizeof(pv_time_ops) / 4, &pv_time_ops},
		{PARAVIRT_PATCH(pv_cpu_ops.get_debugreg), sizeof(pv_cpu_ops) / 4, &pv_cpu_ops},
		{PARAVIRT_PATCH(pv_irq_ops.save_fl), sizeof(pv_irq_ops) / 4, &pv_irq_ops},
		{PARAVIRT_PATCH(pv_apic_ops.startup_ipi_hook), sizeof(pv_apic_ops) / 4, &pv_apic_ops},
		{PARAVIRT_PATCH(pv_mmu_ops.read_cr2), sizeof(pv_mmu_ops) / 4, &pv_mmu_ops},
	};
	for (const table &t : tables)
		if (type >= t.first && type < t.first + t.count)
			return (unsigned long)t.base + (type - t.first) * 4;
	return 0;
}

// The site still calls or jumps through its slot: FF 15 or FF 25 (after an optional 2E) with
// the slot's address, wherever the pushes around it put it.
bool is_indirect_site(const paravirt_patch_site *p)
{
	unsigned long slot = slot_address(p->instrtype);
	for (unsigned i = 0; i + 6 <= p->len; i++) {
		const u8 *b = p->instr + i;
		u32 target;
		memcpy(&target, b + 2, 4);
		if (b[0] == 0xff && (b[1] == 0x15 || b[1] == 0x25) && target == slot)
			return true;
	}
	return false;
}

// What the patcher makes of the site now must be what the site holds.
bool matches_patcher(const paravirt_patch_site *p)
{
	u8 buf[MAX_PATCH_LEN];
	memcpy(buf, p->instr, p->len);
	unsigned used = pv_init_ops.patch(p->instrtype, p->clobbers, buf, (unsigned long)p->instr, p->len);
	if (used > p->len)
		return false;
	add_nops(buf + used, p->len - used);
	return !memcmp(buf, p->instr, p->len);
}

// text_poke across a page boundary: of a module-like vmalloc area (the bytes land on both pages
// and nothing around them changes), and of the image's text (its own bytes written back).
bool poke_across_pages(void)
{
	u8 *area = (u8 *)vmalloc(2 * PAGE_SIZE);
	if (!area)
		return false;
	memset(area, 0xcc, 2 * PAGE_SIZE);
	static const u8 insn[6] = {0x0f, 0x1f, 0x44, 0x00, 0x00, 0x90};
	u8 *where = area + PAGE_SIZE - 3;
	mutex_lock(&text_mutex);
	text_poke(where, insn, sizeof(insn));
	mutex_unlock(&text_mutex);
	bool ok = !memcmp(where, insn, sizeof(insn)) && where[-1] == 0xcc && where[sizeof(insn)] == 0xcc;
	vfree(area);

	u8 *text = (u8 *)PAGE_ALIGN((unsigned long)_text + PAGE_SIZE) - 2;
	u8 same[4];
	memcpy(same, text, sizeof(same));
	mutex_lock(&text_mutex);
	text_poke(text, same, sizeof(same));
	mutex_unlock(&text_mutex);
	return ok && !memcmp(text, same, sizeof(same));
}

void patching_check(void)
{
	printk(KERN_INFO "selftest: patching: text_poke across a page boundary: %s\n",
	       poke_across_pages() ? "ok" : "FAILED");

	unsigned sites = 0, indirect = 0, bad = 0;
	for (const paravirt_patch_site *p = __parainstructions; p < __parainstructions_end; p++) {
		sites++;
		bool left = is_indirect_site(p);
		indirect += left;
		bool ok = noreplace_paravirt ? left : matches_patcher(p);
		if (!ok && bad++ < 8)
			printk(KERN_ERR "selftest: patching: site %p type %u len %u: FAILED\n", p->instr,
			       p->instrtype, p->len);
	}
	printk(KERN_INFO "selftest: patching: %u paravirt sites, %u indirect, %u wrong\n", sites, indirect,
	       bad);

	// Switched once at boot, the image's lock table is gone.
	if (smp_alt_once) {
		printk(KERN_INFO "selftest: patching: lock sites decided at boot\n");
		return;
	}
	u8 want = boot_cpu_has(X86_FEATURE_UP) && !noreplace_smp ? 0x3e : 0xf0;
	unsigned locks = 0, wrong_locks = 0;
	{
		for (const u32 *l = __smp_locks; l < __smp_locks_end; l++) {
			const u8 *where = (const u8 *)(unsigned long)*l;
			if (where < (const u8 *)_text || where >= (const u8 *)_etext)
				continue;
			locks++;
			if (*where != want && wrong_locks++ < 8)
				printk(KERN_ERR "selftest: patching: lock %p holds %02x: FAILED\n", where, *where);
		}
	}
	printk(KERN_INFO "selftest: patching: %u lock sites in %s form, %u wrong\n", locks,
	       want == 0xf0 ? "SMP" : "UP", wrong_locks);
}

} // namespace

LATE_BOOT_SELFTEST("patching", patching_check);
