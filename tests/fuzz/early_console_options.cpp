// Arbitrary values of "earlycon", "earlyprintk" and "reboot=": the parsers may refuse a
// value, but must not read past it, divide by zero or reach a port or page outside the UART.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixmap_host.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/early_printk.h>
#include <asm/fixmap.h>
#include <asm/reboot.h>
#include <quorv/console.h>
#include <quorv/serial_8250.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks the option; the rest is its value.
	uint8_t which = data[0] % 3;
	std::vector<char> value(data + 1, data + size);
	value.push_back('\0');

	host_io_reset();
	host_fixmap_reset();
	memset(host_fixmap_page(FIX_EARLYCON_MEM_BASE), 0x60, 4096);  // an idle transmitter
	host_log_clear();

	switch (which) {
	case 0:
		early_device = {};
		early_serial8250_console.flags = CON_REPLAY | CON_EARLY;
		early_serial8250_console.index = -1;
		setup_early_serial8250_console(value.data());
		unregister_console(&early_serial8250_console);
		break;
	case 1:
		// As at boot: the screen's record active and unregistered, the display no VGA one
		// (so that no value reaches the text window, which the host does not have).
		early_console = &early_vga_console;
		early_console_initialized = 0;
		early_serial_base = 0x3f8;
		for (console *con : {&early_serial_console, &early_vga_console}) {
			con->flags = CON_REPLAY;
			con->index = -1;
		}
		setup_early_printk(value.data());
		unregister_console(&early_serial_console);
		unregister_console(&early_vga_console);
		break;
	default:
		reboot_setup(value.data());
		break;
	}
	return 0;
}
