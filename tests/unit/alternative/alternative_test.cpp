// Code patching on byte buffers standing for text: alternatives and their NOP tables, paravirt
// sites through the native patcher, lock prefixes following the processor count, and a
// module's records checked before anything is patched.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"

#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/paravirt_types.h>
#include <asm/processor.h>
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>

namespace {

using bytes = std::vector<u8>;

bytes at(const u8 *p, size_t n) { return bytes(p, p + n); }

struct patching : ::testing::Test {
	u32 saved_caps[NCAPINTS];
	void SetUp() override
	{
		memcpy(saved_caps, boot_cpu_data.x86_capability, sizeof(saved_caps));
		memset(boot_cpu_data.x86_capability, 0, sizeof(saved_caps));
		smp_alt_once = noreplace_smp = noreplace_paravirt = debug_alternative = 0;
		smp_mode = 1;
	}
	void TearDown() override
	{
		memcpy(boot_cpu_data.x86_capability, saved_caps, sizeof(saved_caps));
		smp_alt_once = noreplace_smp = noreplace_paravirt = debug_alternative = 0;
		smp_mode = 1;
	}
};

// A 6-byte sequence whose 3-byte replacement applies: the replacement, then the 3-byte NOP of
// the table the processor's features choose; without the feature nothing changes.
TEST_F(patching, AlternativeTakesReplacementAndTheChosenNops)
{
	struct nop_case {
		int feature;
		bytes nop3;
	} cases[] = {
		{X86_FEATURE_K8, {0x66, 0x66, 0x90}},
		{X86_FEATURE_K7, {0x8d, 0x04, 0x20}},
		{X86_FEATURE_NOPL, {0x0f, 0x1f, 0x00}},
		{-1, {0x8d, 0x76, 0x00}},
	};
	for (const nop_case &c : cases) {
		SCOPED_TRACE(c.feature);
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		if (c.feature >= 0)
			set_cpu_cap(&boot_cpu_data, c.feature);
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);

		u8 text[6] = {0xf0, 0x83, 0x04, 0x24, 0x00, 0xcc};
		u8 repl[3] = {0x0f, 0xae, 0xf0}; // mfence
		alt_instr alts[2] = {
			{text, repl, X86_FEATURE_XMM2, 6, 3, 0},
			{text, repl, X86_FEATURE_XMM, 6, 3, 0}, // absent: skipped
		};
		apply_alternatives(alts, alts + 2);
		bytes want = {0x0f, 0xae, 0xf0};
		want.insert(want.end(), c.nop3.begin(), c.nop3.end());
		EXPECT_EQ(at(text, 6), want);
	}
}

TEST_F(patching, NopFillUsesEightByteNopsThenOneShorter)
{
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_NOPL);
	u8 buf[11];
	add_nops(buf, sizeof(buf));
	EXPECT_EQ(at(buf, 11), (bytes{0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f, 0x1f, 0x00}));
}

// A text of paravirt sites in the shapes the build emits, each with its record.
struct pv_text {
	u8 text[64];
	std::vector<paravirt_patch_site> sites;

	u8 *site(unsigned type, u16 clobbers, bytes shape)
	{
		size_t off = 0;
		for (const paravirt_patch_site &s : sites)
			off += s.len;
		memcpy(text + off, shape.data(), shape.size());
		sites.push_back({text + off, (u8)type, (u8)shape.size(), clobbers});
		return text + off;
	}
	static bytes call(const void *slot, bool cs = false)
	{
		bytes b;
		if (cs)
			b.push_back(0x2e);
		b.insert(b.end(), {0xff, 0x15});
		u32 a = (u32)(unsigned long)slot;
		b.insert(b.end(), (u8 *)&a, (u8 *)&a + 4);
		return b;
	}
	void apply() { apply_paravirt(sites.data(), sites.data() + sites.size()); }
};

