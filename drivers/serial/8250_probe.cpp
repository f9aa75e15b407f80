// Probing and autoconfiguration of an 8250-family port: which chip answers at the address
// (8250, 16450, 16550A and its descendants, EFR parts, 16C950, XScale, RSA boards), its FIFO
// size, the I/O and RSA regions it claims, and the enhanced-mode sleep and FIFO helpers.
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/ioport.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/nmi.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>

#include "8250_internal.h"

extern "C" {
// 16C950 indexed registers.
void serial_icr_write(uart_8250_port *up, int offset, unsigned int value)
{
	// The scratch register selects the indexed register and UART_ICR then carries its value. In
	// the other order the value would land in the register selected before.
	serial_out(up, UART_SCR, (unsigned int)offset);
	serial_out(up, UART_ICR, value);
}
}  // extern "C"

namespace {

// Reading needs the ICRRD bit set in ACR, itself an indexed register. The bit is added to the
// software copy in up->acr for the write alone, so the last write puts ACR back as it was; up->acr
// must therefore be right before the call.
unsigned int serial_icr_read(uart_8250_port *up, int offset)
{
	serial_icr_write(up, UART_ACR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, (unsigned int)offset);
	unsigned int value = serial_in(up, UART_ICR);
	serial_icr_write(up, UART_ACR, up->acr);
	return value;
}

}  // namespace

