// Serial ports found as Plug and Play devices: the identifiers of UARTs and modems, the generic
// modem identifiers accepted only for a modem-like name at a legacy address, and each port
// handed to the 8250 driver (which reuses the line of a legacy port at the same address).
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/pnp.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/string.h>

extern "C" {

// Any device of the generic modem ranges, taken only after the name and address checks.
constexpr unsigned long PNP_GENERIC_MODEM = 0x3000;

// An entry whose second field is 0 is accepted on its identifier alone. The two entries with
// PNP_GENERIC_MODEM cover a whole range of identifiers, so serial_pnp_probe asks
// serial_pnp_guess_board before it believes them. A new wide range needs the same flag.
static const pnp_device_id pnp_dev_table[] = {
	{"AAC000F", 0}, {"ADC0001", 0}, {"ADC0002", 0}, {"AEI0250", 0}, {"AEI1240", 0}, {"AKY1021", 0},
	{"AZT4001", 0}, {"BDP3336", 0}, {"BRI0A49", 0}, {"BRI1400", 0}, {"BRI3400", 0}, {"CPI4050", 0},
	{"CTL3001", 0}, {"CTL3011", 0}, {"DAV0336", 0}, {"DMB1032", 0}, {"DMB2001", 0}, {"ETT0002", 0},
	{"FUJ0202", 0}, {"FUJ0205", 0}, {"FUJ0206", 0}, {"FUJ0209", 0}, {"GVC000F", 0}, {"GVC0303", 0},
	{"HAY0001", 0}, {"HAY000C", 0}, {"HAY000D", 0}, {"HAY5670", 0}, {"HAY5674", 0}, {"HAY5675", 0},
	{"HAYF000", 0}, {"HAYF001", 0}, {"IBM0033", 0}, {"IXDC801", 0}, {"IXDC901", 0}, {"IXDD801", 0},
	{"IXDD901", 0}, {"IXDF401", 0}, {"IXDF801", 0}, {"IXDF901", 0}, {"KOR4522", 0}, {"KORF661", 0},
	{"LAS4040", 0}, {"LAS4540", 0}, {"LAS5440", 0}, {"MNP0281", 0}, {"MNP0336", 0}, {"MNP0339", 0},
	{"MNP0342", 0}, {"MNP0500", 0}, {"MNP0501", 0}, {"MNP0502", 0}, {"MOT1105", 0}, {"MOT1111", 0},
	{"MOT1114", 0}, {"MOT1115", 0}, {"MOT1190", 0}, {"MOT1501", 0}, {"MOT1502", 0}, {"MOT1505", 0},
	{"MOT1509", 0}, {"MOT150A", 0}, {"MOT150F", 0}, {"MOT1510", 0}, {"MOT1550", 0}, {"MOT1560", 0},
	{"MOT1580", 0}, {"MOT15B0", 0}, {"MOT15F0", 0}, {"MVX00A1", 0}, {"MVX00F2", 0}, {"nEC8241", 0},
	{"PMC2430", 0}, {"PNP0500", 0}, {"PNP0501", 0}, {"PNPC000", 0}, {"PNPC001", 0}, {"PNPC031", 0},
	{"PNPC032", 0}, {"PNPC100", 0}, {"PNPC101", 0}, {"PNPC102", 0}, {"PNPC103", 0}, {"PNPC104", 0},
	{"PNPC105", 0}, {"PNPC106", 0}, {"PNPC107", 0}, {"PNPC108", 0}, {"PNPC109", 0}, {"PNPC10A", 0},
	{"PNPC10B", 0}, {"PNPC10C", 0}, {"PNPC10D", 0}, {"PNPC10E", 0}, {"PNPC10F", 0}, {"PNP2000", 0},
	{"ROK0030", 0}, {"ROK0100", 0}, {"ROK4120", 0}, {"ROK4920", 0}, {"RSS00A0", 0}, {"RSS0262", 0},
	{"RSS0250", 0}, {"SUP1310", 0}, {"SUP1381", 0}, {"SUP1421", 0}, {"SUP1590", 0}, {"SUP1620", 0},
	{"SUP1760", 0}, {"SUP2171", 0}, {"TEX0011", 0}, {"UAC000F", 0}, {"USR0000", 0}, {"USR0002", 0},
	{"USR0004", 0}, {"USR0006", 0}, {"USR0007", 0}, {"USR0009", 0}, {"USR2002", 0}, {"USR2070", 0},
	{"USR2080", 0}, {"USR3031", 0}, {"USR3050", 0}, {"USR3070", 0}, {"USR3080", 0}, {"USR3090", 0},
	{"USR9100", 0}, {"USR9160", 0}, {"USR9170", 0}, {"USR9180", 0}, {"USR9190", 0}, {"WACFXXX", 0},
	{"FPI2002", 0}, {"FUJ02B2", 0}, {"FUJ02B3", 0}, {"FUJ02B4", 0}, {"FUJ02B6", 0}, {"FUJ02B7", 0},
	{"FUJ02B8", 0}, {"FUJ02B9", 0}, {"FUJ02BC", 0}, {"FUJ02E5", 0}, {"FUJ02E6", 0}, {"FUJ02E7", 0},
	{"FUJ02E9", 0}, {"LTS0001", 0}, {"WCI0003", 0}, {"PNPCXXX", PNP_GENERIC_MODEM},
	{"PNPDXXX", PNP_GENERIC_MODEM},
	{"", 0},
};

// strstr tells upper from lower case, so each spelling that should match has its own entry.
static const char *const modem_names[] = {"MODEM", "Modem", "modem", "FAX", "Fax", "fax", "56K", "56k", "K56",
	"33.6", "28.8", "14.4", "33,600", "28,800", "14,400", "33.600", "28.800", "14.400", "33600", "28800", "14400",
	"V.90", "V.34", "V.32"};

// A mark counts anywhere in the name: "Acme 33.6 Internal" matches on "33.6".
static bool names_a_modem(const char *name)
{
	for (const char *mark : modem_names)
		if (strstr(name, mark))
			return true;
	return false;
}

// Returns 0 for a modem-like name, otherwise -ENODEV. The device's own name is tried first, then
// the name of the card it sits on.
static int check_name(pnp_dev *dev)
{
	if (names_a_modem(dev->name))
		return 0;
	// A device without a card has no second name to try.
	if (!dev->card)
		return -ENODEV;
	return names_a_modem(dev->card->name) ? 0 : -ENODEV;
}

// Asks whether the device could be configured at one of the four legacy bases, not where it is
// now. One possible base is enough; 0x3f8 stands for the eight ports 0x3f8 to 0x3ff.
static int check_resources(pnp_dev *dev)
{
	static const resource_size_t base[] = {0x2f8, 0x3f8, 0x2e8, 0x3e8};
	for (resource_size_t b : base)
		if (pnp_possible_config(dev, RES_TYPE_IO, b, 8))
			return 0;
	return -ENODEV;
}

// Both checks must pass. Nonzero means "not a modem", which is how the probe reads it.
static int serial_pnp_guess_board(pnp_dev *dev)
{
	if (check_name(dev))
		return -ENODEV;
	return check_resources(dev);
}

static int serial_pnp_probe(pnp_dev *dev, const pnp_device_id *dev_id)
{
	if ((dev_id->driver_data & PNP_GENERIC_MODEM) && serial_pnp_guess_board(dev))
		return -ENODEV;
	// Fields not filled in below stay zero; in particular irq stays 0 when the interrupt resource
	// is absent or disabled.
	uart_port port{};
	resource *irq = pnp_get_resource(dev, RES_TYPE_IRQ, 0);
	if (irq && !(irq->flags & RES_DISABLED))
		port.irq = (unsigned int)irq->start;
	resource *io = pnp_get_resource(dev, RES_TYPE_IO, 0);
	resource *mem = pnp_get_resource(dev, RES_TYPE_MEM, 0);
	// I/O ports win when both kinds of resource are present; memory is used when the I/O resource
	// is missing or disabled.
	if (io && !(io->flags & RES_DISABLED)) {
		port.iobase = (unsigned long)io->start;
		port.iotype = PORTIO_PORT;
	} else if (mem && !(mem->flags & RES_DISABLED)) {
		// Only the physical address is known here. PORTF_IOREMAP makes
		// serial8250_request_std_resource map it into membase.
		port.mapbase = mem->start;
		port.iotype = PORTIO_MEM;
		port.flags = PORTF_IOREMAP;
	} else {
		return -ENODEV;
	}
	// PORTF_SKIP_TEST lets autoconfig pass over its loopback test, and PORTF_BOOT_AUTOCONF makes
	// uart_configure_port ask the driver for the chip type. The flags are or-ed in because the
	// memory case has already set one.
	port.flags |= PORTF_SKIP_TEST | PORTF_BOOT_AUTOCONF;
	if (irq && (irq->flags & PNP_IRQ_SHAREABLE))
		port.flags |= PORTF_SHARE_IRQ;
	// The 16x clock of a standard PC port: 1843200 / 16 = 115200 baud at divisor 1.
	port.uartclk = 1843200;
	port.dev = &dev->dev;
	int line = serial8250_register_port(&port);
	if (line < 0)
		return -ENODEV;
	dev_set_drvdata(&dev->dev, (void *)(long)(line + 1));
	return 0;
}

// Gives the stored value, still one above the real line; callers test it for 0 and then subtract
// 1.
static long line_of(pnp_dev *dev) { return (long)dev_get_drvdata(&dev->dev); }

static void serial_pnp_remove(pnp_dev *dev)
{
	long line = line_of(dev);
	if (line)
		serial8250_unregister_port((int)line - 1);
}

static int serial_pnp_suspend(pnp_dev *dev, pm_message_t)
{
	long line = line_of(dev);
	if (!line)
		return -ENODEV;
	serial8250_suspend_port((int)line - 1);
	return 0;
}

// Uses the same stored line as suspend, so the pair acts on one port; 0 gives -ENODEV.
static int serial_pnp_resume(pnp_dev *dev)
{
	long line = line_of(dev);
	if (!line)
		return -ENODEV;
	serial8250_resume_port((int)line - 1);
	return 0;
}

static pnp_driver serial_pnp_driver = {
	.name = "serial",
	.id_table = pnp_dev_table,
	.flags = 0,
	.probe = serial_pnp_probe,
	.remove = serial_pnp_remove,
	.shutdown = nullptr,
	.suspend = serial_pnp_suspend,
	.resume = serial_pnp_resume,
	.driver = {},
};

static int serial8250_pnp_init(void) { return pnp_register_driver(&serial_pnp_driver); }
device_initcall(serial8250_pnp_init);

}  // extern "C"
