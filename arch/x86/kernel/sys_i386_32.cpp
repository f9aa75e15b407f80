// Running a program from the kernel: through the system-call gate, as a user program would.
#include <quorv/export.h>
#include <quorv/syscalls.h>

#include <asm/entry_offsets.h>
#include <asm/processor.h>
#include <stddef.h>

// The sysenter entry finds sp0 from the end of the TSS it starts on.
static_assert(TSS_sysenter_sp0 == (int)offsetof(tss_struct, x86_tss.sp0) - (int)sizeof(tss_struct));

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
EXPORT_SYMBOL(kernel_execve);
