// Host stand-in for the address-space services exec calls: an address space holds its one
// argument region, get_user_pages grows it down and hands out zeroed pages of the simulated
// RAM, and the mapping calls only count that they were reached.
#include "exec_mm_host.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "host_kernel.h"

#include <asm/tlb.h>

#include <quorv/beancounter.h>
#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/elf.h>
#include <quorv/sched.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/rwsem.h>
#include <quorv/security.h>
#include <quorv/slab.h>

namespace {
std::map<std::pair<mm_struct *, unsigned long>, page *> &arg_pages()
{
	static std::map<std::pair<mm_struct *, unsigned long>, page *> m;
	return m;
}
unsigned long gup_floor;
int mapping_calls;

void exec_mm_reset()
{
	arg_pages().clear();  // the simulated RAM is rebuilt by every test that uses it
	gup_floor = 0;
	mapping_calls = 0;
}
HOST_RESET_HOOK(exec_mm_reset);
}  // namespace

std::string host_exec_string(mm_struct *mm, unsigned long addr)
{
	std::string s;
	for (;;) {
		auto it = arg_pages().find({mm, addr & PAGE_MASK});
		if (it == arg_pages().end())
			return s;
		const char *kaddr = (const char *)page_address(it->second);
		char c = kaddr[addr & ~PAGE_MASK];
		if (!c)
			return s;
		s += c;
		addr++;
	}
}

void host_exec_set_gup_floor(unsigned long addr) { gup_floor = addr; }
int host_exec_mapping_calls() { return mapping_calls; }

void host_exec_release(mm_struct *mm)
{
	auto &pages = arg_pages();
	for (auto it = pages.begin(); it != pages.end();) {
		if (it->first.first == mm) {
			put_page(it->second);
			it = pages.erase(it);
		} else {
			++it;
		}
	}
}

extern "C" {
unsigned long mmap_min_addr = 4096;

mm_struct *mm_alloc(void)
{
	mm_struct *mm = (mm_struct *)kzalloc(sizeof(mm_struct), GFP_KERNEL);
	mm->mm_users.counter = 1;
	mm->mm_count.counter = 1;
	init_rwsem(&mm->mmap_sem);
	return mm;
}

void arch_pick_mmap_layout(mm_struct *mm) { mm->mmap_base = TASK_UNMAPPED_BASE; }
pgprot_t vm_get_page_prot(unsigned long) { return pgprot_t{}; }

int insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	if (mm->mmap)
		return -ENOMEM;
	mm->mmap = vma;
	mm->map_count = 1;
	return 0;
}

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = mm->mmap;
	return vma && addr < vma->vm_end ? vma : nullptr;
}

vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (addr < vma->vm_start && expand_stack(vma, addr))
		return nullptr;
	return vma;
}

int expand_stack(vm_area_struct *vma, unsigned long address)
{
	address &= PAGE_MASK;
	if (address < gup_floor || address < mmap_min_addr)
		return -ENOMEM;
	if (address < vma->vm_start) {
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
		vma->vm_start = address;
		vma->vm_mm->total_vm += grow;
		vma->vm_mm->stack_vm += grow;
	}
	return 0;
}

void vma_adjust(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long, vm_area_struct *)
{
	vma->vm_start = start;
	vma->vm_end = end;
}

int get_user_pages(task_struct *, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		   page **pages, vm_area_struct **)
{
	vm_area_struct *vma = mm->mmap;
	if (nr_pages != 1 || !vma || start >= vma->vm_end)
		return -EFAULT;
	if (start < vma->vm_start && expand_stack(vma, start))
		return -EFAULT;
	auto key = std::make_pair(mm, start & PAGE_MASK);
	page *pg = arg_pages()[key];
	if (!pg) {
		pg = alloc_page(GFP_KERNEL | GFP_ZERO);
		if (!pg)
			return -ENOMEM;
		arg_pages()[key] = pg;
	}
	get_page(pg);
	if (pages)
		pages[0] = pg;
	return 1;
}

int mprotect_fixup(vm_area_struct *vma, vm_area_struct **pprev, unsigned long, unsigned long,
		   unsigned long newflags)
{
	vma->vm_flags = newflags;
	*pprev = vma;
	return 0;
}

unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *, unsigned long new_addr,
			       unsigned long len)
{
	mm_struct *mm = vma->vm_mm;
	std::map<std::pair<mm_struct *, unsigned long>, page *> moved;
	for (auto it = arg_pages().begin(); it != arg_pages().end();) {
		if (it->first.first == mm && it->first.second >= old_addr && it->first.second < old_addr + len) {
			moved[{mm, it->first.second - old_addr + new_addr}] = it->second;
			it = arg_pages().erase(it);
		} else {
			++it;
		}
	}
	for (auto &m : moved)
		arg_pages()[m.first] = m.second;
	return len;
}

void set_mm_exe_file(mm_struct *, file *) {}

// The argument region's pages live in the map above, not in page tables: a moved stack
// leaves no tables behind to free.
mmu_gather *tlb_gather_mmu(mm_struct *mm, unsigned int full_mm_flush)
{
	static mmu_gather gather;
	gather.mm = mm;
	gather.fullmm = full_mm_flush;
	return &gather;
}
void tlb_finish_mmu(mmu_gather *, unsigned long, unsigned long) {}
void free_pgd_range(mmu_gather *, unsigned long, unsigned long, unsigned long, unsigned long) {}
// No file page is ever mapped here, so dropping a file's pages has nothing to unmap.
void unmap_mapping_range(address_space *, loff_t const, loff_t const, int) {}

unsigned long do_mmap_pgoff(file *, unsigned long addr, unsigned long, unsigned long, unsigned long, unsigned long)
{
	mapping_calls++;
	return (unsigned long)-ENOMEM;
}

unsigned long do_brk(unsigned long addr, unsigned long)
{
	mapping_calls++;
	return (unsigned long)-ENOMEM;
}

int do_munmap(mm_struct *, unsigned long, size_t)
{
	mapping_calls++;
	return 0;
}

int ub_memory_charge(mm_struct *, unsigned long, unsigned long, file *, int) { return 0; }
void ub_memory_uncharge(mm_struct *, unsigned long, unsigned long, file *) {}

int cap_bprm_set_creds(quorv_binprm *bprm)
{
	bprm->cred->fsuid = bprm->cred->euid;
	bprm->cred->fsgid = bprm->cred->egid;
	return 0;
}
int cap_bprm_secureexec(quorv_binprm *) { return 0; }
int cap_file_mmap(file *, unsigned long, unsigned long, unsigned long, unsigned long addr, unsigned long)
{
	return addr < mmap_min_addr ? -EPERM : 0;
}
int arch_setup_additional_pages(quorv_binprm *, int, unsigned long) { return 0; }
}

extern "C" {
// The record of an address space the stand-in built.
void __mmdrop(mm_struct *mm) { kfree(mm); }
// One CPU: exec stays where it is.
void sched_exec(void) {}
}

extern "C" {
// The caches of task creation (the stand-in's records come from kmalloc).
kmem_cache *sighand_cachep;
kmem_cache *vm_area_cachep;
}
