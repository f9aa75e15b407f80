// The kernel rewriting its own code: alternatives for the boot processor's features, lock
// prefixes that follow the number of running processors, and paravirt call sites. The image's
// tables are applied once at boot, a module's when it is loaded.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/fixmap.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

extern "C" {

// Patches kernel text in three ways: alternatives picked by processor feature, paravirt call sites
// filled in by the running backend, and lock prefixes swapped with the CPU count. The first two
// build a site's new bytes in a buffer, pad them with NOPs and write them once through
// text_poke_early. Lock tables stay registered in smp_alt_modules so alternatives_smp_switch can
// rewrite them later through text_poke. The mutex smp_alt guards that list and smp_mode, and
// text_mutex is taken inside it around the writes. Setting smp_alt_once or noreplace_smp stops
// tables from being registered or switched.
int smp_alt_once;
int noreplace_smp;
int noreplace_paravirt;
int debug_alternative;
// Starts at 1 because the image is built with real LOCK prefixes; the first switch to 0 therefore
// does work and is not taken for a repeat.
int smp_mode = 1;
DEFINE_MUTEX(smp_alt);
LIST_HEAD(smp_alt_modules);
DEFINE_MUTEX(text_mutex);

// The n-byte NOP of each table starts at the table's entry n.
const unsigned char *const intel_nops[ASM_NOP_MAX + 1] = {
	nullptr,
	(const unsigned char *)"\x90",
	(const unsigned char *)"\x89\xf6",
	(const unsigned char *)"\x8d\x76\x00",
	(const unsigned char *)"\x8d\x74\x26\x00",
	(const unsigned char *)"\x90\x8d\x74\x26\x00",
	(const unsigned char *)"\x8d\xb6\x00\x00\x00\x00",
	(const unsigned char *)"\x8d\xb4\x26\x00\x00\x00\x00",
	(const unsigned char *)"\x90\x8d\xb4\x26\x00\x00\x00\x00",
};
const unsigned char *const k8_nops[ASM_NOP_MAX + 1] = {
	nullptr,
	(const unsigned char *)"\x90",
	(const unsigned char *)"\x66\x90",
	(const unsigned char *)"\x66\x66\x90",
	(const unsigned char *)"\x66\x66\x66\x90",
	(const unsigned char *)"\x66\x66\x90\x66\x90",
	(const unsigned char *)"\x66\x66\x90\x66\x66\x90",
	(const unsigned char *)"\x66\x66\x66\x90\x66\x66\x90",
	(const unsigned char *)"\x66\x66\x66\x90\x66\x66\x66\x90",
};
const unsigned char *const k7_nops[ASM_NOP_MAX + 1] = {
	nullptr,
	(const unsigned char *)"\x90",
	(const unsigned char *)"\x8b\xc0",
	(const unsigned char *)"\x8d\x04\x20",
	(const unsigned char *)"\x8d\x44\x20\x00",
	(const unsigned char *)"\x8d\x44\x20\x00\x90",
	(const unsigned char *)"\x8d\x80\x00\x00\x00\x00",
	(const unsigned char *)"\x8d\x04\x05\x00\x00\x00\x00",
	(const unsigned char *)"\x8d\x04\x05\x00\x00\x00\x00\x90",
};
const unsigned char *const p6_nops[ASM_NOP_MAX + 1] = {
	nullptr,
	(const unsigned char *)"\x90",
	(const unsigned char *)"\x66\x90",
	(const unsigned char *)"\x0f\x1f\x00",
	(const unsigned char *)"\x0f\x1f\x40\x00",
	(const unsigned char *)"\x0f\x1f\x44\x00\x00",
	(const unsigned char *)"\x66\x0f\x1f\x44\x00\x00",
	(const unsigned char *)"\x0f\x1f\x80\x00\x00\x00\x00",
	(const unsigned char *)"\x0f\x1f\x84\x00\x00\x00\x00\x00",
};

} // extern "C"

