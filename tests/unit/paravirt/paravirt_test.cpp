// The paravirt tables: slot numbering, the native patcher's output per site kind, and the
// operations going through the (host) table contents.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/cpuid.h>
#include <asm/desc.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/thread_struct.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>

namespace {
using bytes = std::vector<uint8_t>;

// The address the patched code is taken to run at. The bytes are written into a buffer elsewhere,
// so relative branches must be worked out from this value and not from the buffer's own address.
constexpr unsigned long site_addr = 0xc1234560;

// Patches one site of the given type and length; returns the bytes used and the buffer,
// which starts out as the 6-byte indirect call (ff 15 + slot address) padded with 0xcc.
std::pair<unsigned, bytes> patch(u8 type, u16 clobbers, unsigned len)
{
	bytes buf(len, 0xcc);
	const uint8_t call[] = {0xff, 0x15, 0x11, 0x22, 0x33, 0x44};
	// A site shorter than the call gets just its first bytes, so a length of 2 leaves ff 15 and
	// nothing is copied past the buffer.
	memcpy(buf.data(), call, std::min<size_t>(len, sizeof(call)));
	unsigned used = pv_init_ops.patch(type, clobbers, buf.data(), site_addr, len);
	return {used, buf};
}

// Builds the expected five-byte near call (e8) or jump (e9). The displacement counts from the end
// of the instruction, 0xc1234565, so a target at 0xc1234600 gives 0x9b, stored low byte first as
// 9b 00 00 00. A target below the site wraps to the two's complement negative distance.
bytes call_or_jmp(uint8_t opcode, const void *target)
{
	u32 delta = (u32)(unsigned long)target - (u32)(site_addr + 5);
	bytes b = {opcode};
	for (int i = 0; i < 4; i++)
		b.push_back((uint8_t)(delta >> (8 * i)));
	return b;
}

// Tests in this fixture overwrite slots of the global CPU, interrupt and MMU tables, and TearDown
// puts the saved copies back. The init, time and apic tables are not saved here, so a test that
// changes one of those has to restore it itself.
class paravirt : public testing::Test {
protected:
	void SetUp() override
	{
		host_cpu_reset();
		saved_cpu = pv_cpu_ops;
		saved_irq = pv_irq_ops;
		saved_mmu = pv_mmu_ops;
		// DescriptorTableOperations expects an entry it does not write to be zero, so descriptors
		// loaded by an earlier test must not remain.
		memset(get_cpu_gdt_table(0), 0, sizeof(struct gdt_page));
	}
	void TearDown() override
	{
		pv_cpu_ops = saved_cpu;
		pv_irq_ops = saved_irq;
		pv_mmu_ops = saved_mmu;
	}
	struct pv_cpu_ops saved_cpu;
	struct pv_irq_ops saved_irq;
	struct pv_mmu_ops saved_mmu;
};
}

TEST_F(paravirt, CallDestinationFollowsTheSlotNumbering)
{
	EXPECT_EQ(get_call_destination(0), (void *)pv_init_ops.patch);
	EXPECT_EQ(get_call_destination(1), (void *)pv_time_ops.sched_clock);
	EXPECT_EQ(get_call_destination(3), (void *)pv_cpu_ops.get_debugreg);
	EXPECT_EQ(get_call_destination(42), (void *)pv_cpu_ops.end_context_switch);
	// The interrupt-flag slots wrap their pointer in a struct, hence .func here, while the
	// neighbouring slots are plain function pointers.
	EXPECT_EQ(get_call_destination(43), pv_irq_ops.save_fl.func);
	EXPECT_EQ(get_call_destination(49), (void *)pv_apic_ops.startup_ipi_hook);
	EXPECT_EQ(get_call_destination(50), (void *)pv_mmu_ops.read_cr2);
	EXPECT_EQ(get_call_destination(88), (void *)pv_mmu_ops.lazy_mode.enter);
	EXPECT_EQ(get_call_destination(90), (void *)pv_mmu_ops.set_fixmap);
	for (u8 t = 91; t <= 96; t++)
		EXPECT_EQ(get_call_destination(t), nullptr) << (int)t;  // no live lock table

	// A slot changed later is what the patcher sees.
	pv_cpu_ops.wbinvd = _paravirt_nop;
	EXPECT_EQ(get_call_destination(PARAVIRT_PATCH(pv_cpu_ops.wbinvd)), (void *)_paravirt_nop);
}

TEST_F(paravirt, NativeTemplatesAreTheBareInstructions)
{
	struct tmpl {
		u8 type;
		bytes code;
	};
	const tmpl cases[] = {
		{PARAVIRT_PATCH(pv_irq_ops.save_fl), {0x9c, 0x58}},
		{PARAVIRT_PATCH(pv_irq_ops.restore_fl), {0x50, 0x9d}},
		{PARAVIRT_PATCH(pv_irq_ops.irq_disable), {0xfa}},
		{PARAVIRT_PATCH(pv_irq_ops.irq_enable), {0xfb}},
		{PARAVIRT_PATCH(pv_cpu_ops.clts), {0x0f, 0x06}},
		{PARAVIRT_PATCH(pv_cpu_ops.read_tsc), {0x0f, 0x31}},
		{PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit), {0xfb, 0x0f, 0x35}},
		{PARAVIRT_PATCH(pv_cpu_ops.iret), {0xcf}},
		{PARAVIRT_PATCH(pv_mmu_ops.read_cr2), {0x0f, 0x20, 0xd0}},
		{PARAVIRT_PATCH(pv_mmu_ops.read_cr3), {0x0f, 0x20, 0xd8}},
		{PARAVIRT_PATCH(pv_mmu_ops.write_cr3), {0x0f, 0x22, 0xd8}},
	};
	for (const tmpl &c : cases) {
		// Seven bytes are more than the longest template below, which has three, so the returned
		// count shows the template's length and not the size of the site.
		auto [used, buf] = patch(c.type, CLBR_ANY, 7);
		ASSERT_EQ(used, c.code.size()) << (int)c.type;
		EXPECT_EQ(bytes(buf.begin(), buf.begin() + used), c.code) << (int)c.type;
	}
}

TEST_F(paravirt, NativePatcherSiteKinds)
{
	// irq_disable in a 6-byte site: the one instruction, the caller NOPs the rest.
	auto [n1, b1] = patch(PARAVIRT_PATCH(pv_irq_ops.irq_disable), CLBR_NONE, 6);
	EXPECT_EQ(n1, 1u);
	EXPECT_EQ(b1[0], 0xfa);

	// flush_tlb_user in an ordinary 6-byte site: a direct call to the native function.
	auto [n2, b2] = patch(PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_user), CLBR_ANY, 6);
	EXPECT_EQ(n2, 5u);
	// The displacement is expected relative to site_addr even though the bytes sit in b2, which
	// shows that the patcher uses the address it is given.
	EXPECT_EQ(bytes(b2.begin(), b2.begin() + 5), call_or_jmp(0xe8, (void *)pv_mmu_ops.flush_tlb_user));

	// An identity conversion needs no code at all.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_mmu_ops.pte_val), CLBR_RET_REG, 6).first, 0u);
	// Nor does an empty operation.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_mmu_ops.activate_mm), CLBR_ANY, 6).first, 0u);

	// A lock slot has no function: the site traps.
	auto [n3, b3] = patch(91, CLBR_ANY, 6);
	// Two bytes used for 0f 0b, the undefined instruction ud2, so running such a site faults at
	// once instead of calling through a null pointer.
	EXPECT_EQ(n3, 2u);
	EXPECT_EQ(bytes(b3.begin(), b3.begin() + 2), (bytes{0x0f, 0x0b}));

	// A three-byte template does not fit a two-byte site: left as it is.
	auto [n4, b4] = patch(PARAVIRT_PATCH(pv_mmu_ops.read_cr2), CLBR_ANY, 2);
	// A count equal to the site's length means nothing is left over to pad. The buffer still holds
	// the two bytes patch() put there.
	EXPECT_EQ(n4, 2u);
	EXPECT_EQ(b4, (bytes{0xff, 0x15}));
}