extern "C" {
// Enables the FIFOs, clears both while enabled, then turns them off. The port is left with FIFOs
// disabled, and a chip without UCAP_FIFO is not touched.
void serial8250_clear_fifos(uart_8250_port *p)
{
	if (p->capabilities & UCAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

// Enhanced-feature parts sleep through an IER bit that only exists in enhanced mode.
void serial8250_set_sleep(uart_8250_port *p, int sleep)
{
	if (!(p->capabilities & UCAP_SLEEP))
		return;
	// EFR is reached only with the special LCR value, and its ECB bit unlocks the sleep bit in
	// IER. LCR goes back to 0 before IER is written, because LCR decides which register answers at
	// an offset.
	if (p->capabilities & UCAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	// This writes the whole register, so the interrupt enables are cleared whether the chip goes
	// to sleep or wakes.
	serial_out(p, UART_IER, sleep ? UART_IERX_SLEEP : 0);
	// Enhanced mode is closed again by the same route; the sleep bit has been written by then.
	if (p->capabilities & UCAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(p, UART_EFR, 0);
		serial_out(p, UART_LCR, 0);
	}
}
}  // extern "C"

namespace {

// Looks for the port's I/O base in the probe_rsa list, so that autoconfig touches RSA registers
// just at addresses named there.
bool rsa_probed(uart_8250_port *up)
{
	for (unsigned int i = 0; i < probe_rsa_count; i++)
		if (probe_rsa[i] == up->port.iobase)
			return true;
	return false;
}

// RSA boards: the FIFO mode bit selects the fast clock.
int __enable_rsa(uart_8250_port *up)
{
	// The caller holds the port lock. The bit is read back after it is set, and the clock changes
	// only if the board kept it; a nonzero result means FIFO mode is on.
	unsigned int mode = serial_in(up, UART_RSA_MSR);
	int result = mode & UART_RSA_MSR_FIFO;
	if (!result) {
		serial_out(up, UART_RSA_MSR, mode | UART_RSA_MSR_FIFO);
		mode = serial_in(up, UART_RSA_MSR);
		result = mode & UART_RSA_MSR_FIFO;
	}
	if (result)
		up->port.uartclk = 921600 * 16;
	return result;
}

}  // namespace

extern "C" {
void enable_rsa(uart_8250_port *up)
{
	if (up->port.type != PORT_RSA)
		return;
	// A clock already at 921600 * 16 = 14745600 means the mode is on, so the switch is skipped.
	// The FRR write below depends on the clock, and so does not happen when the board refused.
	if (up->port.uartclk != 921600 * 16) {
		spin_lock_irq(&up->port.lock);
		__enable_rsa(up);
		spin_unlock_irq(&up->port.lock);
	}
	if (up->port.uartclk == 921600 * 16)
		serial_out(up, UART_RSA_FRR, 0);
}

// Back to the normal clock, when the board lets its FIFO mode go.
void disable_rsa(uart_8250_port *up)
{
	if (up->port.type != PORT_RSA || up->port.uartclk != 921600 * 16)
		return;
	spin_lock_irq(&up->port.lock);
	unsigned int mode = serial_in(up, UART_RSA_MSR);
	int result = !(mode & UART_RSA_MSR_FIFO);
	// If the bit will not clear, uartclk keeps the fast value, so that divisors are still computed
	// for the clock the board really runs on.
	if (!result) {
		serial_out(up, UART_RSA_MSR, mode & ~UART_RSA_MSR_FIFO);
		mode = serial_in(up, UART_RSA_MSR);
		result = !(mode & UART_RSA_MSR_FIFO);
	}
	if (result)
		up->port.uartclk = LEGACY_BASE_BAUD * 16;
	spin_unlock_irq(&up->port.lock);
}
}  // extern "C"

namespace {

// How many bytes the chip's FIFO holds, measured through loopback.
int size_fifo(uart_8250_port *up)
{
	// LCR is saved first, since the writes below use it to switch between register banks, and it
	// is restored last for the same reason.
	unsigned int old_lcr = serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, 0);
	unsigned int old_fcr = serial_in(up, UART_FCR);
	unsigned int old_mcr = serial_in(up, UART_MCR);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	// In loopback the transmitted bytes return to the receiver, so the test pattern does not go
	// out on the line.
	serial_out(up, UART_MCR, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dl = serial_dl_read(up);
	// Divisor 1 is the fastest speed. With a 1843200 Hz clock a ten-bit character takes about 87
	// microseconds, so 128 bytes come back in about 11 ms, within the 20 ms wait below.
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	// 256 bytes are more than the FIFOs this probe tells apart can hold. Nothing is read
	// meanwhile, so what stays readable afterwards is the FIFO's depth.
	for (unsigned int count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	// A busy wait, because autoconfig calls this with the port lock held and interrupts off, where
	// sleeping is not allowed.
	mdelay(20);
	int count = 0;
	while ((serial_in(up, UART_LSR) & UART_LSR_DR) && count < 256) {
		(void)serial_in(up, UART_RX);
		count++;
	}
	serial_out(up, UART_FCR, old_fcr);
	serial_out(up, UART_MCR, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

// Writes zero to the divisor and reads it back: a plain chip returns 0, while some parts return an
// identity instead. DLM gives the high byte, so DLM 0x10 with DLL 0x04 reads as 0x1004. The old
// divisor and LCR are put back.
unsigned int autoconfig_read_divisor_id(uart_8250_port *p)
{
	unsigned int old_lcr = serial_in(p, UART_LCR);
	serial_out(p, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dll = serial_in(p, UART_DLL);
	unsigned int old_dlm = serial_in(p, UART_DLM);
	serial_out(p, UART_DLL, 0);
	serial_out(p, UART_DLM, 0);
	unsigned int id = serial_in(p, UART_DLL) | serial_in(p, UART_DLM) << 8;
	serial_out(p, UART_DLL, old_dll);
	serial_out(p, UART_DLM, old_dlm);
	serial_out(p, UART_LCR, old_lcr);
	return id;
}

// A chip with an EFR: Oxford, Exar or Startech.
void autoconfig_has_efr(uart_8250_port *up)
{
	up->capabilities |= UCAP_EFR | UCAP_SLEEP;
	// serial_icr_read builds its ACR writes from this copy, so it must be set before the identity
	// reads.
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0);
	unsigned int id1 = serial_icr_read(up, UART_ID1);
	unsigned int id2 = serial_icr_read(up, UART_ID2);
	unsigned int id3 = serial_icr_read(up, UART_ID3);
	unsigned int rev = serial_icr_read(up, UART_REV);
	// Three identity bytes must agree before the part counts as a 16C950. Revision 1 of the 0x52
	// part also gets the UQUIRK_QUOT flag.
	if (id1 == 0x16 && id2 == 0xC9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		if (id3 == 0x52 && rev == 0x01)
			up->bugs |= UQUIRK_QUOT;
		return;
	}
	unsigned int id = autoconfig_read_divisor_id(up);
	// Only the high byte names the chip: 0x1004 becomes 0x10, a 16850. The low byte is dropped.
	id >>= 8;
	if (id == 0x10 || id == 0x12 || id == 0x14) {
		up->port.type = PORT_16850;
		return;
	}
	// The last two candidates differ in FIFO depth: 64 bytes means 16654, any other size 16650V2.
	up->port.type = size_fifo(up) == 64 ? PORT_16654 : PORT_16650V2;
}

// Has scratch: 16450, else 8250.
void autoconfig_8250(uart_8250_port *up)
{
	up->port.type = PORT_8250;
	unsigned int scratch = serial_in(up, UART_SCR);
	// The two patterns are complements, so each bit must hold both a 1 and a 0. A bus that returns
	// one fixed value fails at least one of them.
	serial_out(up, UART_SCR, 0xa5);
	unsigned int status1 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	unsigned int status2 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, scratch);
	if (status1 == 0xa5 && status2 == 0x5a)
		up->port.type = PORT_16450;
}

// Starts from plain 16550A and tries more special chips in turn, returning at the first match. The
// order matters, since later tests write registers that mean something else on the earlier parts.
// The paths return with different LCR values, which autoconfig puts right.
void autoconfig_16550a(uart_8250_port *up)
{
	up->port.type = PORT_16550A;
	up->capabilities |= UCAP_FIFO;

	// Startech parts answer with an EFR only behind the divisor latch.
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	// EFR shares its offset with IIR. autoconfig has just enabled the FIFO, so a chip without this
	// register shows IIR with its top bits set, reads nonzero and moves on to the next tests.
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xA8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UCAP_EFR | UCAP_SLEEP;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	// A zero here means an EFR is present, except on a part whose divisor identity is 0x0201 and
	// whose FIFO holds 16 bytes. The slow FIFO measurement runs only when the identity matches.
	if (serial_in(up, UART_EFR) == 0 && !(autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16)) {
		autoconfig_has_efr(up);
		return;
	}

	// National SuperIO: the loopback bit shows through EXCR1 behind LCR 0xE0.
	serial_out(up, UART_LCR, 0);
	unsigned int status1 = serial_in(up, UART_MCR);
	serial_out(up, UART_LCR, UART_LCR_NATSEMI);
	unsigned int status2 = serial_in(up, UART_EXCR1);
	// The bit must agree before the flip and differ from the old MCR value after it. With loop 0
	// in both, MCR is flipped to 1; if EXCR1 now shows 1, it follows MCR and the chip is
	// National's. MCR is restored before the verdict.
	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, status1 ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, UART_LCR_NATSEMI);
		status2 = serial_in(up, UART_EXCR1);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, status1);
		if ((status2 ^ status1) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, UART_LCR_NATSEMI);
			unsigned int quot = serial_dl_read(up);
			// The clock becomes eight times faster, so the divisor grows eightfold to keep the
			// current speed: 12 at 1843200 Hz becomes 96 at 14745600 Hz, both 9600 baud. A console
			// in use thus stays readable.
			quot <<= 3;
			unsigned int excr2 = serial_in(up, UART_EXCR2);
			serial_out(up, UART_EXCR2, (excr2 & ~0xB0U) | 0x10);
			serial_dl_write(up, quot);
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UCAP_NATSEMI;
			return;
		}
	}

	// TI16750: the 64-byte FIFO can be switched on only behind the divisor latch.
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	// The top three bits of IIR report the FIFO state. A 16750 gives 6 when the 64-byte bit is
	// written normally and 7 when it is written with DLAB set; both answers are required.
	status1 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status2 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (status1 == 6 && status2 == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UCAP_AFE | UCAP_SLEEP;
		return;
	}

	// XScale: a unit-enable bit in IER that sticks.
	unsigned int iersave = serial_in(up, UART_IER);
	// The bit must be seen both clear and set, so one that is stuck either way fails. On a match
	// it stays set; otherwise IER gets its old value back.
	serial_out(up, UART_IER, iersave & ~UART_IER_UUE);
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, iersave | UART_IER_UUE);
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UCAP_UUE;
			return;
		}
	}
	serial_out(up, UART_IER, iersave);
}

}  // namespace

