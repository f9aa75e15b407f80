/* efi_call_phys(fn, args...): calls the firmware function at physical address fn with paging
 * off and the caller's arguments, which must be physical addresses where they point. The
 * caller maps the first gigabyte one to one (efi_call_phys_prelog). */
#include <asm/layout.h>

	.text
	.globl efi_call_phys
efi_call_phys:
	/* Go on at this code's physical address, which stays valid once paging is off. */
	movl $1f - __PAGE_OFFSET, %edx
	jmp *%edx
1:
	/* Keep the return address and fn; the arguments are then on top of the stack. */
	popl %edx
	movl %edx, saved_return_addr
	popl %ecx
	movl %ecx, efi_rt_function_ptr
	movl $2f - __PAGE_OFFSET, %edx
	pushl %edx

	movl %cr0, %edx
	andl $0x7fffffff, %edx
	movl %edx, %cr0
	jmp 3f
3:
	subl $__PAGE_OFFSET, %esp
	jmp *%ecx

2:
	addl $__PAGE_OFFSET, %esp
	movl %cr0, %edx
	orl $0x80000000, %edx
	movl %edx, %cr0
	movl $4f, %edx
	jmp *%edx
4:
	/* Give the caller back the stack it had: fn and the return address in their places. */
	movl efi_rt_function_ptr, %edx
	pushl %edx
	movl saved_return_addr, %edx
	pushl %edx
	ret

	.data
	.align 4
saved_return_addr:
	.long 0
efi_rt_function_ptr:
	.long 0