TEST_F(paravirt, DefaultPatcherRespectsClobbersAndExits)
{
	// A callee-save site (only the return pair may change) keeps its indirect call when the
	// slot holds an ordinary function, which may change any caller-saved register.
	pv_irq_ops.save_fl.func = (void *)native_read_cr0;
	// The filler is enough here, since the checks on this buffer look at the returned lengths and
	// not at the bytes.
	bytes buf(6, 0xcc);
	// A return of 6, the full site length, stands for an unchanged site; a direct call would have
	// returned 5. The next check gets 4 for another reason: five bytes do not fit in four.
	EXPECT_EQ(paravirt_patch_default(PARAVIRT_PATCH(pv_irq_ops.save_fl), CLBR_RET_REG, buf.data(), site_addr, 6), 6u);
	EXPECT_EQ(paravirt_patch_default(PARAVIRT_PATCH(pv_cpu_ops.wbinvd), CLBR_ANY, buf.data(), site_addr, 4), 4u);

	// The exits become jumps whatever the site's clobbers, when five bytes fit.
	bytes jmp(7, 0xcc);
	EXPECT_EQ(paravirt_patch_default(PARAVIRT_PATCH(pv_cpu_ops.iret), CLBR_NONE, jmp.data(), site_addr, 7), 5u);
	EXPECT_EQ(bytes(jmp.begin(), jmp.begin() + 5), call_or_jmp(0xe9, (void *)pv_cpu_ops.iret));
	EXPECT_EQ(paravirt_patch_default(PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit), CLBR_NONE, jmp.data(), site_addr, 4), 4u);

	// A direct call is allowed when the registers the target changes are among those the site lets
	// change. EAX belongs to the return pair, so five bytes are written; ECX in the next check
	// does not, so the result is the whole length, 6.
	EXPECT_EQ(paravirt_patch_call(buf.data(), (void *)native_halt, CLBR_EAX, site_addr, CLBR_RET_REG, 6), 5u);
	EXPECT_EQ(paravirt_patch_call(buf.data(), (void *)native_halt, CLBR_ECX, site_addr, CLBR_RET_REG, 6), 6u);
}

namespace {
std::vector<std::string> irq_calls;
// Has the interrupt-enable bit 0x200 set and is 582 in decimal, the number expected in the
// "restore 582" entry.
unsigned long recorded_flags = 0x246;
unsigned long __regparm3 rec_save_fl(void)
{
	irq_calls.push_back("save");
	return recorded_flags;
}
void __regparm3 rec_restore_fl(unsigned long f)
{
	irq_calls.push_back("restore " + std::to_string(f));
	recorded_flags = f;
}
void __regparm3 rec_disable(void)
{
	irq_calls.push_back("disable");
	// Turns 0x246 into 0x46. The caller's saved copy was taken before this, so the later restore
	// still passes 0x246 and brings this variable back to its first value.
	recorded_flags &= ~X86_EFLAGS_IF;
}
}

TEST_F(paravirt, InterruptFlagGoesThroughTheTable)
{
	// The host table contents keep a per-thread flag.
	unsigned long flags;
	local_irq_save(flags);
	EXPECT_TRUE(irqs_disabled());
	// The saved word describes the state before the disable, so it reads as enabled while the
	// current state reads as disabled.
	EXPECT_FALSE(irqs_disabled_flags(flags));
	local_irq_restore(flags);
	EXPECT_FALSE(irqs_disabled());

	// A guest's slots are what the interrupt-flag calls reach.
	irq_calls.clear();
	pv_irq_ops.save_fl.func = (void *)rec_save_fl;
	pv_irq_ops.restore_fl.func = (void *)rec_restore_fl;
	pv_irq_ops.irq_disable.func = (void *)rec_disable;
	local_irq_save(flags);
	local_irq_restore(flags);
	// The order matters: the flags have to be read before interrupts go off, or the restore would
	// leave them off.
	EXPECT_EQ(irq_calls, (std::vector<std::string>{"save", "disable", "restore 582"}));
}

TEST_F(paravirt, GlobalFlushTogglesPageGlobalWithInterruptsOff)
{
	host_cpu().cr4 = X86_CR4_PAE | X86_CR4_PGE;
	host_cpu().cr3 = 0x5000;
	__flush_tlb_global();
	// Changing the page-global bit drops global TLB entries too, which a plain CR3 reload keeps.
	// CR4 must therefore be written twice, first without the bit and then with its old value.
	EXPECT_EQ(host_cpu().cr4_writes, (std::vector<unsigned long>{X86_CR4_PAE, X86_CR4_PAE | X86_CR4_PGE}));
	EXPECT_FALSE(irqs_disabled());
	__flush_tlb();
	// The ordinary flush writes CR3 back with the value it already holds, and the write itself
	// does the flushing.
	EXPECT_EQ(host_cpu().cr3_writes, (std::vector<unsigned long>{0x5000}));
	__flush_tlb_single(0xc0400000);
	EXPECT_EQ(host_cpu().flushed_pages, (std::vector<unsigned long>{0xc0400000}));
}

