// The short delay after a slow port access: a write to port 0x80 by default, to port 0xed on
// laptops where 0x80 hangs the machine, a 2 µs wait, or nothing ("io_delay=").
#include <asm/io.h>
#include <asm/paravirt_types.h>
#include <asm/setup.h>
#include <asm/delay.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

enum { CONFIG_IO_DELAY_TYPE_0X80, CONFIG_IO_DELAY_TYPE_0XED, CONFIG_IO_DELAY_TYPE_UDELAY, CONFIG_IO_DELAY_TYPE_NONE };

int io_delay_override;

int dmi_io_delay_0xed_port(const dmi_system_id *id)
{
	if (io_delay_type == CONFIG_IO_DELAY_TYPE_0X80) {
		printk(KERN_NOTICE "%s: using 0xed I/O delay port\n", id->ident);
		io_delay_type = CONFIG_IO_DELAY_TYPE_0XED;
	}
	return 0;
}

#define QUANTA_ROW(name, board) \
	{dmi_io_delay_0xed_port, name, {DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, board)}, nullptr}

const dmi_system_id io_delay_0xed_port_dmi_table[] = {
	QUANTA_ROW("Compaq Presario V6000", "30B7"),
	QUANTA_ROW("HP Pavilion dv9000z", "30B9"),
	QUANTA_ROW("HP Pavilion dv6000", "30B8"),
	QUANTA_ROW("HP Pavilion tx1000", "30BF"),
	QUANTA_ROW("Presario F700", "30D3"),
	{},
};

int io_delay_param(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "0x80"))
		io_delay_type = CONFIG_IO_DELAY_TYPE_0X80;
	else if (!strcmp(s, "0xed"))
		io_delay_type = CONFIG_IO_DELAY_TYPE_0XED;
	else if (!strcmp(s, "udelay"))
		io_delay_type = CONFIG_IO_DELAY_TYPE_UDELAY;
	else if (!strcmp(s, "none"))
		io_delay_type = CONFIG_IO_DELAY_TYPE_NONE;
	else
		return -EINVAL;
	io_delay_override = 1;
	return 0;
}
early_param("io_delay", io_delay_param);

}  // namespace

extern "C" {

int io_delay_type = CONFIG_IO_DELAY_TYPE_0X80;

void __regparm3 native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case CONFIG_IO_DELAY_TYPE_0X80:
		__asm__ __volatile__("outb %al, $0x80");
		break;
	case CONFIG_IO_DELAY_TYPE_0XED:
		__asm__ __volatile__("outb %al, $0xed");
		break;
	case CONFIG_IO_DELAY_TYPE_UDELAY:
		// 2 µs is more than enough for any device.
		udelay(2);
		break;
	case CONFIG_IO_DELAY_TYPE_NONE:
		break;
	}
}

void io_delay_init(void)
{
	if (!io_delay_override)
		dmi_check_system(io_delay_0xed_port_dmi_table);
}

}  // extern "C"
