// Self-check of the 8250 driver's interrupt paths, run once every initcall has run
// ("selftest=serial"): the console's line is started as an open would start it, a line of text
// goes out through the transmit ring and the transmit interrupt, then bytes sent in loopback
// come back through the receive interrupt, and the line is shut down again; the console keeps
// printing before, during and after.
#include <quorv/delay.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/termios.h>

namespace {

// Polls cond every 10 ms for up to two seconds.
template <typename F>
bool wait_for(F cond)
{
	for (int i = 0; i < 200; i++) {
		if (cond())
			return true;
		msleep(10);
	}
	return cond();
}

void queue(uart_port *port, const char *text, int len)
{
	circ_buf *xmit = &port->state->xmit;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	for (int i = 0; i < len; i++) {
		xmit->buf[xmit->head] = text[i];
		xmit->head = (xmit->head + 1) & (UART_XMIT_SIZE - 1);
	}
	port->ops->start_tx(port);
	spin_unlock_irqrestore(&port->lock, flags);
}

void serial_selftest()
{
	uart_port *port = &serial8250_ports[0].port;
	if (!port->state || port->type == 0) {
		printk("selftest: serial: FAILED (ttyS0 was not registered)\n");
		return;
	}
	circ_buf *xmit = &port->state->xmit;
	bool own_page = !xmit->buf;
	if (own_page) {
		xmit->buf = (char *)get_zeroed_page(GFP_KERNEL);
		if (!xmit->buf) {
			printk("selftest: serial: FAILED (no page for the ring)\n");
			return;
		}
	}
	xmit->head = xmit->tail = 0;

	int err = port->ops->startup(port);
	if (err) {
		printk("selftest: serial: FAILED (start-up gave %d)\n", err);
		return;
	}
	// The first open then applies the line settings, which also turn the FIFOs on.
	ktermios termios = {};
	termios.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
	port->ops->set_termios(port, &termios, nullptr);
	printk("selftest: serial: ttyS0 started on irq %u\n", port->irq);

	const char line[] = "selftest: serial: this line went out through the transmit interrupt\r\n";
	int len = (int)strlen(line);
	u32 tx_before = port->icount.tx;
	queue(port, line, len);
	bool drained = wait_for([&] { return uart_circ_empty(xmit); });
	int sent = (int)(port->icount.tx - tx_before);
	if (drained && sent == len)
		printk("selftest: serial: transmit: ok\n");
	else
		printk("selftest: serial: transmit: FAILED (%d of %d bytes sent)\n", sent, len);

	// In loopback the chip hands each byte it sends to its own receiver.
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	port->mctrl |= TIOCM_LOOP;
	port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
	char pattern[64];
	for (unsigned int i = 0; i < sizeof(pattern); i++)
		pattern[i] = (char)('A' + i % 26);
	u32 rx_before = port->icount.rx;
	queue(port, pattern, (int)sizeof(pattern));
	bool received = wait_for([&] { return port->icount.rx - rx_before >= sizeof(pattern); });
	int got = (int)(port->icount.rx - rx_before);
	spin_lock_irqsave(&port->lock, flags);
	port->mctrl &= ~TIOCM_LOOP;
	port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
	if (received && got == (int)sizeof(pattern))
		printk("selftest: serial: receive: ok\n");
	else
		printk("selftest: serial: receive: FAILED (%d of %d bytes received, %u sent, %u overruns)\n", got,
		       (int)sizeof(pattern), port->icount.tx - tx_before - (u32)len, port->icount.overrun);

	port->ops->shutdown(port);
	if (own_page) {
		free_page((unsigned long)xmit->buf);
		xmit->buf = nullptr;
	}
	printk("selftest: serial: the console still prints after shutdown\n");
}

}  // namespace

LATE_BOOT_SELFTEST("serial", serial_selftest);