extern "C" {
int serial8250_request_std_resource(uart_8250_port *up)
{
	// Eight registers spaced by the shift: regshift 2 gives 32 bytes. PORTIO_AU replaces this with
	// its own fixed size.
	unsigned int size = 8U << up->port.regshift;
	switch (up->port.iotype) {
	case PORTIO_AU:
		size = 0x100000;
		[[fallthrough]];
	case PORTIO_TSI:
	case PORTIO_MEM32:
	case PORTIO_MEM:
	case PORTIO_DWAPB:
		// Without a physical address there is nothing to claim, and that counts as success.
		if (!up->port.mapbase)
			return 0;
		if (!__request_region(&iomem_resource, up->port.mapbase, size, "serial", 0))
			return -EBUSY;
		if (up->port.flags & PORTF_IOREMAP) {
			up->port.membase = (unsigned char *)ioremap_nocache(up->port.mapbase, size);
			// A failed mapping gives the region back, so an error return leaves nothing claimed.
			if (!up->port.membase) {
				__release_region(&iomem_resource, up->port.mapbase, size);
				return -ENOMEM;
			}
		}
		return 0;
	case PORTIO_HUB6:
	case PORTIO_PORT:
		if (!__request_region(&ioport_resource, up->port.iobase, size, "serial", 0))
			return -EBUSY;
		return 0;
	default:
		return 0;
	}
}

// Undoes serial8250_request_std_resource and computes the size the same way. The I/O type, shift
// and address must therefore be unchanged since the claim; uart_set_info releases the port before
// it alters them.
void serial8250_release_std_resource(uart_8250_port *up)
{
	unsigned int size = 8U << up->port.regshift;
	switch (up->port.iotype) {
	case PORTIO_AU:
		size = 0x100000;
		[[fallthrough]];
	case PORTIO_TSI:
	case PORTIO_MEM32:
	case PORTIO_MEM:
	case PORTIO_DWAPB:
		if (!up->port.mapbase)
			break;
		// The mapping goes first, and membase is cleared so that no stale pointer to it remains.
		if (up->port.flags & PORTF_IOREMAP) {
			iounmap(up->port.membase);
			up->port.membase = nullptr;
		}
		__release_region(&iomem_resource, up->port.mapbase, size);
		break;
	case PORTIO_HUB6:
	case PORTIO_PORT:
		__release_region(&ioport_resource, up->port.iobase, size);
		break;
	default:
		break;
	}
}

// RSA registers lie just below the UART: a port at 0x3f8 with shift 0 claims 0x3f0 to 0x3f7. Ports
// in memory are refused.
int serial8250_request_rsa_resource(uart_8250_port *up)
{
	unsigned long size = 8UL << up->port.regshift;
	if (up->port.iotype != PORTIO_HUB6 && up->port.iotype != PORTIO_PORT)
		return -EINVAL;
	unsigned long start = up->port.iobase - size;
	// A base below the size would make the unsigned start wrap round, so it is rejected before
	// start is used.
	if (up->port.iobase < size)
		return -EINVAL;
	if (!__request_region(&ioport_resource, start, size, "serial-rsa", 0))
		return -EBUSY;
	return 0;
}

void serial8250_release_rsa_resource(uart_8250_port *up)
{
	unsigned long size = 8UL << up->port.regshift;
	if (up->port.iotype == PORTIO_HUB6 || up->port.iotype == PORTIO_PORT)
		__release_region(&ioport_resource, up->port.iobase - size, size);
}

// Finds what chip answers at the port's address, if any.
void autoconfig(uart_8250_port *up, bool probe_rsa_ok)
{
	// A port without an address is left alone, its type unchanged.
	if (!up->port.iobase && !up->port.mapbase && !up->port.membase)
		return;

	unsigned long flags;
	spin_lock_irqsave(&up->port.lock, flags);
	up->capabilities = 0;
	up->bugs = 0;

	if (!(up->port.flags & PORTF_BUGGY_UART)) {
		// The writes to port 0x80 keep a floating bus from echoing our value back.
		unsigned int scratch = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		outb(0xff, 0x80);
		// Only the low four bits are compared, because the upper ones differ between chips.
		unsigned int scratch2 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, 0x0F);
		outb(0, 0x80);
		unsigned int scratch3 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, scratch);
		// IER must hold 0 and then 0x0F, or no UART is there. The type is left as the caller set
		// it; uart_configure_port sets it to 0 beforehand.
		if (scratch2 != 0 || scratch3 != 0x0F) {
			spin_unlock_irqrestore(&up->port.lock, flags);
			return;
		}
	}

	unsigned int save_mcr = serial_in(up, UART_MCR);
	unsigned int save_lcr = serial_in(up, UART_LCR);

	if (!(up->port.flags & PORTF_SKIP_TEST)) {
		// In loopback RTS shows as CTS and OUT2 as DCD, so writing 0x0A must give 0x90 in the top
		// half of MSR.
		serial_out(up, UART_MCR, UART_MCR_LOOP | 0x0A);
		unsigned int status1 = serial_in(up, UART_MSR) & 0xF0;
		serial_out(up, UART_MCR, save_mcr);
		if (status1 != 0x90) {
			spin_unlock_irqrestore(&up->port.lock, flags);
			return;
		}
	}

	// EFR is cleared first, so enhanced features left on earlier cannot disturb the tests that
	// follow.
	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	// The top two IIR bits sort the chips after a FIFO enable: 0 has no FIFO, 2 is the 16550 and 3
	// a 16550A or one of its descendants.
	unsigned int scratch = serial_in(up, UART_IIR) >> 6;
	switch (scratch) {
	case 0:
		autoconfig_8250(up);
		break;
	case 1:
		up->port.type = PORT_UNKNOWN;
		break;
	case 2:
		up->port.type = PORT_16550;
		break;
	case 3:
		autoconfig_16550a(up);
		break;
	}

	if (up->port.type == PORT_16550A && probe_rsa_ok && rsa_probed(up)) {
		if (__enable_rsa(up))
			up->port.type = PORT_RSA;
	}

	// The chip tests end with various LCR values. It must be restored before IER and the data
	// register are used below, since with DLAB set those offsets reach the divisor.
	serial_out(up, UART_LCR, save_lcr);

	if (up->capabilities != uart_config[up->port.type].flags)
		printk(KERN_WARNING "ttyS%d: detected caps %08x should be %08x\n",
		       serial_index(&up->port), up->capabilities, uart_config[up->port.type].flags);

	up->port.fifosize = uart_config[up->port.type].fifo_size;
	// The table decides the final capabilities; the detected ones serve for the warning above.
	// This must precede serial8250_clear_fifos, which reads them.
	up->capabilities = (unsigned short)uart_config[up->port.type].flags;
	up->tx_loadsz = uart_config[up->port.type].tx_loadsz;

	if (up->port.type != PORT_UNKNOWN) {
		if (up->port.type == PORT_RSA)
			serial_out(up, UART_RSA_FRR, 0);
		serial_out(up, UART_MCR, save_mcr);
		serial8250_clear_fifos(up);
		(void)serial_in(up, UART_RX);
		// Interrupts stay off after probing, but an XScale part needs its unit-enable bit kept or
		// it would stop working.
		serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
	}
	spin_unlock_irqrestore(&up->port.lock, flags);
}

