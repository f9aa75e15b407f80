/* Hibernation at the lowest level: the registers kept in the image, and the last step of a
 * restore, which copies the pages that could not be loaded in place and returns into the
 * saved kernel. */
#include <asm/layout.h>
#include <asm/processor-flags.h>

/* Offsets in a restore entry: where the loaded copy is, where it belongs, the next entry. */
#define PBE_ADDRESS 0
#define PBE_ORIG_ADDRESS 4
#define PBE_NEXT 8

	.text
	.code32
	.globl swsusp_arch_suspend
swsusp_arch_suspend:
	movl %esp, saved_context_esp
	movl %ebx, saved_context_ebx
	movl %ebp, saved_context_ebp
	movl %esi, saved_context_esi
	movl %edi, saved_context_edi
	pushfl
	popl saved_context_eflags
	call swsusp_save
	ret

	/* Runs on the temporary tables: no stack is used until the saved one is back. */
	.globl restore_image
restore_image:
	movl mmu_cr4_features, %ecx
	movl resume_pg_dir, %eax
	subl $__PAGE_OFFSET, %eax
	movl %eax, %cr3
	jecxz 1f
	andl $~(X86_CR4_PGE), %ecx
	movl %ecx, %cr4
	movl %eax, %cr3
1:
	movl restore_pblist, %edx
	.p2align 4, 0x90
copy_loop:
	testl %edx, %edx
	jz done
	movl PBE_ADDRESS(%edx), %esi
	movl PBE_ORIG_ADDRESS(%edx), %edi
	movl $1024, %ecx
	rep
	movsl
	movl PBE_NEXT(%edx), %edx
	jmp copy_loop
	.p2align 4, 0x90
done:
	/* The kernel's own tables, and global pages again. */
	movl mmu_cr4_features, %ecx
	movl $swapper_pg_dir, %eax
	subl $__PAGE_OFFSET, %eax
	movl %eax, %cr3
	jecxz 2f
	movl %ecx, %cr4
2:
	movl saved_context_esp, %esp
	movl saved_context_ebp, %ebp
	movl saved_context_ebx, %ebx
	movl saved_context_esi, %esi
	movl saved_context_edi, %edi
	pushl saved_context_eflags
	popfl
	xorl %eax, %eax
	ret
