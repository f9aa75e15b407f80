// The page-fault handler: lazy vmalloc synchronisation, stale TLB entries, faults that an
// exception-table entry takes over, and the oops of every other kernel-mode fault.
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/ptrace_arch.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/extable.h>
#include <quorv/hardirq.h>
#include <quorv/kprobes.h>
#include <quorv/mm.h>
#include <quorv/oom.h>
#include <quorv/panic.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/vmalloc.h>

#define PREFETCH_MAX_BYTES 15
// How far below the stack pointer a user access may reach and still grow the stack (room for
// the pusha of 32 words beyond a 64 KB enter frame).
#define STACK_GROWTH_SLACK (65536 + 32 * sizeof(unsigned long))

namespace {

inline bool user_mode_vm(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

// Page-table entries are read through the paravirt conversions; every table the kernel
// walks here lies in low memory.
inline void *table_of(u64 entry) { return __va((unsigned long)(entry & PTE_PFN_MASK)); }
inline u64 pgd_entry(const pgd_t *pgd, unsigned long a) { return pgd_val(pgd[pgd_index(a)]); }
inline u64 pmd_entry(u64 pgd, unsigned long a)
{
	return pmd_val(((const pmd_t *)table_of(pgd))[pmd_index(a)]);
}
inline u64 pte_entry(u64 pmd, unsigned long a)
{
	return pte_val(((const pte_t *)table_of(pmd))[pte_index(a)]);
}
inline bool large(u64 entry) { return (entry & (_PAGE_PRESENT | _PAGE_PSE)) == (_PAGE_PRESENT | _PAGE_PSE); }
inline bool entry_present(u64 pte) { return pte & (_PAGE_PRESENT | _PAGE_PROTNONE); }

pgd_t *current_pgd() { return (pgd_t *)__va(read_cr3()); }

// The kernel's page-table entry for an address (large entries stand for their pages), or 0.
u64 kernel_pte(unsigned long address)
{
	u64 pgd = pgd_entry(swapper_pg_dir, address);
	if (!(pgd & _PAGE_PRESENT))
		return 0;
	u64 pmd = pmd_entry(pgd, address);
	if (!(pmd & _PAGE_PRESENT) || large(pmd))
		return pmd;
	return pte_entry(pmd, address);
}

void record_fault(task_struct *tsk, unsigned long address, unsigned long error_code)
{
	tsk->thread.cr2 = address;
	tsk->thread.trap_no = 14;
	tsk->thread.error_code = error_code;
}

// The task that faulted in user mode gets SIGSEGV or SIGBUS with the faulting address.
void force_fault_signal(int signr, int si_code, unsigned long address, short addr_lsb, task_struct *tsk)
{
	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = signr;
	info.si_errno = 0;
	info.si_code = __SI_FAULT | si_code;
	info.si_addr = (void __user *)address;
	info.si_addr_lsb = addr_lsb;
	force_sig_info(signr, &info, tsk);
}

}  // namespace

// Faults in this kernel-address range are resolved by copying the kernel's middle-directory
// entry into the current page directory.
static bool in_vmalloc_range(unsigned long address)
{
	return address >= VMALLOC_START && address < VMALLOC_END;
}

// The kernel's middle-directory entry for address, copied into pgd when it lacks it; null
// when the kernel has none either.
static pmd_t *vmalloc_sync_one(pgd_t *pgd, unsigned long address)
{
	unsigned index = pgd_index(address);
	u64 pgd_k = pgd_val(swapper_pg_dir[index]);
	u64 pgd_u = pgd_val(pgd[index]);
	if (!(pgd_k & _PAGE_PRESENT) || !(pgd_u & _PAGE_PRESENT))
		return nullptr;
	pmd_t *pmd_k = &((pmd_t *)table_of(pgd_k))[pmd_index(address)];
	pmd_t *pmd = &((pmd_t *)table_of(pgd_u))[pmd_index(address)];
	if (!(pmd_val(*pmd_k) & _PAGE_PRESENT))
		return nullptr;
	if (!(pmd_val(*pmd) & _PAGE_PRESENT))
		set_pmd(pmd, *pmd_k);
	else
		BUG_ON((pmd_val(*pmd) & PTE_PFN_MASK) != (pmd_val(*pmd_k) & PTE_PFN_MASK));
	return pmd_k;
}

// 0 when the fault was a vmalloc address missing from the current page directory (now
// copied in), -1 when it is something else.
static int vmalloc_fault(unsigned long address)
{
	if (!in_vmalloc_range(address))
		return -1;
	pmd_t *pmd_k = vmalloc_sync_one(current_pgd(), address);
	if (!pmd_k)
		return -1;
	u64 pmd = pmd_val(*pmd_k);
	u64 pte = large(pmd) ? pmd : pte_entry(pmd, address);
	return entry_present(pte) ? 0 : -1;
}

// Whether an entry allows the access the fault made.
static int spurious_fault_check(unsigned long error_code, u64 entry)
{
	if ((error_code & PF_WRITE) && !(entry & _PAGE_RW))
		return 0;
	if ((error_code & PF_INSTR) && (entry & _PAGE_NX))
		return 0;
	return 1;
}

// A kernel fault on an entry that now allows the access: the TLB held a stale, stricter
// entry, and the retry succeeds.
static int spurious_fault(unsigned long error_code, unsigned long address)
{
	if (error_code & (PF_USER | PF_RSVD))
		return 0;
	u64 pgd = pgd_entry(swapper_pg_dir, address);
	if (!(pgd & _PAGE_PRESENT))
		return 0;
	if (large(pgd))
		return spurious_fault_check(error_code, pgd);
	u64 pmd = pmd_entry(pgd, address);
	if (!(pmd & _PAGE_PRESENT))
		return 0;
	if (large(pmd))
		return spurious_fault_check(error_code, pmd);
	u64 pte = pte_entry(pmd, address);
	if (!entry_present(pte))
		return 0;
	if (!spurious_fault_check(error_code, pte))
		return 0;
	int ret = spurious_fault_check(error_code, pmd);
	WARN_ONCE(!ret, "PMD has incorrect permission bits\n");
	return ret;
}

// Some processors fault on prefetch instructions; such a fault is ignored.
static int is_prefetch(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (error_code & PF_INSTR)
		return 0;
	unsigned long instr = convert_ip_to_linear(current, regs);
	if (user_mode_vm(regs) && instr >= PAGE_OFFSET)
		return 0;
	unsigned long max_instr = instr + PREFETCH_MAX_BYTES;
	while (instr < max_instr) {
		u8 opcode;
		if (!probe_kernel_u8(instr, &opcode))
			return 0;
		instr++;
		unsigned hi = opcode & 0xf0, lo = opcode & 0x0f;
		if ((hi == 0x20 || hi == 0x30) && (lo & 7) == 6)
			continue;  // segment override: 0x26, 0x2e, 0x36, 0x3e
		if (hi == 0x60 && lo >= 4 && lo <= 7)
			continue;  // 0x64-0x67
		if (opcode == 0xf0 || opcode == 0xf2 || opcode == 0xf3)
			continue;
		if (opcode != 0x0f)
			return 0;
		u8 next;
		if (!probe_kernel_u8(instr, &next))
			return 0;
		return next == 0x0d || next == 0x18;
	}
	return 0;
}

// The entries that map address in the current page directory, as far as they lie in low
// memory and are present.
static void dump_pagetable(unsigned long address)
{
	u64 pgd = pgd_entry(current_pgd(), address);
	printk("*pdpt = %016Lx ", pgd);
	if ((pgd >> PAGE_SHIFT) >= max_low_pfn || !(pgd & _PAGE_PRESENT))
		goto out;
	{
		u64 pmd = pmd_entry(pgd, address);
		printk(KERN_CONT "*pde = %0*Lx ", (int)sizeof(pmd_t) * 2, pmd);
		if ((pmd >> PAGE_SHIFT) >= max_low_pfn || !(pmd & _PAGE_PRESENT) || large(pmd))
			goto out;
		printk(KERN_CONT "*pte = %0*Lx ", (int)sizeof(pte_t) * 2, pte_entry(pmd, address));
	}
out:
	printk(KERN_CONT "\n");
}

static void show_fault_oops(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!oops_may_print())
		return;
	if (error_code & PF_INSTR) {
		u64 pte = kernel_pte(address);
		if (entry_present(pte) && (pte & _PAGE_NX))
			printk(KERN_CRIT "kernel tried to execute NX-protected page - exploit attempt? (uid: %d)\n",
			       current->cred ? (int)current->cred->uid : 0);
	}
	printk(KERN_ALERT "BUG: unable to handle kernel ");
	if (address < PAGE_SIZE)
		printk(KERN_CONT "NULL pointer dereference");
	else
		printk(KERN_CONT "paging request");
	printk(KERN_CONT " at %p\n", (void *)address);
	printk(KERN_ALERT "IP:");
	printk_address(regs->ip, 1);
	dump_pagetable(address);
}

