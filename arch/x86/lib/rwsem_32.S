/* Entries into the rw-semaphore slow paths from the inline fast paths, which save no
 * registers: semaphore in EAX, every other register kept. */

	.text

	.globl call_rwsem_down_read_failed
	.type call_rwsem_down_read_failed, @function
	.p2align 4
call_rwsem_down_read_failed:
	pushl %ecx
	pushl %edx
	pushl %eax
	call rwsem_down_read_failed
	addl $4, %esp
	popl %edx
	popl %ecx
	ret
	.size call_rwsem_down_read_failed, . - call_rwsem_down_read_failed

/* EDX holds the fast path's scratch value, so only ECX needs keeping. */
	.globl call_rwsem_down_write_failed
	.type call_rwsem_down_write_failed, @function
	.p2align 4
call_rwsem_down_write_failed:
	pushl %ecx
	pushl %eax
	call rwsem_down_write_failed
	addl $4, %esp
	popl %ecx
	ret
	.size call_rwsem_down_write_failed, . - call_rwsem_down_write_failed

/* DX: the active count before the release; wake only when this was the last locker. */
	.globl call_rwsem_wake
	.type call_rwsem_wake, @function
	.p2align 4
call_rwsem_wake:
	decw %dx
	jnz 1f
	pushl %ecx
	pushl %eax
	call rwsem_wake
	addl $4, %esp
	popl %ecx
1:	ret
	.size call_rwsem_wake, . - call_rwsem_wake

	.globl call_rwsem_downgrade_wake
	.type call_rwsem_downgrade_wake, @function
	.p2align 4
call_rwsem_downgrade_wake:
	pushl %ecx
	pushl %edx
	pushl %eax
	call rwsem_downgrade_wake
	addl $4, %esp
	popl %edx
	popl %ecx
	ret
	.size call_rwsem_downgrade_wake, . - call_rwsem_downgrade_wake

	.section .note.GNU-stack, "", @progbits
