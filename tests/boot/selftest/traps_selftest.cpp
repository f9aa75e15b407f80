// Self-checks of the trap paths, run in the test image during start-up:
//  "oops"         a NULL dereference in kernel mode, which must end in the oops report;
//  "fixup"        faulting kernel instructions with exception-table entries, which must
//                 resume at their fix-ups, and int 0x80 from the kernel;
//  "double_fault" a fault with no usable stack, which must reach the double-fault task.
#include <asm/desc.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>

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

// The boot page tables map low memory at address 0 too; take the user half away so that
// address 0 faults as it will once paging is set up.
void unmap_user_half()
{
	pgd_t *pgd = (pgd_t *)__va(read_cr3());
	for (unsigned i = 0; i < (PAGE_OFFSET >> PGDIR_SHIFT); i++)
		set_pud((pud_t *)&pgd[i], pud_t{pgd_t{0}});
	write_cr3(read_cr3());
}

void check_oops()
{
	unmap_user_half();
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

// A write to a page mapped read-only (the write-protect test of memory set-up does the same).
alignas(4096) char read_only_page[4096];

pte_t *kernel_pte_of(unsigned long addr)
{
	u64 pgd = pgd_val(swapper_pg_dir[addr >> PGDIR_SHIFT]);
	if (!(pgd & _PAGE_PRESENT))
		return nullptr;
	pmd_t *pmd = (pmd_t *)__va((unsigned long)(pgd & PTE_PFN_MASK)) + ((addr >> PMD_SHIFT) & 511);
	if (!(pmd_val(*pmd) & _PAGE_PRESENT) || (pmd_val(*pmd) & _PAGE_PSE))
		return nullptr;
	return (pte_t *)__va((unsigned long)(pmd_val(*pmd) & PTE_PFN_MASK)) + ((addr >> PAGE_SHIFT) & 511);
}

void check_read_only_write()
{
	unsigned long addr = (unsigned long)read_only_page;
	pte_t *pte = kernel_pte_of(addr);
	if (!pte) {
		printk(KERN_INFO "selftest: write to a read-only page: skipped (mapped by a large page)\n");
		return;
	}
	pte_t old = *pte;
	set_pte(pte, __pte(pte_val(old) & ~_PAGE_RW));
	__flush_tlb_single(addr);
	int faulted = 0;
	__asm__ __volatile__("1:\tmovb $1, (%1)\n2:\n" PROBE_FIXUP("0")
			     : "+r"(faulted) : "r"(addr) : "memory");
	set_pte(pte, old);
	__flush_tlb_single(addr);
	report("write to a read-only page", faulted && read_only_page[0] == 0);
}

long kernel_int80(long nr)
{
	long ret;
	__asm__ __volatile__("int $0x80" : "=a"(ret) : "0"(nr) : "memory");
	return ret;
}

void check_fixup()
{
	failures = 0;
	report("read of an unmapped kernel address", probe_read_faults(UNMAPPED_KERNEL_ADDRESS));
	report("skip-length fix-up", skip_fixup_works());
	report("general protection fault", bad_selector_fixed_up());
	report("divide error", divide_error_fixed_up());
	report("invalid opcode", invalid_opcode_fixed_up());
	check_read_only_write();
	report("int 0x80 with an unused number", kernel_int80(20) == -ENOSYS);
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