// A kernel-mode fault that nothing else explains: the fix-up, or the oops.
static void no_context(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	task_struct *tsk = current;
	if (fixup_exception(regs))
		return;
	if (is_prefetch(regs, error_code, address))
		return;

	unsigned long flags = oops_begin();
	show_fault_oops(regs, error_code, address);
	if (*end_of_stack(tsk) != STACK_END_MAGIC)
		printk(KERN_ALERT "Thread overran stack, or stack corrupted\n");
	record_fault(tsk, address, error_code);
	int sig = SIGKILL;
	if (__die("Oops", regs, error_code))
		sig = 0;
	printk(KERN_EMERG "CR2: %016lx\n", address);
	oops_end(flags, regs, sig);
}

static void __bad_area_nosemaphore(pt_regs *regs, unsigned long error_code, unsigned long address,
				   int si_code)
{
	task_struct *tsk = current;
	if (!(error_code & PF_USER)) {
		no_context(regs, error_code, address);
		return;
	}

	local_irq_enable();
	if (is_prefetch(regs, error_code, address))
		return;
	if (show_unhandled_signals && unhandled_signal(tsk, SIGSEGV) && printk_ratelimit()) {
		ve_printk(PRINTK_CONTAINER, "%s%s[%d]: segfault at %lx ip %p sp %p error %lx",
			  tsk->pid > 1 ? KERN_INFO : KERN_EMERG, tsk->comm, tsk->pid, address,
			  (void *)regs->ip, (void *)regs->sp, error_code);
		// The line ends where it began: a container's stays whole in its own ring (without
		// the mapping, which the host's printing would put in the host's ring).
		if (ve_is_super(get_exec_env()))
			print_vma_addr(KERN_CONT " in ", regs->ip);
		ve_printk(PRINTK_CONTAINER, KERN_CONT "\n");
	}
	if (address >= PAGE_OFFSET)
		error_code |= PF_PROT;
	record_fault(tsk, address, error_code);
	force_fault_signal(SIGSEGV, si_code, address, 0, tsk);
}

