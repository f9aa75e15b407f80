// The wake-up program's beep: a pattern of dots and dashes on the PC speaker, so that a machine
// that wakes without a screen still says it got this far. Timed by writes to the unused
// diagnostic port, one a microsecond; the ports come through `beep_io` so a host test can
// record them.
#pragma once

#include <quorv/types.h>

extern "C" {
struct beep_io {
	u8 (*inb)(u16 port);
	void (*outb)(u8 value, u16 port);
};

#define BEEP_PATTERN "...-"

// '.' a short high tone, '-' a long low one, each followed by a short pause; anything else
// a long pause.
void beep_morse(const beep_io *io, const char *pattern);
// The wake-up program's step, through the machine's ports.
void wakeup_beep(void);
}
