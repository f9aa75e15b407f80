// The tty core's entry points from outside the terminal layer, for tests that reach them
// (start-up's console_init, a process's last reference on its controlling terminal) but never
// open a terminal: the consoles' initcalls run as in the kernel, and no task holds a terminal.
// A test that reaches any other tty call links the real core and fails here with a duplicate.
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/tty.h>

extern "C" void console_init(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

// No terminal is ever opened here, so no process holds one.
extern "C" void tty_kref_put(tty_struct *tty) { WARN_ON(tty); }

// Quota warnings go to the offender's terminal; no task holds one here.
extern "C" void tty_write_message(tty_struct *tty, char *) { WARN_ON(tty); }
