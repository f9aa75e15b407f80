// Per-vendor preparation of PCI serial cards: port counts read from the card, registers set
// before the UARTs answer, and where each port lies when the board's plain layout is not it.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/iomap.h>
#include <quorv/ioport.h>
#include <quorv/printk.h>
#include <quorv/serial_8250.h>

#include "8250_pci.h"

extern "C" {

namespace {

bool bar_is_mem(pci_dev *dev, int bar) { return pci_resource_flags(dev, bar) & RES_TYPE_MEM; }

void *map_bar(pci_dev *dev, int bar, unsigned long len)
{
	return ioremap_nocache(pci_resource_start(dev, bar), len ? len : (unsigned long)pci_resource_len(dev, bar));
}

u8 *reg(void *base, unsigned long off) { return static_cast<u8 *>(base) + off; }

int addidata_apci7800_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = board->flags & BOARD_BASE_BAR_MASK, offset = board->first_offset;
	int first = idx < 2 ? 0 : idx < 4 ? 2 : idx < 6 ? 4 : 6;
	bar += (unsigned int)first / 2;
	offset += (unsigned int)(idx - first) * board->uart_offset;
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int afavlab_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = board->flags & BOARD_BASE_BAR_MASK, offset = board->first_offset;
	if (idx < 4) {
		bar += (unsigned int)idx;
	} else {
		bar = 4;
		offset += (unsigned int)(idx - 4) * board->uart_offset;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int pci_hp_diva_init(pci_dev *dev)
{
	switch (dev->subsystem_device) {
	case 0x1049:
	case 0x1223:
	case 0x1226:
	case 0x1282:
		return 3;
	case 0x104a:
		return 2;
	case 0x104b:
		return 4;
	case 0x1227:
	case 0x132a:
		return 1;
	}
	return 0;
}

int pci_hp_diva_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int offset = board->first_offset, bar = board->flags & BOARD_BASE_BAR_MASK;
	switch (priv->dev->subsystem_device) {
	case 0x104b:
		if (idx == 3)
			idx++;
		break;
	case 0x1282:
		if (idx > 0)
			idx++;
		if (idx > 2)
			idx++;
		break;
	}
	if (idx > 2)
		offset = 0x18;
	offset += (unsigned int)idx * board->uart_offset;
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int pci_inteli960ni_init(pci_dev *dev)
{
	if (!(dev->subsystem_device & 0x1000))
		return -ENODEV;
	u32 oldval;
	pci_read_config_dword(dev, 0x44, &oldval);
	if (oldval == 0x00001000) {
		printk(KERN_DEBUG "Local i960 firmware missing");
		return -ENODEV;
	}
	return 0;
}

int skip_tx_en_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	port->flags |= PORTF_NO_TXEN_TEST;
	printk(KERN_DEBUG "serial8250: skipping TxEn test for device [%04x:%04x] subsystem [%04x:%04x]\n",
		priv->dev->vendor, priv->dev->device, priv->dev->subsystem_vendor, priv->dev->subsystem_device);
	return pci_default_setup(priv, board, port, idx);
}

#define ITE_887x_POSIO0 0x60
#define ITE_887x_POSIO_ENABLE 0xe3000000u
#define ITE_887x_INTCBAR 0x78
#define ITE_887x_UARTBAR 0x7c
#define ITE_887x_MISCR 0x9c
#define ITE_887x_IOSIZE 32

int pci_ite887x_init(pci_dev *dev)
{
	static const short inta_addr[] = {0x2a0, 0x2c0, 0x220, 0x240, 0x1e0, 0x200, 0x280};
	resource *iobase = nullptr;
	int base = 0;
	for (short addr : inta_addr) {
		iobase = request_region(addr, ITE_887x_IOSIZE, "ite887x");
		if (!iobase)
			continue;
		pci_write_config_dword(dev, ITE_887x_POSIO0, 0xe5000000u | (u32)addr);
		pci_write_config_dword(dev, ITE_887x_INTCBAR, (u32)addr);
		if (inb(addr) != 0xff) {
			base = addr;
			break;
		}
		release_region(addr, ITE_887x_IOSIZE);
		iobase = nullptr;
	}
	if (!iobase) {
		printk(KERN_ERR "ite887x: could not find iobase\n");
		return -ENODEV;
	}
	int ret;
	switch (inb(base + 0x18) & 0x0f) {
	case 0x2:
	case 0xa:
		ret = 0;
		break;
	case 0xe:
		ret = 2;
		break;
	case 0x6:
		ret = 1;
		break;
	case 0x8:
		ret = 2;
		break;
	default:
		moan_device("Unknown ITE887x", dev);
		ret = -ENODEV;
	}
	for (int i = 0; i < ret; i++) {
		u32 ioport, uartbar, miscr;
		pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 4 * (i + 1), &ioport);
		ioport &= 0xff00;
		pci_write_config_dword(dev, ITE_887x_POSIO0 + 4 * (i + 1), ITE_887x_POSIO_ENABLE | ioport);
		pci_read_config_dword(dev, ITE_887x_UARTBAR, &uartbar);
		uartbar &= ~(0xffffu << (16 * i));
		uartbar |= ioport << (16 * i);
		pci_write_config_dword(dev, ITE_887x_UARTBAR, uartbar);
		pci_read_config_dword(dev, ITE_887x_MISCR, &miscr);
		miscr &= ~(0xfu << (12 - 4 * i));
		miscr |= 1u << (23 - i);
		pci_write_config_dword(dev, ITE_887x_MISCR, miscr);
	}
	if (ret <= 0)
		release_region(base, ITE_887x_IOSIZE);
	return ret;
}

void pci_ite887x_exit(pci_dev *dev)
{
	u32 ioport;
	pci_read_config_dword(dev, ITE_887x_POSIO0, &ioport);
	release_region(ioport & 0xffff, ITE_887x_IOSIZE);
}

#define MITE_IOWBSR1 0xc4
#define MITE_IOWCR1 0xf4
#define MITE_LCIMR1 0x08
#define MITE_LCIMR2 0x10
#define NI8420_INT_ENABLE_REG 0x38
#define NI8420_INT_ENABLE_BIT 0x2000

// Switches the card's interrupt enable; -ENOMEM when BAR 0 cannot be mapped.
int ni8420_switch(pci_dev *dev, bool on)
{
	if (!bar_is_mem(dev, 0)) {
		moan_device("no memory in bar", dev);
		return 0;
	}
	void *p = map_bar(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	u32 v = ioread32(reg(p, NI8420_INT_ENABLE_REG));
	iowrite32(on ? v | NI8420_INT_ENABLE_BIT : v & ~NI8420_INT_ENABLE_BIT, reg(p, NI8420_INT_ENABLE_REG));
	iounmap(p);
	return 0;
}

int pci_ni8420_init(pci_dev *dev) { return ni8420_switch(dev, true); }
void pci_ni8420_exit(pci_dev *dev) { ni8420_switch(dev, false); }

int pci_ni8430_init(pci_dev *dev)
{
	if (!bar_is_mem(dev, 0)) {
		moan_device("no memory in bar", dev);
		return 0;
	}
	void *p = map_bar(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	// The window to the UARTs at 0x800, then the interrupts on.
	u32 device_window = ((u32)pci_resource_start(dev, 0) & ~0xffu) + 0x88a;
	iowrite32(device_window, reg(p, MITE_IOWBSR1));
	iowrite32(ioread32(reg(p, MITE_IOWCR1)) & ~1u, reg(p, MITE_IOWCR1));
	iowrite32(0x01000000, reg(p, MITE_LCIMR1));
	iowrite32(0x80000000, reg(p, MITE_LCIMR2));
	iounmap(p);
	return 0;
}

void pci_ni8430_exit(pci_dev *dev)
{
	if (!bar_is_mem(dev, 0)) {
		moan_device("no memory in bar", dev);
		return;
	}
	void *p = map_bar(dev, 0, 0);
	if (!p)
		return;
	iowrite32(0x40000000, reg(p, MITE_LCIMR2));
	iounmap(p);
}

#define NI8430_PORTCON 0x0f
#define NI8430_PORTCON_TXVR_ENABLE 0x08

int pci_ni8430_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = board->flags & BOARD_BASE_BAR_MASK;
	if ((unsigned int)idx >= board->num_ports)
		return 1;
	unsigned int offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	void *p = map_bar(priv->dev, (int)bar, 0);
	// Without the mapping the transceiver cannot be switched on: the card gives no more ports.
	if (!p)
		return 1;
	iowrite8((u8)(ioread8(reg(p, offset + NI8430_PORTCON)) | NI8430_PORTCON_TXVR_ENABLE),
		reg(p, offset + NI8430_PORTCON));
	iounmap(p);
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int pci_plx9050_init(pci_dev *dev)
{
	if (!bar_is_mem(dev, 0)) {
		moan_device("no memory in bar 0", dev);
		return 0;
	}
	u32 irq_config = 0x41;
	if (dev->vendor == 0x14d4 || dev->subsystem_vendor == 0xd84d)
		irq_config = 0x43;
	if (dev->vendor == 0x10b5 && dev->device == 0x106a)
		irq_config = 0x5b;
	void *p = map_bar(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	iowrite32(irq_config, reg(p, 0x4c));
	(void)ioread32(reg(p, 0x4c));
	iounmap(p);
	return 0;
}

void pci_plx9050_exit(pci_dev *dev)
{
	if (!bar_is_mem(dev, 0))
		return;
	void *p = map_bar(dev, 0, 0x80);
	if (!p)
		return;
	iowrite32(0, reg(p, 0x4c));
	iounmap(p);
}

#define OCT_REG_CR_OFF 0x500

int sbs_init(pci_dev *dev)
{
	void *p = map_bar(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	iowrite8(0x10, reg(p, OCT_REG_CR_OFF));
	udelay(50);
	iowrite8(0, reg(p, OCT_REG_CR_OFF));
	iowrite8(4, reg(p, OCT_REG_CR_OFF));
	iounmap(p);
	return 0;
}

void sbs_exit(pci_dev *dev)
{
	void *p = map_bar(dev, 0, 0);
	if (!p)
		return;
	iowrite8(0, reg(p, OCT_REG_CR_OFF));
	iounmap(p);
}

int sbs_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	if (idx >= 8)
		return 1;
	unsigned int offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	if (idx >= 4)
		offset += 0xc00;
	return setup_port(priv, port, 0, (int)offset, (int)board->reg_shift);
}

int pci_siig10x_init(pci_dev *dev)
{
	u16 bit;
	switch (dev->device & 0xfff8) {
	case 0x1000:
		bit = 0x0020;
		break;
	case 0x1030:
		bit = 0x0800;
		break;
	default:
		bit = 0x0004;
	}
	void *p = map_bar(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	iowrite16((u16)(ioread16(reg(p, 0x28)) & ~bit), reg(p, 0x28));
	(void)ioread16(reg(p, 0x28));
	iounmap(p);
	return 0;
}

int pci_siig20x_init(pci_dev *dev)
{
	u8 data;
	pci_read_config_byte(dev, 0x6f, &data);
	pci_write_config_byte(dev, 0x6f, (u8)(data & ~0x10));
	if ((dev->device & 0xfffc) == 0x2030 || (dev->device & 0xfffc) == 0x2060) {
		pci_read_config_byte(dev, 0x73, &data);
		pci_write_config_byte(dev, 0x73, (u8)(data & ~0x10));
	}
	return 0;
}

int pci_siig_init(pci_dev *dev)
{
	switch (dev->device & 0xff00) {
	case 0x1000:
		return pci_siig10x_init(dev);
	case 0x2000:
		return pci_siig20x_init(dev);
	}
	moan_device("Unknown SIIG card", dev);
	return -ENODEV;
}

int pci_siig_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = board->flags & BOARD_BASE_BAR_MASK, offset = 0;
	if (idx > 3) {
		bar = 4;
		offset = (unsigned int)(idx - 4) * 8;
	} else {
		bar += (unsigned int)idx;
	}
	return setup_port(priv, port, (int)bar, (int)offset, 0);
}

int titan_400l_800l_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar, offset = board->first_offset;
	switch (idx) {
	case 0:
		bar = 1;
		break;
	case 1:
		bar = 2;
		break;
	default:
		bar = 4;
		offset = (unsigned int)(idx - 2) * board->uart_offset;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

const unsigned short timedia_single_port[] = {0x4025, 0x4027, 0x4028, 0x5025, 0x5027, 0};
const unsigned short timedia_dual_port[] = {0x0002, 0x4036, 0x4037, 0x4038, 0x4078, 0x4079, 0x4085, 0x4088, 0x4089,
	0x5037, 0x5078, 0x5079, 0x5085, 0x6079, 0x7079, 0x8079, 0x8137, 0x8138, 0x8237, 0x8238, 0x9079, 0x9137, 0x9138,
	0x9237, 0x9238, 0xa079, 0xb079, 0xc079, 0xd079, 0};
const unsigned short timedia_quad_port[] = {0x4055, 0x4056, 0x4095, 0x4096, 0x5056, 0x8156, 0x8157, 0x8256, 0x8257,
	0x9056, 0x9156, 0x9157, 0x9158, 0x9159, 0x9256, 0x9257, 0xa056, 0xa157, 0xa158, 0xa159, 0xb056, 0xb157, 0};
const unsigned short timedia_eight_port[] = {0x4065, 0x4066, 0x5065, 0x5066, 0x8166, 0x9066, 0x9166, 0x9167, 0x9168,
	0xa066, 0xa167, 0xa168, 0};

const struct {
	int num;
	const unsigned short *ids;
} timedia_data[] = {
	{1, timedia_single_port},
	{2, timedia_dual_port},
	{4, timedia_quad_port},
	{8, timedia_eight_port},
};

int pci_timedia_init(pci_dev *dev)
{
	for (const auto &row : timedia_data)
		for (const unsigned short *id = row.ids; *id; id++)
			if (*id == dev->subsystem_device)
				return row.num;
	return 0;
}

int pci_timedia_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx)
{
	unsigned int bar = 0, offset = board->first_offset;
	switch (idx) {
	case 1:
		offset = board->uart_offset;
		break;
	case 2:
		bar = 1;
		break;
	case 3:
		bar = 1;
		offset = board->uart_offset;
		break;
	case 4:
	case 5:
	case 6:
	case 7:
		bar = (unsigned int)idx - 2;
		break;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int pci_xircom_init(pci_dev *)
{
	msleep(100);
	return 0;
}

int pci_netmos_init(pci_dev *dev)
{
	unsigned int num_serial = dev->subsystem_device & 0xf;
	if (dev->device == 0x9901 || (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299))
		return 0;
	return num_serial ? (int)num_serial : -ENODEV;
}

int pci_oxsemi_tornado_init(pci_dev *dev)
{
	// Only the PCI Express parts say how many ports they have.
	if (dev->vendor == 0x1415 && (dev->device & 0xf000) != 0xc000)
		return 0;
	void *p = map_bar(dev, 0, 5);
	if (!p)
		return -ENOMEM;
	int number_uarts = 0;
	if (ioread32(p) == 0x07000200) {
		number_uarts = (int)ioread8(reg(p, 4));
		printk(KERN_DEBUG "%d ports detected on Oxford PCI Express device\n", number_uarts);
	}
	iounmap(p);
	return number_uarts;
}

}  // namespace

constexpr u32 ANY = PCI_ANY_ID;

const pci_serial_quirk pci_serial_quirks[] = {
	{0x10e8, 0x818e, ANY, ANY, nullptr, addidata_apci7800_setup, nullptr},
	{0x14db, ANY, ANY, ANY, nullptr, afavlab_setup, nullptr},
	{0x103c, 0x1048, ANY, ANY, pci_hp_diva_init, pci_hp_diva_setup, nullptr},
	{0x8086, 0x1960, 0xe4bf, ANY, pci_inteli960ni_init, pci_default_setup, nullptr},
	{0x8086, 0x1062, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x8086, 0x108f, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x8086, 0x1085, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x1283, 0x8872, ANY, ANY, pci_ite887x_init, pci_default_setup, pci_ite887x_exit},
	{0x1093, 0xd2b0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd150, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd140, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd130, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd270, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd250, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd1f1, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd1f0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd1e0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd1d0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd1a0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, 0xd190, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit},
	{0x1093, ANY, ANY, ANY, pci_ni8430_init, pci_ni8430_setup, pci_ni8430_exit},
	{0x14d4, 0x0400, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x14d4, 0x0402, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9030, 0x155f, ANY, nullptr, pci_default_setup, nullptr},
	{0x10b5, 0x9050, 0xd84d, 0x4055, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9050, 0x11a9, 0x5334, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9050, 0x10b5, 0x1584, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x106a, 0x10b5, 0x106a, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x124b, 0x0001, 0x124b, 0x0108, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0208, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0308, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0408, sbs_init, sbs_setup, sbs_exit},
	{0x131f, ANY, ANY, ANY, pci_siig_init, pci_siig_setup, nullptr},
	{0x14d2, 0x8040, ANY, ANY, nullptr, titan_400l_800l_setup, nullptr},
	{0x14d2, 0x8080, ANY, ANY, nullptr, titan_400l_800l_setup, nullptr},
	{0x1409, 0x7168, 0x1409, ANY, pci_timedia_init, pci_timedia_setup, nullptr},
	{0x1409, ANY, ANY, ANY, nullptr, pci_timedia_setup, nullptr},
	{0x115d, 0x0103, ANY, ANY, pci_xircom_init, pci_default_setup, nullptr},
	{0x9710, ANY, ANY, ANY, pci_netmos_init, pci_default_setup, nullptr},
	{0x1415, ANY, ANY, ANY, pci_oxsemi_tornado_init, pci_default_setup, nullptr},
	{0x1522, ANY, ANY, ANY, pci_oxsemi_tornado_init, pci_default_setup, nullptr},
	{ANY, ANY, ANY, ANY, nullptr, pci_default_setup, nullptr},
};

static bool quirk_id_matches(u32 quirk_id, u32 dev_id) { return quirk_id == PCI_ANY_ID || quirk_id == dev_id; }

const pci_serial_quirk *find_quirk(pci_dev *dev)
{
	const pci_serial_quirk *quirk;
	for (quirk = pci_serial_quirks;; quirk++)
		if (quirk_id_matches(quirk->vendor, dev->vendor) && quirk_id_matches(quirk->device, dev->device) &&
			quirk_id_matches(quirk->subvendor, dev->subsystem_vendor) &&
			quirk_id_matches(quirk->subdevice, dev->subsystem_device))
			return quirk;
}

}  // extern "C"
