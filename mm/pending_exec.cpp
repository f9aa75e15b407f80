// Address-space services exec needs until the region, mapping and page-table code exists:
// no user address space can be built, so every exec stops at its first step with -ENOMEM.
#include <quorv/errno.h>
#include <quorv/mm.h>

extern "C" {
unsigned long mmap_min_addr = 4096;

mm_struct *mm_alloc(void) { return nullptr; }
void arch_pick_mmap_layout(mm_struct *) {}
pgprot_t vm_get_page_prot(unsigned long) { return pgprot_t{}; }
int insert_vm_struct(mm_struct *, vm_area_struct *) { return -ENOMEM; }
vm_area_struct *find_vma(mm_struct *, unsigned long) { return nullptr; }
vm_area_struct *find_extend_vma(mm_struct *, unsigned long) { return nullptr; }
int expand_stack(vm_area_struct *, unsigned long) { return -ENOMEM; }
void vma_adjust(vm_area_struct *, unsigned long, unsigned long, unsigned long, vm_area_struct *) {}
unsigned long do_mmap_pgoff(file *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return (unsigned long)-ENOMEM;
}
unsigned long do_brk(unsigned long, unsigned long) { return (unsigned long)-ENOMEM; }
int do_munmap(mm_struct *, unsigned long, size_t) { return -EINVAL; }
int get_user_pages(task_struct *, mm_struct *, unsigned long, int, int, int, page **, vm_area_struct **)
{
	return -EFAULT;
}
int mprotect_fixup(vm_area_struct *, vm_area_struct **, unsigned long, unsigned long, unsigned long)
{
	return -ENOMEM;
}
unsigned long move_page_tables(vm_area_struct *, unsigned long, vm_area_struct *, unsigned long, unsigned long)
{
	return 0;
}
void set_mm_exe_file(mm_struct *, file *) {}
}
