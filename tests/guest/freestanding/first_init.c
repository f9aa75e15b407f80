// The first program: no C library, only int 0x80. It writes, forks, lets the child exec a
// program that exits 3, reports the status wait4 saw, and restarts the machine.
#include "raw_syscall.h"

enum {
	REBOOT_MAGIC1 = (int)0xfee1dead,
	REBOOT_MAGIC2 = 672274793,
	REBOOT_CMD_RESTART = 0x01234567,
};

void __attribute__((noreturn, used)) first_main(void)
{
	raw_puts("freestanding: hello from user mode\n");
	long pid = raw_syscall3(NR_fork, 0, 0, 0);
	if (pid < 0) {
		raw_put_hex("freestanding: fork failed", (unsigned long)-pid);
		raw_exit(1);
	}
	if (pid == 0) {
		static char path[] = "/bin/exit3";
		static char *argv[] = {path, 0};
		static char *envp[] = {0};
		long err = raw_syscall3(NR_execve, (long)path, (long)argv, (long)envp);
		raw_put_hex("freestanding: execve failed", (unsigned long)-err);
		raw_exit(1);
	}
	int status = -1;
	long waited = raw_syscall4(NR_wait4, -1, (long)&status, 0, 0);
	if (waited != pid)
		raw_put_hex("freestanding: wait4 returned", (unsigned long)waited);
	raw_put_hex("freestanding: child status", (unsigned long)status);
	raw_syscall4(NR_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
	raw_puts("freestanding: reboot returned\n");
	raw_exit(1);
}

// The kernel enters with ESP at argc; nothing here needs the arguments.
__asm__(".globl _start\n_start:\n\tandl $-16, %esp\n\tcall first_main\n");
