// Placeholder of the keyboard handler: each console's keyboard record exists for the modes
// and LED flags the escape machine sets, but no key reaches a console, no LED changes and
// the bell is silent.
#include <quorv/kbd_kern.h>

extern "C" {
kbd_struct kbd_table[MAX_NR_CONSOLES];

void set_leds(void) {}
void kd_mksound(unsigned int, unsigned int) {}
}
