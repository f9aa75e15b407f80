// Self-checks of the trap paths, run in the test image during start-up:
//  "oops"         a NULL dereference in kernel mode, which must end in the oops report;
//  "fixup"        faulting kernel instructions with exception-table entries, which must
//                 resume at their fix-ups (the MSR helpers' among them), and int 0x80 from
//                 the kernel;
//  "double_fault" a fault with no usable stack, which must reach the double-fault task.
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>

// Fix-up code of the checks: sets the flag register and resumes after the probed instruction.
#define PROBE_FIXUP(flag)                              \
	".pushsection .text.fixup, \"ax\"\n"           \
	"3:\tmovl $1, %" flag "\n"                     \
	"\tjmp 2b\n"                                   \
	".popsection\n" _ASM_EXTABLE(1b, 3b)

// An address nothing maps: the page above the fixed mappings' top.
#define UNMAPPED_KERNEL_ADDRESS 0xfffff800UL

namespace {

int failures;

void report(const char *what, bool ok)
{
	if (!ok)
		failures++;
	printk(KERN_INFO "selftest: %s: %s\n", what, ok ? "ok" : "FAILED");
}

// Paging set-up has taken the low identity mapping away: address 0 is mapped nowhere.
void check_oops()
{
	unsigned long v;
	__asm__ __volatile__("movl (%1), %0" : "=r"(v) : "r"(0UL) : "memory");
	printk(KERN_ERR "selftest: oops: the NULL dereference read %08lx and went on\n", v);
}

bool probe_read_faults(unsigned long addr)
{
	unsigned long v = 0;
	int faulted = 0;
	__asm__ __volatile__("1:\tmovl (%2), %0\n2:\n" PROBE_FIXUP("1")
			     : "+r"(v), "+r"(faulted) : "r"(addr) : "memory");
	return faulted;
}

// A skip-length fix-up: the 2-byte load is stepped over and uaccess_err says so.
bool skip_fixup_works()
{
	thread_info *ti = current_thread_info();
	unsigned long v = 0x5a5a5a5a;
	ti->uaccess_err = 0;
	__asm__ __volatile__("1:\tmovl (%1), %0\n"
			     ".pushsection __ex_table, \"a\"\n"
			     "\t.balign 4\n"
			     "\t.long 1b, 2\n"
			     ".popsection"
			     : "+d"(v) : "a"(UNMAPPED_KERNEL_ADDRESS) : "memory");
	bool ok = ti->uaccess_err == -EFAULT && v == 0x5a5a5a5a;
	ti->uaccess_err = 0;
	return ok;
}

// A general-protection fault: a selector beyond the table ends as the null selector.
bool bad_selector_fixed_up()
{
	unsigned long fs;
	loadsegment(fs, 0xfff8);
	__asm__ __volatile__("movl %%fs, %0" : "=r"(fs));
	loadsegment(fs, __KERNEL_PERCPU);
	return (fs & 0xffff) == 0;
}

bool divide_error_fixed_up()
{
	unsigned long lo = 1, hi = 0;
	int faulted = 0;
	__asm__ __volatile__("1:\tdivl %3\n2:\n" PROBE_FIXUP("2")
			     : "+a"(lo), "+d"(hi), "+r"(faulted) : "r"(0UL));
	return faulted;
}

bool invalid_opcode_fixed_up()
{
	int faulted = 0;
	__asm__ __volatile__("1:\tud2\n2:\n" PROBE_FIXUP("0") : "+r"(faulted));
	return faulted;
}

// A write through a read-only mapping, made in the write-protect test's fixed slot (free
// again once memory set-up has run its own test there).
alignas(4096) char read_only_page[4096];

void check_read_only_write()
{
	unsigned long addr = fix_to_virt(FIX_WP_TEST);
	__set_fixmap(FIX_WP_TEST, __pa(read_only_page), PAGE_KERNEL_RO);
	int faulted = 0;
	__asm__ __volatile__("1:\tmovb $1, (%1)\n2:\n" PROBE_FIXUP("0")
			     : "+r"(faulted) : "r"(addr) : "memory");
	clear_fixmap(FIX_WP_TEST);
	report("write to a read-only page", faulted && read_only_page[0] == 0);
}

long kernel_int80(long nr)
{
	long ret;
	__asm__ __volatile__("int $0x80" : "=a"(ret) : "0"(nr) : "memory");
	return ret;
}

// The register-set MSR instructions: a write the processor refuses (the upper half of the
// supervisor-keys MSR is reserved) faults, the fix-up gives -EIO and the set comes back as
// given; a read loads EDX:EAX and leaves the other registers as they were.
bool msr_register_sets_work()
{
	constexpr u32 pkrs_msr = 0x6e1, apic_base_msr = 0x1b;
	const u32 given[8] = {0, pkrs_msr, 1, 0x44, 0, 0x66, 0x77, 0x88};
	u32 regs[8];
	memcpy(regs, given, sizeof(regs));
	bool refused = wrmsr_safe_regs(regs) == -EIO && !memcmp(regs, given, sizeof(regs)) &&
		       wrmsr_safe_on_cpu(0, pkrs_msr, 0, 1) == -EIO;
	regs[1] = apic_base_msr;
	bool read = rdmsr_safe_regs(regs) == 0 && (regs[0] & 0xfffff800) == 0xfee00800 &&
		    regs[1] == apic_base_msr && regs[3] == 0x44 && regs[5] == 0x66 && regs[6] == 0x77 &&
		    regs[7] == 0x88;
	return refused && read;
}

void check_fixup()
{
	failures = 0;
	report("read of an unmapped kernel address", probe_read_faults(UNMAPPED_KERNEL_ADDRESS));
	report("skip-length fix-up", skip_fixup_works());
	report("general protection fault", bad_selector_fixed_up());
	report("divide error", divide_error_fixed_up());
	report("invalid opcode", invalid_opcode_fixed_up());
	report("MSR access with a register set", msr_register_sets_work());
	check_read_only_write();
	report("int 0x80 with an unused number", kernel_int80(337) == -ENOSYS);
	report("int 0x80 beyond the table", kernel_int80(600) == -ENOSYS && kernel_int80(-1) == -ENOSYS);
	if (failures)
		printk(KERN_ERR "selftest: fixup: %d checks failed\n", failures);
	else
		printk(KERN_INFO "selftest: fixup: every fault took its fix-up\n");
}

// With the stack pointer on an unmapped page, the processor cannot push the frame of the
// invalid-opcode fault, nor that of the page fault this raises: a double fault.
void check_double_fault()
{
	__asm__ __volatile__("movl %0, %%esp\n\tud2" : : "i"(UNMAPPED_KERNEL_ADDRESS) : "memory");
}

}  // namespace

BOOT_SELFTEST("oops", check_oops);
BOOT_SELFTEST("fixup", check_fixup);
BOOT_SELFTEST("double_fault", check_double_fault);
