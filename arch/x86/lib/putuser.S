/*
 * put_user's out-of-line halves, one per width, with their register convention:
 * in EAX = value (EDX:EAX for 8 bytes), ECX = user address; out EAX = 0 or -EFAULT;
 * EBX is clobbered. The address must lie below addr_limit - (width - 1).
 */
#include <asm/entry_offsets.h>
#include <asm/layout.h>
#include <quorv/errno.h>

.macro EXTABLE from, to
	.pushsection __ex_table, "a"
	.balign 4
	.long \from, \to
	.popsection
.endm

/* EBX = the highest address a value of `width` bytes may start at, plus one. */
.macro LIMIT_FOR width
	movl $-THREAD_SIZE, %ebx
	andl %esp, %ebx
	movl TI_addr_limit(%ebx), %ebx
	.if \width > 1
	subl $(\width - 1), %ebx
	.endif
	cmpl %ebx, %ecx
	jae bad_put_user
.endm

	.text
	.globl __put_user_1
	.type __put_user_1, @function
__put_user_1:
	LIMIT_FOR 1
1:	movb %al, (%ecx)
	xorl %eax, %eax
	ret
	.size __put_user_1, . - __put_user_1

	.globl __put_user_2
	.type __put_user_2, @function
__put_user_2:
	LIMIT_FOR 2
2:	movw %ax, (%ecx)
	xorl %eax, %eax
	ret
	.size __put_user_2, . - __put_user_2

	.globl __put_user_4
	.type __put_user_4, @function
__put_user_4:
	LIMIT_FOR 4
3:	movl %eax, (%ecx)
	xorl %eax, %eax
	ret
	.size __put_user_4, . - __put_user_4

	.globl __put_user_8
	.type __put_user_8, @function
__put_user_8:
	LIMIT_FOR 8
4:	movl %eax, (%ecx)
5:	movl %edx, 4(%ecx)
	xorl %eax, %eax
	ret
	.size __put_user_8, . - __put_user_8

bad_put_user:
	movl $-EFAULT, %eax
	ret

	EXTABLE 1b, bad_put_user
	EXTABLE 2b, bad_put_user
	EXTABLE 3b, bad_put_user
	EXTABLE 4b, bad_put_user
	EXTABLE 5b, bad_put_user
