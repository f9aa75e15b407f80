// Self-check of the 8250 driver's interrupt paths, run once every initcall has run
// ("selftest=serial"): the console's line is started as an open would start it, a line of text
// goes out through the transmit ring and the transmit interrupt, then bytes sent in loopback
// come back through the receive interrupt, and the line is shut down again; the console keeps
// printing before, during and after. When COM3 exists it joins COM1's interrupt chain: one
// handler serves both, and only the last shutdown frees the interrupt.
#include <quorv/delay.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/irqdesc.h>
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

// Sends a pattern in loopback, where the chip hands each byte it sends to its own receiver.
void loopback(uart_port *port, const char *name)
{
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
		printk("selftest: serial: %s: receive: ok\n", name);
	else
		printk("selftest: serial: %s: receive: FAILED (%d of %d bytes received, %u overruns)\n", name,
		       got, (int)sizeof(pattern), port->icount.overrun);
}

// Starts a line as its first open does: the ring, the chip, the line settings.
bool start(uart_port *port, const char *name)
{
	circ_buf *xmit = &port->state->xmit;
	if (!xmit->buf) {
		xmit->buf = (char *)get_zeroed_page(GFP_KERNEL);
		if (!xmit->buf) {
			printk("selftest: serial: %s: FAILED (no page for the ring)\n", name);
			return false;
		}
	}
	xmit->head = xmit->tail = 0;
	int err = port->ops->startup(port);
	if (err) {
		printk("selftest: serial: %s: FAILED (start-up gave %d)\n", name, err);
		return false;
	}
	ktermios termios = {};
	termios.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
	port->ops->set_termios(port, &termios, nullptr);
	printk("selftest: serial: %s started on irq %u\n", name, port->irq);
	return true;
}

void stop(uart_port *port)
{
	port->ops->shutdown(port);
	free_page((unsigned long)port->state->xmit.buf);
	port->state->xmit.buf = nullptr;
}

void serial_selftest()
{
	uart_port *port = &serial8250_ports[0].port;
	if (!port->state || port->type == 0) {
		printk("selftest: serial: FAILED (ttyS0 was not registered)\n");
		return;
	}
	if (!start(port, "ttyS0"))
		return;
	circ_buf *xmit = &port->state->xmit;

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

	loopback(port, "ttyS0");

	// A third port shares the interrupt with the first: one chain, one handler.
	uart_port *third = &serial8250_ports[2].port;
	bool shared = third->state && third->type != 0 && third->irq == port->irq;
	if (shared) {
		if (!start(third, "ttyS2"))
			shared = false;
	}
	if (shared) {
		loopback(third, "ttyS2");
		irq_desc *desc = irq_to_desc(port->irq);
		int handlers = 0;
		for (irqaction *a = desc ? desc->action : nullptr; a; a = a->next)
			handlers++;
		printk("selftest: serial: irq %u has %d handler%s for two lines\n", port->irq, handlers,
		       handlers == 1 ? "" : "s");
	}

	stop(port);
	if (shared) {
		irq_desc *desc = irq_to_desc(port->irq);
		printk("selftest: serial: after the first line's shutdown irq %u is %s\n", port->irq,
		       desc && desc->action ? "still requested" : "FREED TOO EARLY");
		stop(third);
		printk("selftest: serial: after the last line's shutdown irq %u is %s\n", port->irq,
		       desc && desc->action ? "STILL REQUESTED" : "free");
	}
	printk("selftest: serial: the console still prints after shutdown\n");
}

}  // namespace

LATE_BOOT_SELFTEST("serial", serial_selftest);
