// Device classes do not exist yet: no class can be made, so no class device either.
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>

extern "C" {
class_ *__class_create(module *, const char *, lock_class_key *) { return (class_ *)ERR_PTR(-ENODEV); }
void class_destroy(class_ *) {}
device *device_create(class_ *, device *, u32, void *, const char *, ...) { return (device *)ERR_PTR(-ENODEV); }
void device_destroy(class_ *, u32) {}
void *dev_get_drvdata(const device *) { return nullptr; }
}

#include <quorv/mutex.h>
#include <quorv/tty.h>

// The line discipline's settings change does not exist yet: new settings are only stored.
extern "C" void tty_set_termios(tty_struct *tty, ktermios *kt)
{
	mutex_lock(&tty->termios_mutex);
	*tty->termios = *kt;
	mutex_unlock(&tty->termios_mutex);
}
