/* The jump into a kexec'd kernel. Copied into the image's control page and called there with
 * (entry list head, page list, start, has_pae, preserve_context = 0): it saves this kernel's
 * context in the control page, switches to the private table that maps the control page at
 * both its virtual and its physical address, turns paging off, moves every source page to its
 * destination by exchanging the two through the swap page, and returns into the new kernel's
 * start with every general register cleared. Position-independent: it only addresses the
 * control page and the page list. */
#include <asm/kexec_layout.h>
#include <asm/processor-flags.h>

#define PTR(x) ((x) << 2)

/* The control page: the code, then this kernel's saved state. */
#define DATA(offset) (2048 + (offset))
#define ESP DATA(0x0)
#define CR0 DATA(0x4)
#define CR3 DATA(0x8)
#define CR4 DATA(0xc)
#define CP_VA_CONTROL_PAGE DATA(0x10)
#define CP_PA_PGD DATA(0x14)
#define CP_PA_SWAP_PAGE DATA(0x18)
#define CP_PA_BACKUP_PAGES_MAP DATA(0x1c)

	.text
	.align 16
	.globl relocate_kernel, relocate_kernel_end
relocate_kernel:
	pushl %ebx
	pushl %esi
	pushl %edi
	pushl %ebp
	pushfl

	movl 20+8(%esp), %ebp		/* the page list */
	movl PTR(VA_CONTROL_PAGE)(%ebp), %edi
	movl %esp, ESP(%edi)
	movl %cr0, %eax
	movl %eax, CR0(%edi)
	movl %cr3, %eax
	movl %eax, CR3(%edi)
	movl %cr4, %eax
	movl %eax, CR4(%edi)

	movl 20+4(%esp), %ebx		/* the entry list's head */
	movl 20+12(%esp), %edx		/* the new kernel's start */
	movl 20+16(%esp), %ecx		/* PAE present */
	movl 20+20(%esp), %esi		/* preserve the context (never here) */

	pushl $0			/* flags cleared, interrupts off */
	popfl

	movl PTR(VA_CONTROL_PAGE)(%ebp), %edi
	movl %edi, CP_VA_CONTROL_PAGE(%edi)
	movl PTR(PA_PGD)(%ebp), %eax
	movl %eax, CP_PA_PGD(%edi)
	movl PTR(PA_SWAP_PAGE)(%ebp), %eax
	movl %eax, CP_PA_SWAP_PAGE(%edi)
	movl %ebx, CP_PA_BACKUP_PAGES_MAP(%edi)

	/* The physical address of the control page, while this kernel's mapping still holds. */
	movl PTR(PA_CONTROL_PAGE)(%ebp), %edi

	movl PTR(PA_PGD)(%ebp), %eax
	movl %eax, %cr3

	/* The stack at the top of the control page, reached through its identity mapping. */
	lea 4096(%edi), %esp

	movl %edi, %eax
	addl $(identity_mapped - relocate_kernel), %eax
	pushl %eax
	ret

identity_mapped:
	pushl %edx			/* where the final ret goes */

	/* Paging, alignment checks, write protection, task switch and emulation off. */
	movl %cr0, %eax
	andl $~(X86_CR0_PG | X86_CR0_AM | X86_CR0_WP | X86_CR0_TS | X86_CR0_EM), %eax
	orl $(X86_CR0_PE), %eax
	movl %eax, %cr0

	testl %ecx, %ecx
	jz 1f
	xorl %eax, %eax
	movl %eax, %cr4
1:
	xorl %eax, %eax
	movl %eax, %cr3

	movl CP_PA_SWAP_PAGE(%edi), %eax
	pushl %eax
	pushl %ebx
	call swap_pages
	addl $8, %esp

	/* A serialising instruction after the copies, against stale prefetched code. */
	xorl %eax, %eax
	movl %eax, %cr3

	xorl %edi, %edi
	xorl %eax, %eax
	xorl %ebx, %ebx
	xorl %ecx, %ecx
	xorl %edx, %edx
	xorl %esi, %esi
	xorl %ebp, %ebp
	ret

/* swap_pages(entry list head, swap page): destination words set where the pages go, link
 * words continue in another entry page, the done word ends; each source page is exchanged
 * with its destination through the swap page, and the destination moves on a page. */
swap_pages:
	movl 8(%esp), %edx		/* the swap page */
	movl 4(%esp), %ecx		/* the head entry */
	pushl %ebp
	pushl %ebx
	pushl %edi
	pushl %esi
	movl %ecx, %ebx
	jmp 1f

0:	movl (%ebx), %ecx		/* the next word of the entry page */
	addl $4, %ebx
1:	testl $0x1, %ecx		/* destination */
	jz 2f
	movl %ecx, %edi
	andl $0xfffff000, %edi
	jmp 0b
2:	testl $0x2, %ecx		/* link to the next entry page */
	jz 2f
	movl %ecx, %ebx
	andl $0xfffff000, %ebx
	jmp 0b
2:	testl $0x4, %ecx		/* done */
	jnz 3f
	testl $0x8, %ecx		/* source; anything else is skipped */
	jz 0b
	movl %ecx, %esi
	andl $0xfffff000, %esi

	movl %edi, %eax			/* destination */
	movl %esi, %ebp			/* source */

	movl %edx, %edi			/* source -> swap */
	movl $1024, %ecx
	rep movsl

	movl %ebp, %edi			/* destination -> source */
	movl %eax, %esi
	movl $1024, %ecx
	rep movsl

	movl %eax, %edi			/* swap -> destination; %edi ends a page on */
	movl %edx, %esi
	movl $1024, %ecx
	rep movsl

	jmp 0b
3:	popl %esi
	popl %edi
	popl %ebx
	popl %ebp
	ret
relocate_kernel_end:
