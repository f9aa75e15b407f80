// The terminal layer's start-up: the console initcalls run here, before the initcall
// levels, so that consoles exist early. The rest of the tty core comes with terminals.
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/tty.h>

extern "C" void console_init(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}