TEST_F(patching, ParavirtSitesTakeTheNativePatcherBytes)
{
	pv_text t;
	u8 *cli = t.site(PARAVIRT_PATCH(pv_irq_ops.irq_disable), CLBR_RET_REG, pv_text::call(&pv_irq_ops.irq_disable));
	bytes entry = {0x51, 0x52};
	bytes call7 = pv_text::call(&pv_irq_ops.irq_enable, true);
	entry.insert(entry.end(), call7.begin(), call7.end());
	entry.insert(entry.end(), {0x5a, 0x59});
	u8 *sti = t.site(PARAVIRT_PATCH(pv_irq_ops.irq_enable), CLBR_EAX, entry);
	u8 *pte = t.site(PARAVIRT_PATCH(pv_mmu_ops.pte_val), CLBR_RET_REG, pv_text::call(&pv_mmu_ops.pte_val));
	u8 *iret = t.site(PARAVIRT_PATCH(pv_cpu_ops.iret), CLBR_NONE, {0x2e, 0xff, 0x25, 0, 0, 0, 0});
	u8 *flush = t.site(PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_user), CLBR_ANY, pv_text::call(&pv_mmu_ops.flush_tlb_user));
	t.apply();

	EXPECT_EQ(at(cli, 6), (bytes{0xfa, 0x90, 0x8d, 0x74, 0x26, 0x00}));
	EXPECT_EQ(sti[0], 0xfb);
	EXPECT_EQ(at(sti + 1, 10), (bytes{0x90, 0x8d, 0xb4, 0x26, 0, 0, 0, 0, 0x89, 0xf6}));
	EXPECT_EQ(at(pte, 6), (bytes{0x8d, 0xb6, 0, 0, 0, 0}));
	EXPECT_EQ(at(iret, 7), (bytes{0xcf, 0x8d, 0xb6, 0, 0, 0, 0}));
	EXPECT_EQ(flush[0], 0xe8);
	s32 rel;
	memcpy(&rel, flush + 1, 4);
	EXPECT_EQ((unsigned long)(flush + 5) + rel, (unsigned long)pv_mmu_ops.flush_tlb_user);
	EXPECT_EQ(flush[5], 0x90);
}

TEST_F(patching, NoreplaceParavirtLeavesEverySite)
{
	noreplace_paravirt = 1;
	pv_text t;
	bytes call = pv_text::call(&pv_irq_ops.irq_disable);
	u8 *site = t.site(PARAVIRT_PATCH(pv_irq_ops.irq_disable), CLBR_RET_REG, call);
	t.apply();
	EXPECT_EQ(at(site, 6), call);
}

// Lock sites at the start, the last byte and one past the end of the text: the last is no
// part of it and keeps its prefix whatever the mode.
struct lock_text {
	u8 text[17];
	u32 locks[3];
	lock_text()
	{
		memset(text, 0xf0, sizeof(text));
		locks[0] = (u32)(unsigned long)&text[0];
		locks[1] = (u32)(unsigned long)&text[15];
		locks[2] = (u32)(unsigned long)&text[16];
	}
	void add(module *m) { alternatives_smp_module_add(m, "locks", locks, locks + 3, text, text + 16); }
	bytes prefixes() const { return {text[0], text[15], text[16]}; }
};

TEST_F(patching, LockPrefixesFollowTheSwitchInsideTheText)
{
	module m{};
	lock_text t;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
	t.add(&m);
	EXPECT_EQ(t.prefixes(), (bytes{0x3e, 0x3e, 0xf0}));

	smp_mode = 0;
	alternatives_smp_switch(1);
	EXPECT_EQ(t.prefixes(), (bytes{0xf0, 0xf0, 0xf0}));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_UP));
	EXPECT_NE(host_log().find("SMP alternatives: switching to SMP code"), std::string::npos);

	alternatives_smp_switch(0);
	EXPECT_EQ(t.prefixes(), (bytes{0x3e, 0x3e, 0xf0}));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_UP));
	EXPECT_NE(host_log().find("SMP alternatives: switching to UP code"), std::string::npos);

	// A forgotten table no longer switches.
	alternatives_smp_module_del(&m);
	alternatives_smp_switch(1);
	EXPECT_EQ(t.prefixes(), (bytes{0x3e, 0x3e, 0xf0}));
}

TEST_F(patching, LockTablesSwitchedOnceOrNeverStayPut)
{
	module m{};
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);

	noreplace_smp = 1;
	lock_text never;
	never.add(&m);
	EXPECT_EQ(never.prefixes(), (bytes{0xf0, 0xf0, 0xf0}));
	noreplace_smp = 0;

	// Switched once: unlocked at once on one processor, and no record is kept to switch later.
	smp_alt_once = 1;
	lock_text once;
	once.add(&m);
	EXPECT_EQ(once.prefixes(), (bytes{0x3e, 0x3e, 0xf0}));
	smp_mode = 0;
	alternatives_smp_switch(1);
	EXPECT_EQ(once.prefixes(), (bytes{0x3e, 0x3e, 0xf0}));
	alternatives_smp_module_del(&m);
}

// A module object: the header, its section-name table, and sections in a module's memory.
struct module_object {
	std::vector<unsigned char> image;
	std::vector<Elf32_Shdr> sections;
	alignas(16) u8 core[256]{};
	module mod{};

