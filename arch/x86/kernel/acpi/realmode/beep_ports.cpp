// The beep step of the wake-up program through the machine's own ports. Built 16-bit into the
// copy only.
#include "beep.h"
#include "rm_io.h"

extern "C" void wakeup_beep(void)
{
	const beep_io io = {rm_inb, rm_outb};
	beep_morse(&io, BEEP_PATTERN);
}
