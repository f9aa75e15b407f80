// The handler of every system-call number without a system call behind it. In the image,
// every handler the system-call table names is also a weak alias of it: a subsystem that
// defines the handler replaces the alias, and the table needs no edit.
#include <quorv/errno.h>
#include <quorv/syscall.h>

extern "C" long sys_ni_syscall(void) { return -ENOSYS; }

#ifdef QUORV_IMAGE
// The host tests link static libraries, where a weak alias found first would hide the real
// handler; only the image, linked from whole objects, carries the aliases.
#define SYSCALL(nr, handler) ".weak " #handler "\n.set " #handler ", sys_ni_syscall\n"
#define SYSCALL_PTREGS(nr, stub, handler) SYSCALL(nr, handler)
#define SYSCALL_NI(nr)
__asm__(
#include <asm/syscall_list.h>
);
#undef SYSCALL
#undef SYSCALL_PTREGS
#undef SYSCALL_NI
#endif