// Which interrupt line the port raises: the chip is made to interrupt while the interrupt core
// watches the unused lines. None, or more than one line answering, leaves the port polled.
void autoconfig_irq(uart_8250_port *up)
{
	const bool fourport = up->port.flags & PORTF_FOURPORT;
	// One control port serves a block of 32 addresses: 0x1a0 and 0x1a8 both give 0x1bf.
	const int icp = (int)((up->port.iobase & 0xfe0) | 0x1f);
	unsigned char save_icp = 0;
	if (fourport) {
		save_icp = inb(icp);
		outb(0x80, icp);
		(void)inb(icp);
	}
	// Whatever is pending from before is not this port's.
	probe_irq_off(probe_irq_on());

	unsigned int save_mcr = serial_in(up, UART_MCR);
	unsigned int save_ier = serial_in(up, UART_IER);
	serial_out(up, UART_MCR, UART_MCR_OUT1 | UART_MCR_OUT2);
	unsigned long irqs = probe_irq_on();
	serial_out(up, UART_MCR, 0);
	udelay(10);
	serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | (fourport ? 0 : UART_MCR_OUT2));
	// All four interrupt sources are enabled, and the reads that follow clear old conditions, so
	// that the character sent next raises a fresh interrupt.
	serial_out(up, UART_IER, 0x0f);
	(void)serial_in(up, UART_LSR);
	(void)serial_in(up, UART_RX);
	(void)serial_in(up, UART_IIR);
	(void)serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xff);
	udelay(20);
	int irq = probe_irq_off(irqs);

	serial_out(up, UART_MCR, save_mcr);
	serial_out(up, UART_IER, save_ier);
	if (fourport)
		outb(save_icp, icp);
	// A negative result from the interrupt core means several lines answered; like zero, it is
	// stored as 0.
	up->port.irq = irq > 0 ? (unsigned int)irq : 0;
}
}  // extern "C"
