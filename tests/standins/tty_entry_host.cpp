// The tty core's two entry points from outside the terminal layer, for tests that reach
// them (start-up's console_init, vhangup's tty_vhangup_self) but never open a terminal:
// the consoles' initcalls run as in the kernel, and no task has a controlling terminal.
// A test that reaches any other tty call links the real core and fails here with a duplicate.
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/tty.h>

extern "C" void console_init(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

extern "C" void tty_vhangup_self(void) {}
