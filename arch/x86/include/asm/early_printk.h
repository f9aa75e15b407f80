// The PC early console ("earlyprintk="): the VGA text screen or a polled 16550-type UART,
// printing before the real console drivers exist.
#pragma once

#include <quorv/compiler.h>

extern "C" {
struct console;

extern console early_serial_console;
extern console early_vga_console;
// The active early console: the VGA screen's record, unregistered, until "earlyprintk"
// names one.
extern console *early_console;
extern int early_console_initialized;
// The Xen boot console "earlyprintk=xen" names: set by a paravirtualised Xen domain's start of
// day (null elsewhere, where there is no hypervisor console to write to).
extern console *early_xen_console;
// I/O base of the UART the early serial console uses.
extern int early_serial_base;

int setup_early_printk(char *arg);
// Formats into a 512-byte buffer and writes it through the active early console.
void early_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
