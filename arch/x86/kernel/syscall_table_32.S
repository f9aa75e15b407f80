/* The system-call table: one handler address per call number, from the list in
 * asm/syscall_list.h. A handler no subsystem defines is a weak alias of sys_ni_syscall
 * (kernel/sys_ni.cpp), so its slot answers -ENOSYS until the call exists. */
#include <asm/entry_offsets.h>

/* One slot; the assembler refuses a list out of number order. */
.macro slot nr, handler
	.if (. - sys_call_table) - (\nr * 4)
	.error "system-call list out of order"
	.endif
	.long \handler
.endm

#define SYSCALL(nr, handler) slot nr, handler
#define SYSCALL_PTREGS(nr, stub, handler) slot nr, stub
#define SYSCALL_NI(nr) slot nr, sys_ni_syscall

	.section .rodata, "a"
	.balign 4
	.globl sys_call_table
	.type sys_call_table, @object
sys_call_table:
#include <asm/syscall_list.h>
	.if (. - sys_call_table) - (NR_syscalls * 4)
	.error "system-call table size"
	.endif
	.size sys_call_table, . - sys_call_table