	module_object()
	{
		mod.module_core = core;
		mod.core_size = sizeof(core);
		mod.core_text_size = 64;
		sections.resize(1);
	}
	// A section at offset off of the module's memory.
	void section(const char *name, unsigned off, unsigned size)
	{
		Elf32_Shdr s{};
		s.sh_name = names.size();
		names += std::string(name) + '\0';
		s.sh_addr = (Elf32_Addr)(unsigned long)(core + off);
		s.sh_size = size;
		sections.push_back(s);
	}
	int finalize()
	{
		Elf32_Shdr strtab{};
		strtab.sh_name = names.size();
		names += ".shstrtab";
		strtab.sh_offset = sizeof(Elf32_Ehdr);
		strtab.sh_size = names.size();
		sections.push_back(strtab);
		image.assign(sizeof(Elf32_Ehdr) + names.size(), 0);
		memcpy(image.data() + sizeof(Elf32_Ehdr), names.data(), names.size());
		Elf32_Ehdr *hdr = (Elf32_Ehdr *)image.data();
		hdr->e_shnum = sections.size();
		hdr->e_shstrndx = sections.size() - 1;
		return module_finalize(hdr, sections.data(), &mod);
	}
	std::string names = std::string(1, '\0');
};

// The module's text holds a 6-byte alternative site at 0 and a paravirt site at 8; its
// replacement lies at 64, the records at 128 (alternatives) and 160 (paravirt).
struct module_case {
	const char *what;
	u32 alt_instr_off, alt_instrlen, alt_repl_off, alt_repllen;
	u32 pv_instr_off, pv_len;
	int result;
};

TEST_F(patching, ModuleRecordsOutsideTheModuleOrMalformedAreRefused)
{
	const module_case cases[] = {
		{"sound records", 0, 6, 64, 3, 8, 6, 0},
		{"replacement longer than its site", 0, 3, 64, 6, 8, 6, -ENOEXEC},
		{"alternative past the text", 60, 6, 64, 3, 8, 6, -ENOEXEC},
		{"replacement outside the module", 0, 6, 4096, 3, 8, 6, -ENOEXEC},
		{"paravirt site past the text", 0, 6, 64, 3, 62, 6, -ENOEXEC},
		{"paravirt site of 255 bytes", 0, 6, 64, 3, 8, 255, -ENOEXEC},
	};
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
	for (const module_case &c : cases) {
		SCOPED_TRACE(c.what);
		module_object o;
		memset(o.core, 0xcc, 64);
		bytes call = pv_text::call(&pv_irq_ops.irq_disable);
		memcpy(o.core + 8, call.data(), call.size());
		memcpy(o.core + 64, "\x0f\xae\xf0", 3);
		alt_instr *a = (alt_instr *)(o.core + 128);
		*a = {o.core + c.alt_instr_off, o.core + c.alt_repl_off, X86_FEATURE_XMM2, (u8)c.alt_instrlen,
		      (u8)c.alt_repllen, 0};
		paravirt_patch_site *p = (paravirt_patch_site *)(o.core + 160);
		*p = {o.core + c.pv_instr_off, (u8)PARAVIRT_PATCH(pv_irq_ops.irq_disable), (u8)c.pv_len, CLBR_RET_REG};
		o.section(".text", 0, 64);
		o.section(".altinstructions", 128, sizeof(alt_instr));
		o.section(".parainstructions", 160, sizeof(paravirt_patch_site));
		bytes before = at(o.core, 64);

		EXPECT_EQ(o.finalize(), c.result);
		if (c.result) {
			EXPECT_EQ(at(o.core, 64), before); // nothing patched
			continue;
		}
		EXPECT_EQ(at(o.core, 3), (bytes{0x0f, 0xae, 0xf0}));
		EXPECT_EQ(o.core[8], 0xfa);
		module_arch_cleanup(&o.mod);
	}
}

TEST_F(patching, ModuleRecordTablesOfBrokenSizeAreRefused)
{
	const struct {
		const char *section;
		unsigned size;
	} cases[] = {
		{".altinstructions", 10},
		{".parainstructions", 7},
		{".smp_locks", 6},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.section);
		module_object o;
		o.section(".text", 0, 64);
		o.section(c.section, 128, c.size);
		EXPECT_EQ(o.finalize(), -ENOEXEC);
	}
}

// An alternatives table whose last record lacks its padding byte still counts that record.
TEST_F(patching, ModuleAlternativesWithoutTheLastPaddingByte)
{
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
	module_object o;
	memset(o.core, 0xcc, 64);
	memcpy(o.core + 64, "\x0f\xae\xf0", 3);
	alt_instr *a = (alt_instr *)(o.core + 128);
	a[0] = {o.core, o.core + 64, X86_FEATURE_XMM2, 3, 3, 0};
	a[1] = {o.core + 16, o.core + 64, X86_FEATURE_XMM2, 3, 3, 0};
	o.section(".text", 0, 64);
	o.section(".altinstructions", 128, 2 * sizeof(alt_instr) - 1);
	EXPECT_EQ(o.finalize(), 0);
	EXPECT_EQ(at(o.core + 16, 3), (bytes{0x0f, 0xae, 0xf0}));
	module_arch_cleanup(&o.mod);
}

} // namespace
