// Host stand-in of kexec's machine part: no page tables to switch and no jump to make. An
// image still holds one page from its preparation to its clean-up, as the real tables do, so
// that a test sees a clean-up missed or repeated.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kexec.h>

extern "C" {
int machine_kexec_prepare(kimage *image)
{
	image->arch.pgd = reinterpret_cast<u64 *>(get_zeroed_page(GFP_KERNEL));
	return image->arch.pgd ? 0 : -ENOMEM;
}

void machine_kexec_cleanup(kimage *image)
{
	if (image->arch.pgd)
		free_page((unsigned long)image->arch.pgd);
	image->arch.pgd = nullptr;
}

void machine_kexec(kimage *) { __builtin_trap(); }
void arch_crash_save_vmcoreinfo(void) {}
}