namespace {

int __init setup_smp_alt_boot(char *)
{
	smp_alt_once = 1;
	// A __setup handler returns 1 to say the option was consumed, while the early_param handler
	// below returns 0 for success.
	return 1;
}
__setup("smp-alt-boot", setup_smp_alt_boot);

int __init setup_debug_alternative(char *)
{
	debug_alternative = 1;
	return 1;
}
__setup("debug-alternative", setup_debug_alternative);

int __init setup_noreplace_smp(char *)
{
	noreplace_smp = 1;
	return 1;
}
__setup("noreplace-smp", setup_noreplace_smp);

// Early: a paravirtual guest patches its sites while the architecture is set up, before the
// ordinary options are read.
int __init setup_noreplace_paravirt(char *)
{
	noreplace_paravirt = 1;
	return 0;
}
early_param("noreplace-paravirt", setup_noreplace_paravirt);

// The order of the tests matters: a processor with the K8 or K7 flag gets its own table even if it
// also has NOPL. The last table uses no special opcode, so it serves any processor left over.
const unsigned char *const *find_nop_table(void)
{
	if (boot_cpu_has(X86_FEATURE_K8))
		return k8_nops;
	if (boot_cpu_has(X86_FEATURE_K7))
		return k7_nops;
	if (boot_cpu_has(X86_FEATURE_NOPL))
		return p6_nops;
	return intel_nops;
}

// The bytes of the uniprocessor form: a DS override in place of the LOCK prefix keeps every
// instruction its length and meaning.
constexpr u8 LOCK_PREFIX_BYTE = 0xf0;
constexpr u8 DS_PREFIX_BYTE = 0x3e;

// Rewrites the lock bytes of one table that lie in [text, text_end): text_end is the first
// byte past the text and never belongs to it.
void switch_locks(const u32 *start, const u32 *end, const u8 *text, const u8 *text_end, u8 byte)
{
	// With noreplace_smp the text keeps its LOCK prefixes, which are correct for any number of
	// CPUs.
	if (noreplace_smp)
		return;
	// Callers that hold smp_alt take text_mutex second; taking them the other way round could
	// deadlock.
	mutex_lock(&text_mutex);
	for (const u32 *p = start; p < end; p++) {
		// Each entry is the 32-bit address of a single prefix byte. Entries outside the given text
		// are skipped, so a table that also names other sections causes no write there.
		u8 *where = (u8 *)(unsigned long)*p;
		if (where < text || where >= text_end)
			continue;
		text_poke(where, &byte, 1);
	}
	mutex_unlock(&text_mutex);
}

void lock_table(const u32 *start, const u32 *end, const u8 *text, const u8 *text_end)
{
	switch_locks(start, end, text, text_end, LOCK_PREFIX_BYTE);
}

} // namespace

extern "C" void alternatives_unlock(const u32 *start, const u32 *end, const u8 *text, const u8 *text_end)
{
	switch_locks(start, end, text, text_end, DS_PREFIX_BYTE);
}

// Both copies of the flag change together: boot_cpu_data, which the code here tests, and CPU 0's
// own record. alternatives_smp_module_add reads the flag to learn which form new text must take.
extern "C" void alternatives_mark_up(int up)
{
	if (up) {
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
		set_cpu_cap(&per_cpu(cpu_info, 0), X86_FEATURE_UP);
	} else {
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
		clear_cpu_cap(&per_cpu(cpu_info, 0), X86_FEATURE_UP);
	}
}

