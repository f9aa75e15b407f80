// Placeholder warning and taint services until the panic code exists.
#include <quorv/bug.h>

extern "C" {
static unsigned long tainted_mask;
static int warned;

void warn_slowpath_null(const char *, int) { warned = 1; }
void warn_slowpath_fmt(const char *, int, const char *, ...) { warned = 1; }
void add_taint(unsigned flag) { __atomic_or_fetch(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST); }

// A smashed stack cannot be trusted to return anywhere: stop here.
__noreturn void __stack_chk_fail(void)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}
}
