// No virtual consoles: a panic's unblanking has no screen to show, /dev/tty0 and the console
// ttys are not registered, and nothing of the console layer (its work, the escape machine, the
// display drivers) is linked into programs that do not test it. Nor the braille console,
// which follows the virtual consoles: a console handed to it is not written to.
#include <quorv/braille.h>
#include <quorv/console.h>
#include <quorv/vt_kern.h>

extern "C" {
tty_driver *console_driver;
int fg_console;
int console_blanked;  // no screen to blank

void unblank_screen(void) {}
int vty_init(const file_operations *) { return 0; }
int braille_register_console(console *, int, char *, char *) { return 0; }
int braille_unregister_console(console *) { return 0; }
int braille_frame(const u16 *, unsigned char *) { return 0; }
}
