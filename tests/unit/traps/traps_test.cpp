// The trap table and the kernel-mode trap paths: the gate plan and the per-CPU set-up,
// exception-table fix-ups through the error traps and the page-fault handler, the die
// notifiers' say, the oops of a fault nothing explains, and the FPU paths.
#include <algorithm>

#include "sections_host.h"
#include "slab_host.h"
#include "traps_fixture.h"

#include <asm/desc.h>
#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/cpumask.h>
#include <quorv/kdebug.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

namespace {

class gates : public processor_fixture {
protected:
	void SetUp() override
	{
		processor_fixture::SetUp();
		saved_status = current_thread_info()->status;
		saved_flags = current->flags;
		cpumask_clear(&cpu_initialized_mask);
		memset(used_vectors, 0, sizeof(used_vectors));
	}
	void TearDown() override
	{
		cpumask_clear(&cpu_initialized_mask);
		current_thread_info()->status = saved_status;
		current->flags = saved_flags;
		processor_fixture::TearDown();
	}
	u32 saved_status;
	unsigned int saved_flags;
};

TEST_F(gates, TrapInitWritesTheGatePlanAndSetsUpTheCpu)
{
	boot_cpu_data.x86_capability[0] = (1u << 24) | (1u << 25) | (1u << 4);  // FXSR, SSE, TSC
	boot_cpu_data.x86_capability[4] = 0;
	host_cpu().cr4 = 0x5;  // VME and TSD left on by firmware
	host_cpu().debugreg[7] = 0x400;
	trap_init();

	struct gate_case {
		int vector;
		const void *stub;
		u32 type;
	};
	const gate_case cases[] = {
		{0, (const void *)divide_error, 0x8e00},
		{1, (const void *)debug, 0x8e00},
		{2, (const void *)nmi, 0x8e00},
		{3, (const void *)int3, 0xee00},
		{4, (const void *)overflow, 0xee00},
		{14, (const void *)page_fault, 0x8e00},
		{18, (const void *)machine_check, 0x8e00},
		{19, (const void *)simd_coprocessor_error, 0x8e00},
		{0x80, (const void *)system_call, 0xef00},
	};
	for (const gate_case &k : cases) {
		unsigned long a = (unsigned long)k.stub;
		EXPECT_EQ(idt_table[k.vector].a, (0x60u << 16) | (a & 0xffff)) << k.vector;
		EXPECT_EQ(idt_table[k.vector].b, (a & 0xffff0000) | k.type) << k.vector;
	}
	EXPECT_EQ(idt_table[8].a, 0xf8u << 16) << "a task gate to the double-fault TSS";
	EXPECT_EQ(idt_table[8].b, 0x8500u);

	EXPECT_EQ(used_vectors[0], 0xffffffffUL);
	EXPECT_EQ(used_vectors[0x80 / 32], 1UL << (0x80 % 32));
	EXPECT_EQ(used_vectors[1], 0UL);

	// FXSR and SSE switched on; VME, PVI, TSD and DE off.
	EXPECT_EQ(host_cpu().cr4, (unsigned long)(X86_CR4_OSFXSR | X86_CR4_OSXMMEXCPT));
	EXPECT_EQ(mmu_cr4_features & 0xf, 0UL);
	EXPECT_EQ(host_log().find("<6>Enabling fast FPU save and restore... done.\n"
				  "<6>Enabling unmasked SIMD FPU exception support... done.\n"
				  "<6>Initializing CPU#0\n"),
		  0u)
		<< host_log();

	// The per-CPU tables: the IDT, this CPU's GDT with its TSS and the double-fault TSS.
	EXPECT_EQ(host_cpu().idtr.address, (unsigned long)idt_table);
	EXPECT_EQ(host_cpu().idtr.size, 256 * 8 - 1);
	EXPECT_EQ(host_cpu().gdtr.address, (unsigned long)get_cpu_gdt_table(0));
	EXPECT_EQ(host_cpu().gdtr.size, 0xff);
	EXPECT_EQ(host_cpu().tr, 0x80UL);
	struct tss_case {
		int entry;
		const void *tss;
	};
	for (const tss_case &k : {tss_case{16, &per_cpu(init_tss, 0)}, tss_case{31, &doublefault_tss}}) {
		const desc_struct &d = get_cpu_gdt_table(0)[k.entry];
		EXPECT_EQ(get_desc_base(&d), (unsigned long)k.tss) << k.entry;
		EXPECT_EQ(d.a & 0xffff, 0x206bu) << k.entry;
		EXPECT_EQ((d.b >> 8) & 0xff, 0x89u) << k.entry;
	}
	const tss_struct &t = per_cpu(init_tss, 0);
	EXPECT_EQ(t.x86_tss.io_bitmap_base, 0x68);
	EXPECT_EQ(t.x86_tss.sp0, current->thread.sp0);
	EXPECT_EQ(t.io_bitmap[0], ~0UL) << "no I/O port allowed";
	EXPECT_EQ(host_cpu().debugreg[7], 0UL);

	EXPECT_EQ(xstate_size, 512u);
	EXPECT_FALSE(tsk_used_math(current));
	EXPECT_EQ(current_thread_info()->status, 0u);
	EXPECT_TRUE(cpumask_test_cpu(0, &cpu_initialized_mask));
}

// Kernel-mode traps at an instruction the exception table lists.
class kernel_traps : public processor_fixture {
protected:
	void SetUp() override
	{
		processor_fixture::SetUp();
		// Kernel memory at 0xc0000000 doubles as the page directory CR3 0 points at: empty.
		memset(host_kernel_page(), 0, 4096);
		// The whole host table: entries 16 bytes apart, the last one a skip length.
		for (int i = 0; i < HOST_EX_TABLE_ENTRIES; i++)
			__start___ex_table[i] = {insn(i), 0xc0000800u + i};
		__start___ex_table[HOST_EX_TABLE_ENTRIES - 1].fixup = 2;
		sort_main_extable();
		regs = {};
		regs.cs = 0x60;
		regs.flags = 0x46;
		current_thread_info()->uaccess_err = 0;
	}
	void TearDown() override
	{
		current_thread_info()->uaccess_err = 0;
		processor_fixture::TearDown();
	}
	static u32 insn(int i) { return HOST_KERNEL_PAGE_ADDRESS + 0x100 + 16 * i; }
	pt_regs regs;
};

TEST_F(kernel_traps, ErrorTrapsResumeAtTheFixup)
{
	struct trap_case {
		const char *name;
		void (*handler)(pt_regs *, long);
	};
	const trap_case cases[] = {
		{"divide error", do_divide_error},
		{"invalid opcode", do_invalid_op},
		{"general protection", do_general_protection},
		{"stack segment", do_stack_segment},
		{"alignment check", do_alignment_check},
		{"iret exception", do_iret_error},
	};
	for (const trap_case &k : cases) {
		regs.ip = insn(3);
		k.handler(&regs, 0);
		EXPECT_EQ(regs.ip, 0xc0000803UL) << k.name;
	}
}

TEST_F(kernel_traps, SkipLengthFixupStepsOverTheInstruction)
{
	regs.ip = insn(HOST_EX_TABLE_ENTRIES - 1);
	do_general_protection(&regs, 0);
	EXPECT_EQ(regs.ip, insn(HOST_EX_TABLE_ENTRIES - 1) + 2UL);
	EXPECT_EQ(current_thread_info()->uaccess_err, -EFAULT);
}

TEST_F(kernel_traps, FixupExceptionFindsOnlyListedInstructions)
{
	regs.ip = insn(5) + 1;
	EXPECT_EQ(fixup_exception(&regs), 0);
	EXPECT_EQ(regs.ip, insn(5) + 1UL);
	regs.ip = insn(5);
	EXPECT_EQ(fixup_exception(&regs), 1);
	EXPECT_EQ(regs.ip, 0xc0000805UL);
	EXPECT_EQ(current_thread_info()->uaccess_err, 0) << "only skip lengths set it";
}

// Page faults in kernel mode that the fix-ups take over: on a kernel address (no vmalloc
// mapping, no stale TLB entry), on a user address with no address space, read or write.
TEST_F(kernel_traps, PageFaultsResumeAtTheFixup)
{
	struct fault_case {
		unsigned long address, error_code;
	};
	const fault_case cases[] = {
		{0xfffff800, 0},
		{0xd0000000, 0},             // in the vmalloc range, mapped nowhere
		{0xd0000000, PF_PROT | PF_WRITE},
		{0x00000000, 0},
		{0x08048000, PF_WRITE},
	};
	for (const fault_case &k : cases) {
		regs.ip = insn(7);
		host_cpu().cr2 = k.address;
		do_page_fault(&regs, k.error_code);
		EXPECT_EQ(regs.ip, 0xc0000807UL) << std::hex << k.address;
	}
}

int stop_traps(notifier_block *, unsigned long val, void *data)
{
	const die_args *args = (const die_args *)data;
	return val == DIE_TRAP && args->trapnr == 0 ? NOTIFY_STOP : NOTIFY_DONE;
}

TEST_F(kernel_traps, DieNotifierCanTakeTheTrap)
{
	notifier_block nb = {stop_traps, nullptr, 0};
	register_die_notifier(&nb);
	regs.ip = insn(2) + 4;  // no fix-up: without the notifier this would oops
	do_divide_error(&regs, 0);
	unregister_die_notifier(&nb);
	EXPECT_EQ(regs.ip, insn(2) + 4UL);
	EXPECT_EQ(host_log(), "");
}

// The oops of a kernel fault without fix-up, at an instruction the report can read.
void fault_without_fixup(unsigned long address)
{
	unsigned char *code = (unsigned char *)memset(host_kernel_page(), 0, 4096);
	code[0x80] = 0x8b;  // movl (%eax), %eax
	code[0x81] = 0x00;
	pt_regs regs = {};
	regs.cs = 0x60;
	regs.ip = HOST_KERNEL_PAGE_ADDRESS + 0x80;
	host_cpu().cr2 = address;
	host_cpu().cr3 = 0;
	panic_on_oops = 1;
	do_page_fault(&regs, 0);
}

TEST_F(kernel_traps, FaultWithoutFixupOopses)
{
	EXPECT_DEATH(fault_without_fixup(0x10),
		     "BUG: unable to handle kernel NULL pointer dereference at 00000010\n"
		     ".*IP: \\[<c0000080>\\] 0xc0000080\n"
		     ".*\\*pdpt = 0000000000000000 \n"
		     ".*Oops: 0000 \\[#[0-9]+\\] SMP \n"
		     ".*Code: .*<8b> 00 "
		     ".*CR2: 0000000000000010\n"
		     ".*Kernel panic - not syncing: Fatal exception");
	EXPECT_DEATH(fault_without_fixup(0x1000), "BUG: unable to handle kernel paging request at 00001000\n");
	EXPECT_DEATH(fault_without_fixup(0xfffff000), "BUG: unable to handle kernel paging request at fffff000\n");
}

// A BUG site in kernel code: the invalid-opcode trap reports the site, then oopses.
void bug_site_trap()
{
	unsigned char *code = (unsigned char *)memset(host_kernel_page(), 0, 4096);
	code[0x40] = 0x0f;
	code[0x41] = 0x0b;
	__start___bug_table[0] = {HOST_KERNEL_PAGE_ADDRESS + 0x40, "kernel/fork.c", 77, 0};
	pt_regs regs = {};
	regs.cs = 0x60;
	regs.ip = HOST_KERNEL_PAGE_ADDRESS + 0x40;
	panic_on_oops = 1;
	do_invalid_op(&regs, 0);
}

TEST_F(kernel_traps, TrapWithoutFixupReportsTheBugSiteAndOopses)
{
	EXPECT_DEATH(bug_site_trap(), "kernel BUG at kernel/fork.c:77!\n"
				      ".*invalid opcode: 0000 \\[#[0-9]+\\] SMP \n"
				      ".*Code: .*<0f> 0b "
				      ".*Kernel panic - not syncing: Fatal exception");
}

TEST(fpu_exception_code, FirstUnmaskedX87Exception)
{
	struct x87_case {
		unsigned short cwd, swd;
		int code;
	};
	const x87_case cases[] = {
		{0x037f, 0x0021, 0},           // everything masked
		{0x0000, 0x0021, FPE_FLTINV},  // invalid operation and precision: invalid wins
		{0x037b, 0x0004, FPE_FLTDIV},
		{0x0377, 0x0008, FPE_FLTOVF},
		{0x0000, 0x0002, FPE_FLTUND},  // denormal
		{0x0000, 0x0010, FPE_FLTUND},
		{0x035f, 0x0020, FPE_FLTRES},
		{0x037e, 0x0020, 0},           // the flag set is masked
	};
	for (const x87_case &k : cases)
		EXPECT_EQ(x87_exception_code(k.cwd, k.swd), k.code) << std::hex << k.cwd << " " << k.swd;
}

TEST(fpu_exception_code, OneUnmaskedSimdException)
{
	struct simd_case {
		u32 mxcsr;
		int code;
	};
	const simd_case cases[] = {
		{0x1f81, 0},              // masked
		{0x0001, FPE_FLTINV},
		{0x0002, FPE_FLTUND},
		{0x0010, FPE_FLTUND},
		{0x0004, FPE_FLTDIV},
		{0x0008, FPE_FLTOVF},
		{0x0020, FPE_FLTRES},
		{0x0003, 0},              // two unmasked flags
		{0x1f01 & ~0x80, FPE_FLTINV},
	};
	for (const simd_case &k : cases)
		EXPECT_EQ(simd_exception_code(k.mxcsr), k.code) << std::hex << k.mxcsr;
}

class fpu : public processor_fixture {
protected:
	void SetUp() override
	{
		processor_fixture::SetUp();
		saved_size = xstate_size;
		task_xstate_cachep = kmem_cache_create("task_xstate", sizeof(thread_xstate), 64, 0, nullptr);
	}
	void TearDown() override
	{
		kmem_cache_destroy(task_xstate_cachep);
		task_xstate_cachep = nullptr;
		xstate_size = saved_size;
		processor_fixture::TearDown();
	}
	unsigned int saved_size;
};

TEST_F(fpu, FirstUseGetsAnInitialisedArea)
{
	struct area_case {
		u32 caps;
		unsigned size;
		u32 word0, mxcsr;
	};
	const area_case cases[] = {
		{(1u << 24) | (1u << 25), 512, 0x037f, 0x1f80},  // FXSR and SSE
		{1u << 24, 512, 0x037f, 0},                      // FXSR without SSE
		{0, 112, 0xffff037f, 0},                         // FSAVE format
	};
	for (const area_case &k : cases) {
		boot_cpu_data.x86_capability[0] = k.caps;
		xstate_size = k.size;
		task_struct t{};
		ASSERT_EQ(init_fpu(&t), 0);
		ASSERT_NE(t.thread.xstate, nullptr);
		EXPECT_TRUE(tsk_used_math(&t));
		const u32 *w = (const u32 *)t.thread.xstate;
		EXPECT_EQ(w[0], k.word0) << k.size;
		if (k.caps & (1u << 24)) {
			EXPECT_EQ(t.thread.xstate->fxsave.mxcsr, k.mxcsr);
		} else {
			EXPECT_EQ(t.thread.xstate->fsave.swd, 0xffff0000u);
			EXPECT_EQ(t.thread.xstate->fsave.twd, 0xffffffffu);
			EXPECT_EQ(t.thread.xstate->fsave.fos, 0xffff0000u);
		}
		// A second call keeps the area as it is.
		thread_xstate *area = t.thread.xstate;
		t.thread.xstate->fxsave.cwd = 0x1234;
		EXPECT_EQ(init_fpu(&t), 0);
		EXPECT_EQ(t.thread.xstate, area);
		EXPECT_EQ(t.thread.xstate->fxsave.cwd, 0x1234);
		kmem_cache_free(task_xstate_cachep, area);
	}
}

TEST_F(fpu, NoAreaWithoutItsCache)
{
	kmem_cache *cache = task_xstate_cachep;
	task_xstate_cachep = nullptr;
	task_struct t{};
	EXPECT_EQ(init_fpu(&t), -ENOMEM);
	EXPECT_FALSE(tsk_used_math(&t));
	task_xstate_cachep = cache;

	host_kmalloc_fail_after(0);
	EXPECT_EQ(init_fpu(&t), -ENOMEM);
	host_kmalloc_fail_after(-1);
}

// The device-not-available trap of the kernel: the first FPU use loads a fresh state.
TEST_F(fpu, DeviceNotAvailableLoadsTheTasksState)
{
	boot_cpu_data.x86_capability[0] = (1u << 24) | (1u << 25);
	xstate_size = 512;
	task_struct *tsk = current;
	thread_info *ti = current_thread_info();
	unsigned int saved_flags = tsk->flags;
	u32 saved_status = ti->status;
	unsigned char saved_counter = tsk->fpu_counter;
	thread_xstate *saved_area = tsk->thread.xstate;
	unsigned long saved_irq = arch_local_save_flags();
	// The state instructions want an aligned area: the task gets one before its first use.
	alignas(64) static thread_xstate area;
	tsk->thread.xstate = &area;
	tsk->flags &= ~TASKF_USED_MATH;
	ti->status = 0;
	host_cpu().cr0 = X86_CR0_TS;

	pt_regs regs = {};
	regs.cs = 0x60;
	do_device_not_available(&regs, -1);
	EXPECT_TRUE(tsk_used_math(tsk));
	EXPECT_EQ(tsk->thread.xstate, &area);
	EXPECT_EQ(ti->status & THS_USEDFPU, (u32)THS_USEDFPU);
	EXPECT_EQ(tsk->fpu_counter, saved_counter + 1);
	EXPECT_EQ(host_cpu().cr0 & X86_CR0_TS, 0UL);

	// Saving it again before a report leaves CR0.TS set and the state no longer live.
	save_init_fpu(tsk);
	EXPECT_EQ(ti->status & THS_USEDFPU, 0u);
	EXPECT_EQ(host_cpu().cr0 & X86_CR0_TS, (unsigned long)X86_CR0_TS);
	EXPECT_EQ(tsk->thread.xstate->fxsave.cwd, 0x037f);

	tsk->thread.xstate = saved_area;
	arch_local_irq_restore(saved_irq);
	tsk->flags = saved_flags;
	ti->status = saved_status;
	tsk->fpu_counter = saved_counter;
}

// Without a coprocessor (CR0.EM) nothing emulates one: the task gets SIGFPE and the reason.
TEST_F(fpu, DeviceNotAvailableWithoutCoprocessorKillsTheTask)
{
	task_struct *tsk = current;
	unsigned long saved_irq = arch_local_save_flags();
	host_cpu().cr0 = X86_CR0_EM;
	host_log_clear();

	pt_regs regs = {};
	regs.cs = 0x60;
	do_device_not_available(&regs, -1);
	EXPECT_TRUE(sigismember(&tsk->pending.signal, SIGFPE));
	EXPECT_EQ(host_log(), std::string("<0>math-emulation not enabled and no coprocessor found.\n<0>killing ") +
				      tsk->comm + ".\n");
	EXPECT_EQ(host_cpu().cr0, (unsigned long)X86_CR0_EM) << "no state is loaded";

	sigdelset(&tsk->pending.signal, SIGFPE);
	arch_local_irq_restore(saved_irq);
	host_log_clear();
}

}  // namespace
