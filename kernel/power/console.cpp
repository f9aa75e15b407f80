// The console switch made around a system sleep: messages go to a console of their own, and
// the user's console comes back after.
#include <quorv/console_struct.h>
#include <quorv/suspend.h>
#include <quorv/vt_kern.h>

// The last console: the one sleep messages use.
#define SUSPEND_CONSOLE (MAX_NR_CONSOLES - 1)

extern "C" {

static int orig_fgconsole = -1;
static int orig_kmsg;

int pm_prepare_console(void)
{
	orig_fgconsole = vt_move_to_console(SUSPEND_CONSOLE, 1);
	if (orig_fgconsole < 0)
		return 1;
	orig_kmsg = kmsg_redirect;
	kmsg_redirect = SUSPEND_CONSOLE;
	return 0;
}

void pm_restore_console(void)
{
	if (orig_fgconsole < 0)
		return;
	vt_move_to_console((unsigned int)orig_fgconsole, 0);
	kmsg_redirect = orig_kmsg;
}

}  // extern "C"