TEST_F(paravirt, MsrAndCpuidThroughTheTable)
{
	u32 lo, hi;
	// After the reset in SetUp the register has no value, so both the read and the write report
	// -EIO until host_msr_set gives it one.
	EXPECT_EQ(rdmsr_safe(MSR_IA32_APICBASE, &lo, &hi), -EIO);
	EXPECT_EQ(wrmsr_safe(MSR_IA32_APICBASE, 1, 2), -EIO);
	host_msr_set(MSR_IA32_APICBASE, 0xfee00900);
	// The 64-bit value is split into halves: the low word is 0xfee00800 and the high word 1.
	wrmsrl(MSR_IA32_APICBASE, 0x1fee00800ULL);
	EXPECT_EQ(rdmsr_safe(MSR_IA32_APICBASE, &lo, &hi), 0);
	EXPECT_EQ(lo, 0xfee00800u);
	EXPECT_EQ(hi, 1u);

	// Element 1 is the ECX input, the register number to read, and element 0 receives the low half
	// as EAX.
	u32 regs[8] = {0, MSR_IA32_APICBASE, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(rdmsr_safe_regs(regs), 0);
	EXPECT_EQ(regs[0], 0xfee00800u);

	host_cpuid_set(1, 0, 0x633, 0x800, 0x80000001, 0x0781abfd);
	EXPECT_EQ(cpuid_edx(1), 0x0781abfdu);
	unsigned a, b, c, d;
	cpuid_count(1, 0, &a, &b, &c, &d);
	EXPECT_EQ(a, 0x633u);
	EXPECT_EQ(cpuid_eax(0x80000000), 0u);  // an unknown leaf answers zeros
}

TEST_F(paravirt, KernelStackSwitchWritesSysenterMsrOnlyOnChange)
{
	// Starts from a value other than __KERNEL_CS, so finding that selector afterwards proves that
	// load_sp0 wrote the register.
	host_msr_set(MSR_IA32_SYSENTER_CS, 0);
	tss_struct *tss = new tss_struct{};
	thread_struct t{};
	t.sp0 = 0xc2000000;
	t.sysenter_cs = __KERNEL_CS;
	load_sp0(tss, &t);
	uint64_t v = 0;
	EXPECT_EQ(tss->x86_tss.sp0, 0xc2000000u);
	EXPECT_EQ(tss->x86_tss.ss1, __KERNEL_CS);
	ASSERT_TRUE(host_msr_get(MSR_IA32_SYSENTER_CS, &v));
	EXPECT_EQ(v, (uint64_t)__KERNEL_CS);

	host_msr_set(MSR_IA32_SYSENTER_CS, 0x1111);  // a write would overwrite this
	t.sp0 = 0xc2002000;
	// The first call left ss1 equal to the thread's sysenter_cs, so this one updates sp0 and skips
	// the MSR. The marker 0x1111 would be lost if it wrote again.
	load_sp0(tss, &t);
	EXPECT_EQ(tss->x86_tss.sp0, 0xc2002000u);
	ASSERT_TRUE(host_msr_get(MSR_IA32_SYSENTER_CS, &v));
	EXPECT_EQ(v, 0x1111u);
	delete tss;
}

TEST_F(paravirt, DescriptorTableOperations)
{
	thread_struct t{};
	for (int i = 0; i < 3; i++)
		t.tls_array[i] = {0x1000u + i, 0x2000u + i};
	load_TLS(&t, 0);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(get_cpu_gdt_table(0)[6 + i].a, 0x1000u + i);
	// Three TLS descriptors go to entries 6 to 8; a copy running one too far would show up in
	// entry 9.
	EXPECT_EQ(get_cpu_gdt_table(0)[9].a, 0u);

	static desc_struct ldt[4];
	set_ldt(ldt, 4);
	desc_struct d = get_cpu_gdt_table(0)[GDT_ENTRY_LDT];
	// The base is scattered over the descriptor: bits 0-15 in the top of a, bits 16-23 in the low
	// byte of b, bits 24-31 in its high byte. For 0xc1234560 these are 0x4560, 0x23 and 0xc1.
	unsigned long base = (d.a >> 16) | ((d.b & 0xff) << 16) | (d.b & 0xff000000);
	EXPECT_EQ(base, (unsigned long)ldt);
	// The limit is the last valid byte offset, so four entries of eight bytes give 31.
	EXPECT_EQ(d.a & 0xffff, 4 * 8 - 1u);  // limit
	EXPECT_EQ((d.b >> 8) & 0xf, (u32)DESC_LDT);
	EXPECT_TRUE(d.b & 0x8000);  // present
	EXPECT_EQ(host_cpu().ldt_selector, 0x88);
	// With no entries there is nothing to describe, so the null selector is loaded in place of
	// 0x88.
	set_ldt(nullptr, 0);
	EXPECT_EQ(host_cpu().ldt_selector, 0);

	gate_desc idt[4] = {};
	gate_desc g = {0xaaaa, 0xbbbb};
	write_idt_entry(idt, 2, &g);
	EXPECT_EQ(idt[2].b, 0xbbbbu);

	desc_ptr p = {0xff, 0xc1000000}, q = {};
	load_gdt(&p);
	store_gdt(&q);
	EXPECT_EQ(q.size, 0xff);
	EXPECT_EQ(q.address, 0xc1000000u);
}

namespace {
std::vector<unsigned long> updated;
void __regparm3 rec_pte_update(mm_struct *, unsigned long addr, pte_t *) { updated.push_back(addr); }
}

TEST_F(paravirt, PageTableEntryWrites)
{
	pte_t *ptes = (pte_t *)host_pgtable_memory();
	set_pte(&ptes[0], __pte(0x123456789067ULL));
	EXPECT_EQ(pte_val(ptes[0]), 0x123456789067ULL);
	// The 64-bit entry is held as two 32-bit halves; the upper one of 0x123456789067 is 0x1234.
	EXPECT_EQ(ptes[0].pte_high, 0x1234u);
	set_pte_atomic(&ptes[1], __pte(0x8000000000000003ULL));
	EXPECT_EQ(ptes[1].pte, 0x8000000000000003ULL);
	pte_clear(nullptr, 0, &ptes[1]);
	EXPECT_EQ(ptes[1].pte, 0u);

	// 512 entries of eight bytes is 4096 bytes on, which keeps the pmd clear of the ptes used
	// above.
	pmd_t *pmd = (pmd_t *)host_pgtable_memory() + 512;
	set_pmd(pmd, __pmd(0xabcd00001063ULL));
	EXPECT_EQ(pmd_val(*pmd), 0xabcd00001063ULL);
	pmd_clear(pmd);
	EXPECT_EQ(pmd->pmd, 0u);

	// Taking an entry out of service returns it, clears it and reports it through the table.
	updated.clear();
	pv_mmu_ops.pte_update = rec_pte_update;
	pte_t old = ptep_modify_prot_start(nullptr, 0x8000, &ptes[0]);
	EXPECT_EQ(old.pte, 0x123456789067ULL);
	// Between start and commit the entry stays zero, so the caller holds the sole copy of the old
	// value and must hand it to the commit to bring it back.
	EXPECT_EQ(ptes[0].pte, 0u);
	EXPECT_EQ(updated, (std::vector<unsigned long>{0x8000}));
	ptep_modify_prot_commit(nullptr, 0x8000, &ptes[0], old);
	EXPECT_EQ(ptes[0].pte, 0x123456789067ULL);
}

TEST_F(paravirt, IoSpaceReservationAndBanner)
{
	EXPECT_EQ(paravirt_disable_iospace(), 0);
	// The first call holds the whole port range, so the second finds it taken.
	EXPECT_EQ(paravirt_disable_iospace(), -EBUSY);
	resource *r = ioport_resource.child;
	ASSERT_NE(r, nullptr);
	EXPECT_STREQ(r->name, "paravirt-ioport");
	EXPECT_EQ(r->end, 0xffffu);
	// The reservation would otherwise outlive the test and make later port requests fail.
	EXPECT_EQ(release_resource(r), 0);

	default_banner();
	EXPECT_EQ(host_log(), "<6>Booting paravirtualized kernel on bare hardware\n");
}

TEST(paravirtDeathTest, BadDebugRegisterIsABug)
{
	unsigned long v;
	// EXPECT_DEATH runs the statement in a child process, so the test itself goes on afterwards.
	// The empty pattern accepts whatever message the child dies with.
	EXPECT_DEATH(get_debugreg(v, 4), "");
	EXPECT_DEATH(set_debugreg(0, 8), "");
	(void)v;
}

TEST(paravirtDeathTest, LazyMmuModeTransitionsAreChecked)
{
	paravirt_enter_lazy_mmu();
	paravirt_leave_lazy_mmu();
	// The leave that dies does so in the child, so the parent's mode is still none and the enter
	// that follows is legal.
	EXPECT_DEATH(paravirt_leave_lazy_mmu(), "BUG");
	paravirt_enter_lazy_mmu();
	EXPECT_DEATH(paravirt_enter_lazy_mmu(), "BUG");
	// Leaves the mode at none, as tests that run later in this process expect.
	paravirt_leave_lazy_mmu();
}
