// Exits with status 3 through int 0x80, after one line that shows exec reached it.
#include "raw_syscall.h"

void __attribute__((noreturn, used)) exit3_main(void)
{
	raw_puts("freestanding: exec reached exit3\n");
	raw_exit(3);
}

__asm__(".globl _start\n_start:\n\tandl $-16, %esp\n\tcall exit3_main\n");
