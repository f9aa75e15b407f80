// Pseudo-terminal masters: one numpty unit each on the beancounter their tty object was
// charged to, held from the first open until the last close.
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>

namespace {
bool is_master(const tty_struct *tty) { return tty->driver->subtype == PTY_TYPE_MASTER; }
}  // namespace

extern "C" {

int ub_pty_charge(tty_struct *tty)
{
	if (!is_master(tty) || test_bit(TTY_CHARGED, &tty->flags))
		return 0;
	user_beancounter *ub = slab_ub(tty);
	if (!ub)
		return 0;
	if (charge_beancounter(ub, UB_NUMPTY, 1, UB_HARD))
		return -ENOMEM;
	set_bit(TTY_CHARGED, &tty->flags);
	return 0;
}

void ub_pty_uncharge(tty_struct *tty)
{
	if (!is_master(tty) || !test_and_clear_bit(TTY_CHARGED, &tty->flags))
		return;
	user_beancounter *ub = slab_ub(tty);
	if (ub)
		uncharge_beancounter(ub, UB_NUMPTY, 1);
}
}
