// The early console of "earlyprintk=vga|serial|ttySn[,port][,speed][,keep]": the VGA text
// screen, or a polled UART at 0x3f8 or 0x2f8 (or a given base), registered as a boot console
// unless "keep" is given.
#include <asm/early_printk.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <quorv/screen_info.h>
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

constexpr unsigned int default_baud = 9600;
constexpr int serial_port_bases[] = {0x3f8, 0x2f8};
constexpr unsigned int transmit_polls = 0xffff;

constexpr unsigned long vga_text_base = 0xb8000;
int max_ypos = 25, max_xpos = 80;
int current_ypos = 25, current_xpos;

volatile u16 *vga_cell(int x, int y) { return (volatile u16 *)__va(vga_text_base) + y * max_xpos + x; }

void early_vga_write(console *, const char *str, unsigned int n)
{
	char c;
	while ((c = *str++) != '\0' && n-- > 0) {
		if (current_ypos >= max_ypos) {
			// Scroll up one line and blank the last.
			for (int k = 1; k < max_ypos; k++)
				for (int i = 0; i < max_xpos; i++)
					*vga_cell(i, k - 1) = *vga_cell(i, k);
			for (int i = 0; i < max_xpos; i++)
				*vga_cell(i, max_ypos - 1) = 0x720;
			current_ypos = max_ypos - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			*vga_cell(current_xpos, current_ypos) = (u16)(0x700 | (unsigned char)c);
			if (++current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

inline void pause_hint() { __asm__ __volatile__("rep; nop" : : : "memory"); }

// A stuck UART must not stop the boot: after the last poll the byte is sent regardless.
void early_serial_putc(unsigned char c)
{
	unsigned int polls = transmit_polls;
	while ((inb(early_serial_base + UART_LSR) & UART_LSR_THRE) == 0 && --polls)
		pause_hint();
	outb(c, early_serial_base + UART_TX);
}

void early_serial_write(console *, const char *text, unsigned int n)
{
	for (; n && *text; n--, text++) {
		if (*text == '\n')
			early_serial_putc('\r');
		early_serial_putc((unsigned char)*text);
	}
}

// "[,]0xBASE|[ttyS]N[,SPEED]": choose the port, then program 8N1 at the speed.
void early_serial_init(const char *s)
{
	char *end;

	if (*s == ',')
		s++;
	if (*s) {
		if (!strncmp(s, "0x", 2)) {
			unsigned long base = simple_strtoul(s, &end, 16);
			// A base whose registers leave the I/O space: the first port instead.
			early_serial_base = base <= IO_SPACE_LIMIT - UART_LSR - 2 ? (int)base
										   : serial_port_bases[0];
		} else {
			if (!strncmp(s, "ttyS", 4))
				s += 4;
			unsigned long port = simple_strtoul(s, &end, 10);
			if (port > 1 || end == s)
				port = 0;
			early_serial_base = serial_port_bases[port];
		}
		s = end + strcspn(end, ",");
		if (*s == ',')
			s++;
	}

	outb(UART_LCR_WLEN8, early_serial_base + UART_LCR);
	outb(0, early_serial_base + UART_IER);
	outb(0, early_serial_base + UART_FCR);
	outb(UART_MCR_DTR | UART_MCR_RTS, early_serial_base + UART_MCR);

	unsigned long baud = *s ? simple_strtoul(s, nullptr, 0) : 0;
	if (!baud)
		baud = default_baud;
	// Faster than the UART clock allows: the fastest rate it has.
	unsigned long divisor = LEGACY_BASE_BAUD / baud;
	if (!divisor)
		divisor = 1;
	unsigned char lcr = inb(early_serial_base + UART_LCR);
	outb(lcr | UART_LCR_DLAB, early_serial_base + UART_LCR);
	outb(divisor & 0xff, early_serial_base + UART_DLL);
	outb((divisor >> 8) & 0xff, early_serial_base + UART_DLM);
	outb(lcr & ~UART_LCR_DLAB, early_serial_base + UART_LCR);
}

// Only a record that registration gave an index was chosen before: the VGA record is active
// from the start without one. A listed record always has an index, so none is linked twice.
void early_console_register(console *con, bool keep)
{
	if (early_console->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep)
		early_console->flags &= ~CON_EARLY;
	else
		early_console->flags |= CON_EARLY;
	register_console(early_console);
}

}  // namespace

extern "C" {

console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CON_REPLAY,
	.index = -1,
};

console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CON_REPLAY,
	.index = -1,
};

// Before any "earlyprintk", early_printk still reaches the screen.
console *early_console = &early_vga_console;
console *early_xen_console;
int early_console_initialized;
int early_serial_base = 0x3f8;

void early_printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	early_console->write(early_console, buf, (unsigned int)n);
}

int setup_early_printk(char *buf)
{
	if (!buf || early_console_initialized)
		return 0;
	early_console_initialized = 1;

	bool keep = strstr(buf, "keep") != nullptr;
	for (; *buf; buf++) {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			early_console_register(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			early_console_register(&early_serial_console, keep);
		}
		if (!strncmp(buf, "vga", 3)) {
			struct screen_info si;
			memcpy(&si, boot_params.screen_info, sizeof(si));
			if (si.orig_video_isVGA == 1) {
				max_xpos = si.orig_video_cols;
				max_ypos = si.orig_video_lines;
				current_ypos = si.orig_y;
				early_console_register(&early_vga_console, keep);
			}
		}
		if (!strncmp(buf, "xen", 3) && early_xen_console)
			early_console_register(early_xen_console, keep);
		if (!*buf)
			break;
	}
	return 0;
}
early_param("earlyprintk", setup_early_printk);

}