static void bad_area_nosemaphore(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, SEGV_MAPERR);
}

// A reserved bit set in a paging entry.
static void pgtable_bad(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	task_struct *tsk = current;
	unsigned long flags = oops_begin();
	printk(KERN_ALERT "%s: Corrupted page table at address %lx\n", tsk->comm, address);
	dump_pagetable(address);
	record_fault(tsk, address, error_code);
	int sig = SIGKILL;
	if (__die("Bad pagetable", regs, error_code))
		sig = 0;
	oops_end(flags, regs, sig);
}

static void __bad_area(pt_regs *regs, unsigned long error_code, unsigned long address, int si_code)
{
	up_read(&current->mm->mmap_sem);
	__bad_area_nosemaphore(regs, error_code, address, si_code);
}

static void bad_area(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area(regs, error_code, address, SEGV_MAPERR);
}

static void bad_area_access_error(pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area(regs, error_code, address, SEGV_ACCERR);
}

static void do_sigbus(pt_regs *regs, unsigned long error_code, unsigned long address, int fault)
{
	task_struct *tsk = current;
	up_read(&tsk->mm->mmap_sem);
	if (!(error_code & PF_USER)) {
		no_context(regs, error_code, address);
		return;
	}
	if (is_prefetch(regs, error_code, address))
		return;
	record_fault(tsk, address, error_code);
	int code = BUS_ADRERR;
	short lsb = 0;
	if (fault & VM_FAULT_HWPOISON) {
		printk(KERN_ERR "MCE: Killing %s:%d due to hardware memory corruption fault at %lx\n", tsk->comm,
		       tsk->pid, address);
		code = BUS_MCEERR_AR;
		lsb = PAGE_SHIFT;
	}
	force_fault_signal(SIGBUS, code, address, lsb, tsk);
}

