// An isolated card's resource data, read byte by byte: its version and name, and its logical
// devices with their identifiers, names and possible resources.
#include <asm/delay.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "../base.h"
#include "isapnp.h"

#define TAG_PNPVERNO 0x01
#define TAG_LOGDEVID 0x02
#define TAG_COMPATDEVID 0x03
#define TAG_IRQ 0x04
#define TAG_DMA 0x05
#define TAG_STARTDEP 0x06
#define TAG_ENDDEP 0x07
#define TAG_IOPORT 0x08
#define TAG_FIXEDIO 0x09
#define TAG_VENDOR 0x0e
#define TAG_END 0x0f
#define TAG_MEMRANGE 0x81
#define TAG_ANSISTR 0x82
#define TAG_UNICODESTR 0x83
#define TAG_VENDOR_LARGE 0x84
#define TAG_MEM32RANGE 0x85
#define TAG_FIXEDMEM32RANGE 0x86

#define MAX_COMPAT_IDS 4

extern "C" {

void isapnp_peek(unsigned char *data, int bytes)
{
	for (int i = 1; i <= bytes; i++) {
		unsigned char d = 0;
		int j;
		for (j = 0; j < 20; j++) {
			d = isapnp_read_byte(ISAPNP_CFG_STATUS);
			if (d & 1)
				break;
			udelay(100);
		}
		if (!(d & 1)) {
			if (data)
				*data++ = 0xff;
			continue;
		}
		d = isapnp_read_byte(ISAPNP_CFG_RESOURCE);
		isapnp_checksum_value = (unsigned char)(isapnp_checksum_value + d);
		if (data)
			*data++ = d;
	}
}

int isapnp_read_tag(unsigned char *type, unsigned short *size)
{
	unsigned char tag, tmp[2];
	isapnp_peek(&tag, 1);
	if (tag == 0)
		return -1;
	if (tag & 0x80) {
		*type = tag;
		isapnp_peek(tmp, 2);
		*size = (unsigned short)((tmp[1] << 8) | tmp[0]);
	} else {
		*type = (unsigned char)((tag >> 3) & 0x0f);
		*size = tag & 0x07;
	}
	if (*type == 0xff && *size == 0xffff)
		return -1;
	return 0;
}

static void isapnp_skip_bytes(int count) { isapnp_peek(nullptr, count); }

static u16 le16(const unsigned char *p) { return (u16)(p[0] | p[1] << 8); }
static u32 le32(const unsigned char *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

static void isapnp_parse_id(pnp_dev *dev, unsigned short vendor, unsigned short device)
{
	char id[PNP_ID_LEN];
	pnp_eisa_id_to_string((u32)vendor | (u32)device << 16, id);
	pnp_add_id(dev, id);
}

static pnp_dev *isapnp_parse_device(pnp_card *card, int size, int number)
{
	unsigned char tmp[6];
	isapnp_peek(tmp, size);
	char id[PNP_ID_LEN];
	pnp_eisa_id_to_string(le32(tmp), id);
	pnp_dev *dev = pnp_alloc_dev(&isapnp_protocol, number, id);
	if (!dev)
		return nullptr;
	dev->card = card;
	dev->capabilities |= PNP_CONFIGURABLE | PNP_READ | PNP_WRITE | PNP_DISABLE;
	pnp_init_resources(dev);
	return dev;
}

static void isapnp_parse_irq_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[3];
	isapnp_peek(tmp, size);
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = le16(tmp);
	unsigned char flags = size > 2 ? tmp[2] : PNP_IRQ_HIGHEDGE;
	pnp_register_irq_resource(dev, option_flags, map, flags);
}

static void isapnp_parse_dma_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[2];
	isapnp_peek(tmp, size);
	pnp_register_dma_resource(dev, option_flags, tmp[0], tmp[1]);
}

static void isapnp_parse_port_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[7];
	isapnp_peek(tmp, size);
	pnp_register_port_resource(dev, option_flags, le16(&tmp[1]), le16(&tmp[3]), tmp[5], tmp[6],
		tmp[0] ? PNP_PORT_16BIT : 0);
}

static void isapnp_parse_fixed_port_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[3];
	isapnp_peek(tmp, size);
	resource_size_t port = le16(tmp);
	pnp_register_port_resource(dev, option_flags, port, port, 0, tmp[2], PNP_PORT_FIXED);
}

static void isapnp_parse_mem_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[9];
	isapnp_peek(tmp, size);
	pnp_register_mem_resource(dev, option_flags, (resource_size_t)le16(&tmp[1]) << 8,
		(resource_size_t)le16(&tmp[3]) << 8, le16(&tmp[5]), (resource_size_t)le16(&tmp[7]) << 8, tmp[0]);
}

static void isapnp_parse_mem32_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[17];
	isapnp_peek(tmp, size);
	pnp_register_mem_resource(dev, option_flags, le32(&tmp[1]), le32(&tmp[5]), le32(&tmp[9]), le32(&tmp[13]),
		tmp[0]);
}

