// The braille console frame (placeholder until braille devices are supported: consoles
// handed to it are not written to).
#include <quorv/console.h>

extern "C" {
int braille_register_console(console *, int, char *, char *) { return 0; }
int braille_unregister_console(console *) { return 0; }
}