static void mm_fault_error(pt_regs *regs, unsigned long error_code, unsigned long address, int fault)
{
	if (fault & VM_FAULT_OOM) {
		// The OOM killer frees memory (or chooses this task); the access, a user copy's
		// included, is then retried.
		up_read(&current->mm->mmap_sem);
		pagefault_out_of_memory();
		return;
	}
	if (fault & (VM_FAULT_SIGBUS | VM_FAULT_HWPOISON)) {
		do_sigbus(regs, error_code, address, fault);
		return;
	}
	BUG();
}

// Whether the region forbids the access: writes need VM_WRITE, a read of a present page is a
// protection fault by itself, other reads need any access right.
static int access_error(unsigned long error_code, const vm_area_struct *vma)
{
	if (error_code & PF_WRITE)
		return !(vma->vm_flags & VM_WRITE);
	if (error_code & PF_PROT)
		return 1;
	return !(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC));
}

// A fault in a probe's stepped copy or in its handler is the probe code's to sort out first.
static bool notify_page_fault(pt_regs *regs)
{
	return !user_mode_vm(regs) && kprobe_running() && kprobe_fault_handler(regs, 14);
}

extern "C" {

void do_page_fault(pt_regs *regs, unsigned long error_code)
{
	unsigned long address = read_cr2();

	if (unlikely(address >= PAGE_OFFSET)) {
		// Kernel addresses: never take mmap_sem here.
		if (!(error_code & (PF_RSVD | PF_USER | PF_PROT)) && vmalloc_fault(address) >= 0)
			return;
		if (spurious_fault(error_code, address))
			return;
		if (notify_page_fault(regs))
			return;
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}

	if (notify_page_fault(regs))
		return;
	if (user_mode_vm(regs)) {
		local_irq_enable();
		error_code |= PF_USER;
	} else if (regs->flags & X86_EFLAGS_IF) {
		local_irq_enable();
	}
	if (unlikely(error_code & PF_RSVD)) {
		pgtable_bad(regs, error_code, address);
		return;
	}
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, regs, address);

	task_struct *tsk = current;
	mm_struct *mm = tsk->mm;
	// Atomic context (or page faults disabled by a user-copy probe) and kernel threads
	// never wait for mmap_sem.
	if (unlikely((preempt_count() & ~PREEMPT_ACTIVE) || !mm)) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
	if (unlikely(!down_read_trylock(&mm->mmap_sem))) {
		// Kernel code that may hold mmap_sem itself is only waited for when a fix-up covers
		// the faulting instruction.
		if (!(error_code & PF_USER) && !search_exception_tables(regs->ip)) {
			bad_area_nosemaphore(regs, error_code, address);
			return;
		}
		down_read(&mm->mmap_sem);
	} else {
		cond_resched();
	}

	vm_area_struct *vma = find_vma(mm, address);
	if (unlikely(!vma)) {
		bad_area(regs, error_code, address);
		return;
	}
	if (vma->vm_start > address) {
		if (unlikely(!(vma->vm_flags & VM_GROWSDOWN))) {
			bad_area(regs, error_code, address);
			return;
		}
		// A user access far below the stack pointer is a stray one, not stack growth.
		if ((error_code & PF_USER) && address + STACK_GROWTH_SLACK < regs->sp) {
			bad_area(regs, error_code, address);
			return;
		}
		if (unlikely(expand_stack(vma, address))) {
			bad_area(regs, error_code, address);
			return;
		}
	}

	if (unlikely(access_error(error_code, vma))) {
		bad_area_access_error(regs, error_code, address);
		return;
	}

	int fault = handle_mm_fault(mm, vma, address, (error_code & PF_WRITE) ? FAULT_FLAG_WRITE : 0);
	if (unlikely(fault & VM_FAULT_ERROR)) {
		mm_fault_error(regs, error_code, address, fault);
		return;
	}
	if (fault & VM_FAULT_MAJOR) {
		tsk->maj_flt++;
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, 1, 0, regs, address);
	} else {
		tsk->min_flt++;
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, 0, regs, address);
	}
	// A vm86 program asked to learn which pages of the screen window it wrote.
	if ((regs->flags & X86_EFLAGS_VM) && address - 0xa0000UL < 32 * PAGE_SIZE)
		tsk->thread.screen_bitmap |= 1UL << ((address - 0xa0000UL) >> PAGE_SHIFT);
	up_read(&mm->mmap_sem);
}


}  // extern "C"
