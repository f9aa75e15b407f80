// PCI serial and modem cards: each card's layout from the board table (or guessed from its
// class and BARs), its ports placed through the matching quirk and handed to the 8250 driver.
#include <asm/io.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "8250_pci.h"

extern "C" {

// Binds PCI serial and modem cards to the 8250 driver. Probe picks a layout from pci_boards, or
// has serial_pci_guess_board work one out, then pciserial_init_ports runs the card's quirk and
// registers its ports one at a time. What must later be undone sits in a serial_private: the
// registered lines, the BAR mappings and the quirk. Probe stores it as driver data, where suspend,
// resume and remove find it. Ports are stopped before the card is powered down or disabled, and
// come back only after it has power, configuration space and decoding again.
void moan_device(const char *str, pci_dev *dev)
{
	printk(KERN_WARNING "%s: %s\n"
			    "Please send the output of lspci -vv, this\n"
			    "message (0x%04x,0x%04x,0x%04x,0x%04x), the\n"
			    "manufacturer and name of serial board or\n"
			    "modem board to the maintainers of this kernel.\n",
		pci_name(dev), str, dev->vendor, dev->device, dev->subsystem_vendor, dev->subsystem_device);
}

// Fills in only the placement fields of port, so the caller can reuse one uart_port for port after
// port. A memory BAR gives membase plus a register shift; any other BAR is treated as I/O space,
// where the shift is forced to 0. The two cases also clear each other's address fields, so nothing
// stays behind from the port before.
int setup_port(serial_private *priv, uart_port *port, int bar, int offset, int regshift)
{
	pci_dev *dev = priv->dev;
	// With BOARD_BAR_PER_PORT the BAR number grows with the port index and can run past the last
	// standard BAR. The check also bounds the index into remapped_bar.
	if (bar < 0 || bar > PCI_STD_RESOURCE_END)
		return -EINVAL;
	if (pci_resource_flags(dev, bar) & RES_TYPE_MEM) {
		resource_size_t base = pci_resource_start(dev, bar);
		unsigned long len = (unsigned long)pci_resource_len(dev, bar);
		// The first port in a BAR maps all of it and later ports reuse that mapping, adding only
		// their own offset. A null entry means not mapped yet, which relies on serial_private
		// being zeroed when allocated. pciserial_remove_ports undoes the mapping.
		if (!priv->remapped_bar[bar])
			priv->remapped_bar[bar] = ioremap_nocache(base, len);
		if (!priv->remapped_bar[bar])
			return -ENOMEM;
		port->iotype = PORTIO_MEM;
		port->iobase = 0;
		port->mapbase = base + (resource_size_t)offset;
		port->membase = static_cast<unsigned char *>(priv->remapped_bar[bar]) + offset;
		port->regshift = (unsigned char)regshift;
	} else {
		port->iotype = PORTIO_PORT;
		port->iobase = (unsigned long)pci_resource_start(dev, bar) + (unsigned long)offset;
		port->mapbase = 0;
		port->membase = nullptr;
		port->regshift = 0;
	}
	return 0;
}

// Turns a port index into a BAR and an offset. With flags 2 | BOARD_BAR_PER_PORT, port 1 lies in
// BAR 3 at first_offset. With flags 2 and uart_offset 8, port 3 lies in BAR 2 at first_offset +
// 24. A nonzero result makes pciserial_init_ports stop adding ports.
int pci_default_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = board->flags & BOARD_BASE_BAR_MASK, offset = board->first_offset;
	if (board->flags & BOARD_BAR_PER_PORT)
		bar += (unsigned int)idx;
	else
		offset += (unsigned int)idx * board->uart_offset;
	// Here num_ports is only an upper limit and the size of the BAR decides. A port takes 8 <<
	// reg_shift bytes, so a 32-byte BAR with shift 0 and no first offset gives 32 >> 3 = 4 ports,
	// and index 4 returns 1. That ends the loop in pciserial_init_ports without failing the probe.
	if (board->flags & BOARD_CAP_BY_REGION) {
		unsigned long maxnr = ((unsigned long)pci_resource_len(priv->dev, bar) - board->first_offset) >>
			(board->reg_shift + 3);
		if ((unsigned long)idx >= maxnr)
			return 1;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

// Software modems that claim a serial or modem class but have no UART.
static const pci_device_id softmodem_blacklist[] = {
	{0x10b9, 0x5457, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

static bool is_io(pci_dev *dev, int bar) { return pci_resource_flags(dev, bar) & RES_TYPE_IO; }

// Works out a layout from the BARs alone. On success it writes only flags and num_ports, so the
// caller must first fill board with usable values for the rest; pciserial_init_one copies the
// pbn_default row for that.
int serial_pci_guess_board(pci_dev *dev, pciserial_board *board)
{
	// The class word is base class, subclass and programming interface: 0x070002 splits into class
	// 0x0700 (serial) and interface 2. Class 0x0703 is a modem. Interfaces above 6 are refused.
	unsigned int cls = dev->class_ >> 8;
	if ((cls != 0x0700 && cls != 0x0703) || (dev->class_ & 0xff) > 6)
		return -ENODEV;
	// A zero vendor ends the list. Only vendor and device are compared, not the subsystem
	// identifiers.
	for (const pci_device_id *id = softmodem_blacklist; id->vendor; id++)
		if (id->vendor == dev->vendor && id->device == dev->device)
			return -ENODEV;
	int num_iomem = 0, num_port = 0, first_port = -1;
	for (int i = 0; i <= PCI_STD_RESOURCE_END; i++) {
		if (is_io(dev, i)) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
		if (pci_resource_flags(dev, i) & RES_TYPE_MEM)
			num_iomem++;
	}
	// A single I/O BAR is taken as 8-byte register blocks laid end to end, so 32 bytes make 4
	// ports. One memory BAR beside it is tolerated.
	if (num_iomem <= 1 && num_port == 1) {
		board->flags = (u32)first_port;
		board->num_ports = (u32)(pci_resource_len(dev, first_port) / 8);
		return 0;
	}
	// Several single-port BARs one after the other: a BAR per port.
	first_port = -1;
	// The first pass counted I/O BARs of whatever size, so the count starts again for the stricter
	// search below.
	num_port = 0;
	for (int i = 0; i <= PCI_STD_RESOURCE_END; i++) {
		// Counts only 8-byte I/O BARs that directly follow the run already found. BARs 1, 2 and 3
		// give first_port 1 and num_port 3. BARs 0 and 2 stop at one port, because 0 + 1 is not 2,
		// and the card is then refused.
		if (is_io(dev, i) && pci_resource_len(dev, i) == 8 && (first_port == -1 || first_port + num_port == i)) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
	}
	if (num_port > 1) {
		// The first BAR number goes in the low bits of flags and shares the word with the flag:
		// first BAR 1 gives 1 | 0x08 = 9, which pci_default_setup masks back to 1.
		board->flags = (u32)first_port | BOARD_BAR_PER_PORT;
		board->num_ports = (u32)num_port;
		return 0;
	}
	return -ENODEV;
}

// Compares everything in the two layouts but flags, so the BAR number and the BAR-per-port choice
// play no part in the result.
static bool serial_pci_matches(const pciserial_board *a, const pciserial_board *b)
{
	return a->num_ports == b->num_ports && a->base_baud == b->base_baud && a->uart_offset == b->uart_offset &&
		a->reg_shift == b->reg_shift && a->first_offset == b->first_offset;
}

// Returns a serial_private that the caller owns and gives back through pciserial_remove_ports, or
// an ERR_PTR, never null, so test it with IS_ERR. A port that cannot be placed or registered ends
// the loop but is no error here: the ports before it stay in use, even if there are none. The
// board is read only during this call and serial_private has no field for it, so it may live on
// the caller's stack.
serial_private *pciserial_init_ports(pci_dev *dev, const pciserial_board *board)
{
	const pci_serial_quirk *quirk = find_quirk(dev);
	unsigned int nr_ports = board->num_ports;
	if (quirk->init) {
		// A negative result refuses the card, 0 keeps the board's port count, and a positive
		// result replaces that count. This must come before the allocation, whose size depends on
		// it.
		int rc = quirk->init(dev);
		if (rc < 0)
			return static_cast<serial_private *>(ERR_PTR(rc));
		if (rc)
			nr_ports = (unsigned int)rc;
	}
	// The trailing line array gets one int for each possible port. Zeroed memory matters:
	// setup_port takes a null remapped_bar entry as not yet mapped.
	auto *priv = static_cast<serial_private *>(kzalloc(sizeof(serial_private) + sizeof(int) * nr_ports, GFP_KERNEL));
	if (!priv) {
		// The quirk's init has already run, so its exit has to balance it before the error is
		// returned.
		if (quirk->exit)
			quirk->exit(dev);
		return static_cast<serial_private *>(ERR_PTR(-ENOMEM));
	}
	priv->dev = dev;
	priv->quirk = quirk;

	// One template serves all the ports: flags, clock and interrupt are common to the card, while
	// the quirk's setup places each port in turn.
	uart_port port{};
	port.flags = PORTF_SKIP_TEST | PORTF_BOOT_AUTOCONF | PORTF_SHARE_IRQ;
	// A UART divides its input clock by 16, so a base_baud of 115200 stands for a clock of 1843200
	// Hz.
	port.uartclk = board->base_baud * 16;
	port.irq = (board->flags & BOARD_NO_IRQ) ? 0 : dev->irq;
	port.dev = &dev->dev;
	unsigned int i;
	for (i = 0; i < nr_ports; i++) {
		if (quirk->setup(priv, board, &port, (int)i))
			break;
		priv->line[i] = serial8250_register_port(&port);
		if (priv->line[i] < 0) {
			printk(KERN_WARNING "Couldn't register serial port %s: %d\n", pci_name(dev), priv->line[i]);
			break;
		}
	}
	priv->nr = i;
	return priv;
}

// Undoes pciserial_init_ports in reverse. The lines are unregistered before their BARs are
// unmapped, since a live port still reaches its registers through the mapping. The quirk's exit
// still needs priv->dev, so priv is freed last and must not be used afterwards.
void pciserial_remove_ports(serial_private *priv)
{
	for (unsigned int i = 0; i < priv->nr; i++)
		serial8250_unregister_port(priv->line[i]);
	for (int i = 0; i <= PCI_STD_RESOURCE_END; i++) {
		if (priv->remapped_bar[i])
			iounmap(priv->remapped_bar[i]);
		priv->remapped_bar[i] = nullptr;
	}
	const pci_serial_quirk *quirk = find_quirk(priv->dev);
	if (quirk->exit)
		quirk->exit(priv->dev);
	kfree(priv);
}

void pciserial_suspend_ports(serial_private *priv)
{
	for (unsigned int i = 0; i < priv->nr; i++)
		if (priv->line[i] >= 0)
			serial8250_suspend_port(priv->line[i]);
}

// Call this only once the card has power and its configuration space back, as pciserial_resume_one
// arranges. The quirk runs before the first line is resumed.
void pciserial_resume_ports(serial_private *priv)
{
	// The card may have lost what its quirk set up.
	if (priv->quirk->init)
		priv->quirk->init(priv->dev);
	for (unsigned int i = 0; i < priv->nr; i++)
		if (priv->line[i] >= 0)
			serial8250_resume_port(priv->line[i]);
}

static int pciserial_init_one(pci_dev *dev, const pci_device_id *ent)
{
	// Bounds the index into pci_boards, which has no entry at pbn_count or above.
	if (ent->driver_data >= pbn_count) {
		printk(KERN_ERR "pci_init_one: invalid driver_data: %ld\n", (long)ent->driver_data);
		return -EINVAL;
	}
	const pciserial_board *board = &pci_boards[ent->driver_data];
	int rc = pci_enable_device(dev);
	if (rc)
		return rc;
	pciserial_board tmp;
	if (ent->driver_data == pbn_default) {
		// Works on a copy because the table is const. The copy also supplies what the guess leaves
		// alone: 115200 baud, 8 bytes between ports, no register shift and no first offset.
		tmp = *board;
		board = &tmp;
		rc = serial_pci_guess_board(dev, &tmp);
		if (rc)
			goto disable;
	} else {
		// A table row that says no more than the guess would is redundant.
		tmp = pci_boards[pbn_default];
		// This only prints a message. board still points at the table row, and that row is what
		// sets the ports up.
		if (serial_pci_guess_board(dev, &tmp) == 0 && serial_pci_matches(board, &tmp))
			moan_device("Redundant entry in serial pci_table.", dev);
	}
	{
		serial_private *priv = pciserial_init_ports(dev, board);
		if (!IS_ERR(priv)) {
			dev_set_drvdata(&dev->dev, priv);
			return 0;
		}
		rc = (int)PTR_ERR(priv);
	}
// Reached when the guess or pciserial_init_ports fails. Both come after pci_enable_device, which
// is undone here, and rc keeps the first error.
disable:
	pci_disable_device(dev);
	return rc;
}

// The card is disabled last, because unregistering the ports and the quirk's exit may still need
// to reach it.
static void pciserial_remove_one(pci_dev *dev)
{
	auto *priv = static_cast<serial_private *>(dev_get_drvdata(&dev->dev));
	dev_set_drvdata(&dev->dev, nullptr);
	pciserial_remove_ports(priv);
	pci_disable_device(dev);
}

// The order matters: the ports are quiesced while the card still answers, then configuration space
// is saved, and only then is power lowered.
static int pciserial_suspend_one(pci_dev *dev, pm_message_t state)
{
	auto *priv = static_cast<serial_private *>(dev_get_drvdata(&dev->dev));
	if (priv)
		pciserial_suspend_ports(priv);
	pci_save_state(dev);
	pci_set_power_state(dev, pci_choose_state(dev, state));
	return 0;
}

// Mirrors the suspend path: full power first, then the saved configuration space, then decoding,
// and the ports last. A failed enable is only reported, and the ports are resumed all the same.
static int pciserial_resume_one(pci_dev *dev)
{
	auto *priv = static_cast<serial_private *>(dev_get_drvdata(&dev->dev));
	pci_set_power_state(dev, PCI_D0);
	pci_restore_state(dev);
	if (priv) {
		if (pci_enable_device(dev))
			printk(KERN_ERR "pciserial: Unable to re-enable ports, trying to continue.\n");
		pciserial_resume_ports(priv);
	}
	return 0;
}

static pci_driver serial_pci_driver = {
	.node = {},
	.name = "serial",
	.id_table = serial_pci_tbl,
	.probe = pciserial_init_one,
	.remove = pciserial_remove_one,
	.suspend = pciserial_suspend_one,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = pciserial_resume_one,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

// Registering the driver lets the PCI core call pciserial_init_one for the cards that match
// serial_pci_tbl.
static int serial8250_pci_init(void) { return __pci_register_driver(&serial_pci_driver, nullptr, "8250_pci"); }
device_initcall(serial8250_pci_init);

}  // extern "C"
