// The tty core's entry point from start-up, for tests that reach console_init but never open
// a terminal: the consoles' initcalls run as in the kernel. (vhangup's entry is the session
// stand-in's.)
// A test that reaches any other tty call links the real core and fails here with a duplicate.
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/tty.h>

extern "C" void console_init(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}
