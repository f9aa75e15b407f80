/* Slow paths of the reader-writer spinlock: lock pointer in EAX, every register kept. */
#include <quorv/spinlock_types.h>

	.section .spinlock.text, "ax"

/* A writer holds or waits for the lock: give the reader count back, wait, retry. */
	.globl __read_lock_failed
	.type __read_lock_failed, @function
	.p2align 4
__read_lock_failed:
1:	lock; incl (%eax)
2:	rep; nop
	cmpl $1, (%eax)
	js 2b
	lock; decl (%eax)
	js 1b
	ret
	.size __read_lock_failed, . - __read_lock_failed

/* Someone else holds the lock: give the bias back, wait until it is whole, retry. */
	.globl __write_lock_failed
	.type __write_lock_failed, @function
	.p2align 4
__write_lock_failed:
1:	lock; addl $RW_LOCK_BIAS, (%eax)
2:	rep; nop
	cmpl $RW_LOCK_BIAS, (%eax)
	jne 2b
	lock; subl $RW_LOCK_BIAS, (%eax)
	jnz 1b
	ret
	.size __write_lock_failed, . - __write_lock_failed

	.section .note.GNU-stack, "", @progbits
