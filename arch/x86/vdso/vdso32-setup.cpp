// The 32-bit vDSO: choosing and relocating the image at boot, mapping it into new programs,
// and the SYSENTER registers of every CPU.
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/msr.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/vdso.h>
#include <quorv/beancounter.h>
#include <quorv/binfmts.h>
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

// The two prelinked images, built with the kernel.
extern "C" const char vdso32_int80_start[], vdso32_int80_end[];
extern "C" const char vdso32_sysenter_start[], vdso32_sysenter_end[];

namespace {
// Fix-map protections of the vDSO page: user-readable and executable, or not accessible.
constexpr pgprotval_t VDSO_PROT_USER = 0x25;
constexpr pgprotval_t VDSO_PROT_NONE = 0x120;
constexpr unsigned long VDSO_VM_FLAGS =
	VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ALWAYSDUMP;
static_assert(VDSO_VM_FLAGS == 0x4000075);

unsigned long vdso_fixed_address(void) { return fix_to_virt(FIX_VDSO); }

void map_compat_vdso(int map)
{
	if (map == vdso_mapped)
		return;
	vdso_mapped = map;
	native_set_fixmap(FIX_VDSO, (phys_addr_t)page_to_pfn(vdso32_pages[0]) << PAGE_SHIFT,
			  __pgprot(map ? VDSO_PROT_USER : VDSO_PROT_NONE));
	// The fix-map entry is shared by every space.
	flush_tlb_all();
}

const ctl_path vdso_vm_path[] = {{.procname = "vm", .ctl_name = CTL_VM}, {}};

int vdso_setup_option(char *s)
{
	vdso_enabled = (int)simple_strtoul(s, nullptr, 0);
	return 1;
}
}  // namespace

extern "C" {
int vdso_mapped;
page *vdso32_pages[1];

// The tunable that lets the auxiliary vector announce a mapped vDSO.
ctl_table vdso_vm_sysctls[] = {
	{.ctl_name = 0, .procname = "vsyscall", .data = &sysctl_at_vsyscall, .maxlen = sizeof(sysctl_at_vsyscall),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{},
};

int vdso_sysctl_init(void)
{
	register_sysctl_paths(vdso_vm_path, vdso_vm_sysctls);
	return 0;
}

int vdso_setup(char *s) { return vdso_setup_option(s); }

int sysenter_setup(void)
{
	void *syscall_page = (void *)get_zeroed_page(GFP_ATOMIC);
	if (!syscall_page)
		panic("sysenter_setup: no memory for the vDSO page");
	vdso32_pages[0] = virt_to_page(syscall_page);
	vdso_gate_vma_init();

	const char *start = vdso32_int80_start, *end = vdso32_int80_end;
	if (boot_cpu_has(X86_FEATURE_SEP)) {
		start = vdso32_sysenter_start;
		end = vdso32_sysenter_end;
	}
	unsigned long len = (unsigned long)(end - start);
	if (len > PAGE_SIZE)
		len = PAGE_SIZE;
	memcpy(syscall_page, start, len);
	// A failed check leaves the image as built: programs that map it relocate it themselves.
	vdso_relocate(syscall_page, len, vdso_fixed_address());
	return 0;
}

int arch_setup_additional_pages(quorv_binprm *, int, unsigned long map_address)
{
	mm_struct *mm = current->mm;
	if (vdso_enabled == VDSO_DISABLED && !map_address) {
		mm->context.vdso = nullptr;
		return 0;
	}
	if (!vdso32_pages[0])
		return 0;
	unsigned long flags = VDSO_VM_FLAGS | mm->def_flags;
	if (ub_memory_charge(mm, PAGE_SIZE, flags, nullptr, UB_SOFT))
		return -ENOMEM;

	down_write(&mm->mmap_sem);
	int compat = vdso_enabled == VDSO_COMPAT;
	map_compat_vdso(compat);
	unsigned long addr;
	if (!compat || map_address) {
		addr = get_unmapped_area(nullptr, map_address, PAGE_SIZE, 0, 0);
		if (addr & ~PAGE_MASK) {
			up_write(&mm->mmap_sem);
			ub_memory_uncharge(mm, PAGE_SIZE, flags, nullptr);
			return (int)addr;
		}
	} else {
		addr = vdso_fixed_address();
	}
	mm->context.vdso = (void *)addr;
	if (!compat || map_address) {
		int ret = install_special_mapping(mm, addr, PAGE_SIZE, VDSO_VM_FLAGS, vdso32_pages);
		if (ret) {
			mm->context.vdso = nullptr;
			up_write(&mm->mmap_sem);
			ub_memory_uncharge(mm, PAGE_SIZE, flags, nullptr);
			return ret;
		}
	}
	current_thread_info()->sysenter_return = (void *)(addr + VDSO_SYSENTER_RETURN);
	up_write(&mm->mmap_sem);
	// The fixed page is reached through the gate region: no mapping holds the charge.
	if (compat && !map_address)
		ub_memory_uncharge(mm, PAGE_SIZE, flags, nullptr);
	return 0;
}
EXPORT_SYMBOL(arch_setup_additional_pages);
}

__initcall(vdso_sysctl_init);
__setup("vdso=", vdso_setup);
__setup_param("vdso32=", vdso32_setup, vdso_setup, 0);
