// What the memory and misc devices call of layers not built yet.
#include <quorv/mutex.h>
#include <quorv/tty.h>

// The line discipline's settings change does not exist yet: new settings are only stored.
extern "C" void tty_set_termios(tty_struct *tty, ktermios *kt)
{
	mutex_lock(&tty->termios_mutex);
	*tty->termios = *kt;
	mutex_unlock(&tty->termios_mutex);
}
