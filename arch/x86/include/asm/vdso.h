// The 32-bit vDSO: the page of system-call entry and signal-return stubs mapped into user
// programs, the sysenter set-up of each CPU, and the gate region of the fixed-address mode.
#pragma once

#include <quorv/mm_types.h>

// Offsets inside the image (relative to its base).
#define VDSO_KERNEL_SIGRETURN 0x400
#define VDSO_KERNEL_RT_SIGRETURN 0x40c
#define VDSO_KERNEL_VSYSCALL 0x414
#define VDSO_SYSENTER_RETURN 0x424

// Values of vdso_enabled.
#define VDSO_DISABLED 0
#define VDSO_ENABLED 1
#define VDSO_COMPAT 2

extern "C" {
struct task_struct;

// The page holding the image relocated to the fixed address; whether the fix-map page is
// currently readable by user space.
extern page *vdso32_pages[1];
extern int vdso_mapped;

// Boot: chooses and relocates the image (always 0).
int sysenter_setup(void);
// Programs this CPU's SYSENTER registers when it has the instruction.
void enable_sep_cpu(void);
// The gate region: only for a space whose vDSO sits at the fixed address.
vm_area_struct *get_gate_vma(task_struct *tsk);
int in_gate_area(task_struct *task, unsigned long addr);
int in_gate_area_no_task(unsigned long addr);
// "[vdso]" for the vDSO mapping, else null.
const char *arch_vma_name(vm_area_struct *vma);
// The "vdso=" and "vdso32=" options.
int vdso_setup(char *s);
}
