// bust_spinlocks: while an oops is reported, console output stops waiting for locks; at
// the end the screens are unblanked and the log readers woken.
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/vt_kern.h>

extern "C" void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	unblank_screen();
	console_unblank();
	if (--oops_in_progress == 0)
		wake_up_klogd();
}
