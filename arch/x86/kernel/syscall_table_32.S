/* The system-call table: one handler address per call number. Every slot refuses the call
 * with -ENOSYS until the system calls themselves are built. */
#include <asm/entry_offsets.h>

	.section .rodata, "a"
	.balign 4
	.globl sys_call_table
	.type sys_call_table, @object
sys_call_table:
	.rept NR_syscalls
	.long sys_ni_syscall
	.endr
	.size sys_call_table, . - sys_call_table
