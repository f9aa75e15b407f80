// The gate region of the fixed-address vDSO mode and the name of a process's vDSO mapping.
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/vdso.h>
#include <quorv/mm.h>
#include <quorv/sched.h>

namespace {
unsigned long gate_address(void) { return fix_to_virt(FIX_VDSO); }

// A null task, or one without an mm such as a kernel thread, gives false; otherwise the address
// recorded in the mm decides, so the answer can differ between processes.
bool vdso_at_fixed_address(task_struct *tsk)
{
	mm_struct *mm = tsk ? tsk->mm : nullptr;
	return mm && (unsigned long)mm->context.vdso == gate_address();
}
}  // namespace

extern "C" {
vm_area_struct gate_vma;

void vdso_gate_vma_init(void)
{
	// With no mm here, arch_vma_name stops at its first test and gives this region no name.
	gate_vma.vm_mm = nullptr;
	gate_vma.vm_start = gate_address();
	gate_vma.vm_end = gate_address() + PAGE_SIZE;
	gate_vma.vm_page_prot = __pgprot(0x25);
	gate_vma.vm_flags = VM_READ | VM_MAYREAD | VM_EXEC | VM_MAYEXEC | VM_ALWAYSDUMP;
}

vm_area_struct *get_gate_vma(task_struct *tsk)
{
	if (!vdso_at_fixed_address(tsk))
		return nullptr;
	return &gate_vma;
}

int in_gate_area(task_struct *task, unsigned long addr)
{
	const vm_area_struct *vma = get_gate_vma(task);
	// The end is exclusive: the page's last byte is inside, the next address is not.
	return vma && addr >= vma->vm_start && addr < vma->vm_end;
}

// Without a task there is no recorded vDSO address to compare, so no address counts as inside.
int in_gate_area_no_task(unsigned long) { return 0; }

const char *arch_vma_name(vm_area_struct *vma)
{
	if (vma->vm_mm && (unsigned long)vma->vm_mm->context.vdso == vma->vm_start)
		return "[vdso]";
	return nullptr;
}
}