extern "C" {

// CPUID is a serializing instruction, so the processor drops whatever it had prefetched of the old
// bytes. The results are discarded; leaf 1 is just a valid input.
void sync_core(void)
{
	unsigned int eax = 1, ebx, ecx = 0, edx;
	native_cpuid(&eax, &ebx, &ecx, &edx);
}

// Fills with as few NOPs as it can: with ASM_NOP_MAX at 8, a gap of 11 bytes gets an 8-byte and a
// 3-byte one. A length of 0 writes nothing, so the null entry 0 is not used.
void add_nops(void *insns, unsigned int len)
{
	const unsigned char *const *noptable = find_nop_table();
	u8 *p = (u8 *)insns;

	while (len > 0) {
		unsigned int n = len > ASM_NOP_MAX ? ASM_NOP_MAX : len;
		memcpy(p, noptable[n], n);
		p += n;
		len -= n;
	}
}

// Writes straight through the given address, so that mapping must be writable, unlike text_poke,
// which goes through a temporary alias. Interrupts stay off so that no handler on this CPU runs a
// half-written instruction; other CPUs are not held back.
void *text_poke_early(void *addr, const void *opcode, size_t len)
{
	unsigned long flags;

	local_irq_save(flags);
	memcpy(addr, opcode, len);
	sync_core();
	local_irq_restore(flags);
	return addr;
}

void apply_alternatives(alt_instr *start, alt_instr *end)
{
	u8 insnbuf[MAX_PATCH_LEN];

	if (debug_alternative)
		printk(KERN_DEBUG "%s: alt table %p -> %p\n", __func__, start, end);
	for (alt_instr *a = start; a < end; a++) {
		// A replacement may be shorter than the original but not longer, since the bytes after the
		// site belong to the next instruction.
		BUG_ON(a->replacementlen > a->instrlen);
		BUG_ON(a->instrlen > MAX_PATCH_LEN);
		if (!boot_cpu_has(a->cpuid))
			continue;
		memcpy(insnbuf, a->replacement, a->replacementlen);
		// A 3-byte replacement for a 5-byte site is followed by one 2-byte NOP, and all 5 bytes
		// are then written in one go.
		add_nops(insnbuf + a->replacementlen, a->instrlen - a->replacementlen);
		text_poke_early(a->instr, insnbuf, a->instrlen);
	}
}

void apply_paravirt(paravirt_patch_site *start, paravirt_patch_site *end)
{
	u8 insnbuf[MAX_PATCH_LEN];

	if (noreplace_paravirt)
		return;
	for (paravirt_patch_site *p = start; p < end; p++) {
		BUG_ON(p->len > MAX_PATCH_LEN);
		// The buffer starts as the original instructions, so a backend that keeps the call as it
		// is can leave the bytes alone and return their length.
		memcpy(insnbuf, p->instr, p->len);
		unsigned used = pv_init_ops.patch(p->instrtype, p->clobbers, insnbuf,
						  (unsigned long)p->instr, p->len);
		BUG_ON(used > p->len);
		add_nops(insnbuf + used, p->len - used);
		text_poke_early(p->instr, insnbuf, p->len);
	}
}

void alternatives_smp_module_add(module *mod, const char *name, u32 *locks, u32 *locks_end, u8 *text,
				 u8 *text_end)
{
	if (noreplace_smp)
		return;
	// With one-time patching the table is not remembered: the module is brought into line with the
	// current form now and is not switched again.
	if (smp_alt_once) {
		if (boot_cpu_has(X86_FEATURE_UP))
			alternatives_unlock(locks, locks_end, text, text_end);
		return;
	}

	smp_alt_module *smp = (smp_alt_module *)kzalloc(sizeof(*smp), GFP_KERNEL);
	if (!smp)
		return; // the table keeps the form it has
	smp->mod = mod;
	smp->name = name;
	smp->locks = locks;
	smp->locks_end = locks_end;
	smp->text = text;
	smp->text_end = text_end;
	if (debug_alternative)
		printk(KERN_DEBUG "%s: locks %p -> %p, text %p -> %p, name %s\n", __func__, smp->locks,
		       smp->locks_end, smp->text, smp->text_end, smp->name);

	// The flag is read under the same lock that alternatives_smp_switch holds while changing it,
	// so a new table cannot miss a switch.
	mutex_lock(&smp_alt);
	list_add_tail(&smp->next, &smp_alt_modules);
	if (boot_cpu_has(X86_FEATURE_UP))
		alternatives_unlock(smp->locks, smp->locks_end, smp->text, smp->text_end);
	mutex_unlock(&smp_alt);
}

void alternatives_smp_module_del(module *mod)
{
	if (smp_alt_once || noreplace_smp)
		return;

	mutex_lock(&smp_alt);
	smp_alt_module *item;
	list_for_each_entry(item, &smp_alt_modules, next) {
		// A module that is not on the list, for instance because its allocation failed on loading,
		// falls through and nothing is freed.
		if (item->mod != mod)
			continue;
		list_del(&item->next);
		// Once unlinked, the entry can no longer be reached by others, so printing and freeing it
		// need no lock.
		mutex_unlock(&smp_alt);
		if (debug_alternative)
			printk(KERN_DEBUG "%s: %s\n", __func__, item->name);
		kfree(item);
		return;
	}
	mutex_unlock(&smp_alt);
}

void alternatives_smp_switch(int smp)
{
	if (noreplace_smp || smp_alt_once)
		return;
	// Without LOCK prefixes, read-modify-write instructions are not atomic between processors. The
	// UP form is therefore allowed only with one CPU online, and the switch to SMP has to come
	// before a second one starts.
	BUG_ON(!smp && num_online_cpus() > 1);

	mutex_lock(&smp_alt);
	// A repeated request for the current form ends here, without rewriting any text.
	if (smp == smp_mode) {
		mutex_unlock(&smp_alt);
		return;
	}
	smp_alt_module *mod;
	if (smp) {
		printk(KERN_INFO "SMP alternatives: switching to SMP code\n");
		alternatives_mark_up(0);
		list_for_each_entry(mod, &smp_alt_modules, next)
			lock_table(mod->locks, mod->locks_end, mod->text, mod->text_end);
	} else {
		printk(KERN_INFO "SMP alternatives: switching to UP code\n");
		alternatives_mark_up(1);
		list_for_each_entry(mod, &smp_alt_modules, next)
			alternatives_unlock(mod->locks, mod->locks_end, mod->text, mod->text_end);
	}
	smp_mode = smp;
	mutex_unlock(&smp_alt);
}

} // extern "C"
