// Running a program from the kernel: through the system-call gate, as a user program would.
#include <quorv/syscalls.h>

extern "C" int kernel_execve(const char *filename, const char *const argv[], const char *const envp[])
{
	long ret;
	// On success the exit path unwinds this frame into the new program and never comes back.
	__asm__ __volatile__("int $0x80"
			     : "=a"(ret)
			     : "0"(11), "b"(filename), "c"(argv), "d"(envp)
			     : "memory");
	return (int)ret;
}
