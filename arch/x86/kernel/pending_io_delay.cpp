// The short I/O delay after a slow port access (placeholder: a write to the spare port 0x80
// until the "io_delay" option and its choices are built).
#include <asm/io.h>

extern "C" void native_io_delay(void)
{
	__asm__ __volatile__("outb %al, $0x80");
}
