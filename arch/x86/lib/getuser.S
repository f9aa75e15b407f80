/*
 * get_user's out-of-line halves, one per width, with their register convention:
 * in EAX = user address; out EAX = 0 or -EFAULT, EDX = the value zero-extended (0 on error).
 * The value's last byte must lie below the thread's addr_limit and the address must not wrap.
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

.macro GET_THREAD_INFO reg
	movl $-THREAD_SIZE, \reg
	andl %esp, \reg
.endm

	.text
	.globl __get_user_1
	.type __get_user_1, @function
__get_user_1:
	GET_THREAD_INFO %edx
	cmpl TI_addr_limit(%edx), %eax
	jae bad_get_user
1:	movzbl (%eax), %edx
	xorl %eax, %eax
	ret
	.size __get_user_1, . - __get_user_1

	.globl __get_user_2
	.type __get_user_2, @function
__get_user_2:
	addl $1, %eax
	jc bad_get_user
	GET_THREAD_INFO %edx
	cmpl TI_addr_limit(%edx), %eax
	jae bad_get_user
2:	movzwl -1(%eax), %edx
	xorl %eax, %eax
	ret
	.size __get_user_2, . - __get_user_2

	.globl __get_user_4
	.type __get_user_4, @function
__get_user_4:
	addl $3, %eax
	jc bad_get_user
	GET_THREAD_INFO %edx
	cmpl TI_addr_limit(%edx), %eax
	jae bad_get_user
3:	movl -3(%eax), %edx
	xorl %eax, %eax
	ret
	.size __get_user_4, . - __get_user_4

bad_get_user:
	xorl %edx, %edx
	movl $-EFAULT, %eax
	ret

	EXTABLE 1b, bad_get_user
	EXTABLE 2b, bad_get_user
	EXTABLE 3b, bad_get_user