static void isapnp_parse_fixed_mem32_resource(pnp_dev *dev, unsigned int option_flags, int size)
{
	unsigned char tmp[9];
	isapnp_peek(tmp, size);
	resource_size_t base = le32(&tmp[1]);
	pnp_register_mem_resource(dev, option_flags, base, base, 0, le32(&tmp[5]), tmp[0]);
}

// Only the first string names a card or device; size is what is left of the item afterwards.
static void isapnp_parse_name(char *name, unsigned int name_max, unsigned short *size)
{
	if (name[0] != '\0')
		return;
	unsigned short size1 = *size >= name_max ? (unsigned short)(name_max - 1) : *size;
	isapnp_peek(reinterpret_cast<unsigned char *>(name), size1);
	name[size1] = '\0';
	*size = (unsigned short)(*size - size1);
	for (int i = (int)size1 - 1; i >= 0 && name[i] == ' '; i--)
		name[i] = '\0';
}

// The devices from the card's first logical device id to the end tag; 1 when the data is done.
static int isapnp_create_device(pnp_card *card, unsigned short size)
{
	int number = 0, skip = 0, compat = 0;
	unsigned int option_flags = 0;
	unsigned char type, tmp[1];
	pnp_dev *dev = isapnp_parse_device(card, size, number++);
	if (!dev)
		return 1;
	pnp_add_card_device(card, dev);
	while (true) {
		if (isapnp_read_tag(&type, &size) < 0)
			return 1;
		if (skip && type != TAG_LOGDEVID && type != TAG_END)
			goto next;
		switch (type) {
		case TAG_LOGDEVID:
			if (size >= 5 && size <= 6) {
				dev = isapnp_parse_device(card, size, number++);
				if (!dev)
					return 1;
				size = 0;
				skip = 0;
				option_flags = 0;
				pnp_add_card_device(card, dev);
			} else {
				skip = 1;
			}
			compat = 0;
			break;
		case TAG_COMPATDEVID:
			if (size == 4 && compat < MAX_COMPAT_IDS) {
				unsigned char ids[4];
				isapnp_peek(ids, 4);
				isapnp_parse_id(dev, le16(ids), le16(&ids[2]));
				compat++;
				size = 0;
			}
			break;
		case TAG_IRQ:
			if (size < 2 || size > 3)
				goto next;
			isapnp_parse_irq_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_DMA:
			if (size != 2)
				goto next;
			isapnp_parse_dma_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_STARTDEP: {
			if (size > 1)
				goto next;
			int priority = PNP_RES_PRIORITY_ACCEPTABLE;
			if (size > 0) {
				isapnp_peek(tmp, size);
				priority = tmp[0];
				size = 0;
			}
			option_flags = pnp_new_dependent_set(dev, priority);
			break;
		}
		case TAG_ENDDEP:
			if (size != 0)
				goto next;
			option_flags = 0;
			break;
		case TAG_IOPORT:
			if (size != 7)
				goto next;
			isapnp_parse_port_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_FIXEDIO:
			if (size != 3)
				goto next;
			isapnp_parse_fixed_port_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_VENDOR:
		case TAG_UNICODESTR:
		case TAG_VENDOR_LARGE:
			break;
		case TAG_MEMRANGE:
			if (size != 9)
				goto next;
			isapnp_parse_mem_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_ANSISTR:
			isapnp_parse_name(dev->name, sizeof(dev->name), &size);
			break;
		case TAG_MEM32RANGE:
			if (size != 17)
				goto next;
			isapnp_parse_mem32_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_FIXEDMEM32RANGE:
			if (size != 9)
				goto next;
			isapnp_parse_fixed_mem32_resource(dev, option_flags, size);
			size = 0;
			break;
		case TAG_END:
			if (size > 0)
				isapnp_skip_bytes(size);
			return 1;
		default:
			pnp_printk(KERN_ERR, dev, "unknown tag %#x (card %i), ignored\n", type, card->number);
		}
	next:
		if (size > 0)
			isapnp_skip_bytes(size);
	}
}

void isapnp_parse_resource_map(pnp_card *card)
{
	unsigned char type, tmp[17];
	unsigned short size;
	while (true) {
		if (isapnp_read_tag(&type, &size) < 0)
			return;
		switch (type) {
		case TAG_PNPVERNO:
			if (size != 2)
				goto next;
			isapnp_peek(tmp, 2);
			card->pnpver = tmp[0];
			card->productver = tmp[1];
			size = 0;
			break;
		case TAG_LOGDEVID:
			if (size >= 5 && size <= 6) {
				isapnp_create_device(card, size);
				return;
			}
			break;
		case TAG_VENDOR:
		case TAG_UNICODESTR:
		case TAG_VENDOR_LARGE:
			break;
		case TAG_ANSISTR:
			isapnp_parse_name(card->name, sizeof(card->name), &size);
			break;
		case TAG_END:
			if (size > 0)
				isapnp_skip_bytes(size);
			return;
		default:
			dev_err(&card->dev, "unknown tag %#x, ignored\n", type);
		}
	next:
		if (size > 0)
			isapnp_skip_bytes(size);
	}
}

}  // extern "C"
