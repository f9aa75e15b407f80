// A PnP BIOS node's data: three tagged streams (the allocated resources, the possible ones, the
// compatible identifiers with the name), read into a device and the first written back.
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "../base.h"
#include "pnpbios.h"

// Decodes and patches the descriptor streams of a node with one shared reader, read_item, that
// steps from item to item within the node's size. The three parse functions run in a fixed order,
// each returning where the next stream starts, or null when its stream is broken. Items of unknown
// type or wrong length are logged and skipped, so one odd descriptor does not lose the rest.
// Writing back pairs the n-th descriptor of a type with the device's n-th resource of that type,
// so parsing has to add one resource for each descriptor it accepts, even a disabled one.
#define LARGE_TAG 0x80
#define SMALL_TAG_COMPATDEVID 0x03
#define SMALL_TAG_IRQ 0x04
#define SMALL_TAG_DMA 0x05
#define SMALL_TAG_STARTDEP 0x06
#define SMALL_TAG_ENDDEP 0x07
#define SMALL_TAG_PORT 0x08
#define SMALL_TAG_FIXEDPORT 0x09
#define SMALL_TAG_VENDOR 0x0e
#define SMALL_TAG_END 0x0f
#define LARGE_TAG_MEM 0x81
#define LARGE_TAG_ANSISTR 0x82
#define LARGE_TAG_VENDOR 0x84
#define LARGE_TAG_MEM32 0x85
#define LARGE_TAG_FIXEDMEM32 0x86

// The longest name a node gives (the device's name holds one more and the terminator).
#define PNPBIOS_NAME_MAX 48

extern "C" {

namespace {

// Fields sit at odd offsets in the stream, so they are put together byte by byte, low byte first,
// without aligned loads.
u16 le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
// Only the low 16 bits are stored: 0x12345 leaves 0x45 0x23.
void put16(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}
void put32(u8 *p, u32 v)
{
	put16(p, v);
	put16(p + 2, v >> 16);
}

// One item of a stream: its name, data length and where the next begins; false when the item
// does not fit before end.
struct item {
	unsigned int tag;
	unsigned int len;
	u8 *next;
};

// p must be below end, since the tag byte is read unchecked. Large names keep bit 7 and small ones
// are at most 0x0f, so one switch can tell them apart: 0x22 gives tag 4 (IRQ) with length 2, 0x81
// stays 0x81.
bool read_item(u8 *p, u8 *end, item *it)
{
	if (p[0] & LARGE_TAG) {
		if (end - p < 3)
			return false;
		it->tag = p[0];
		it->len = le16(p + 1);
		it->next = p + 3 + it->len;
	} else {
		it->tag = (p[0] >> 3) & 0x0f;
		it->len = p[0] & 0x07;
		it->next = p + 1 + it->len;
	}
	// The end tag's checksum byte may be missing at the very end of the node.
	return it->tag == SMALL_TAG_END || it->next <= end;
}

void unknown_tag(pnp_dev *dev, const item &it)
{
	pnp_printk(KERN_ERR, dev, "unknown tag %#x length %d\n", it.tag, it.len);
}

// Returns null so that a parser can log and fail in one statement.
u8 *no_end_tag(pnp_dev *dev)
{
	pnp_printk(KERN_ERR, dev, "no end tag in resource structure\n");
	return nullptr;
}

// Mask 0x0420 (bits 5 and 10) gives 10; an empty mask gives -1, which callers turn into a disabled
// resource.
int highest_bit(unsigned int mask)
{
	int bit = -1;
	for (int i = 0; mask; i++, mask >>= 1)
		if (mask & 1)
			bit = i;
	return bit;
}

// Start 0x3f8 with length 8 ends at 0x3ff. With length 0 the computed end would lie below start,
// so start is passed as the end and the resource is marked disabled.
void add_io(pnp_dev *dev, u32 start, u32 len)
{
	u32 end = start + len - 1;
	int flags = len == 0 || end >= 0x10003 ? (int)RES_DISABLED : 0;
	pnp_add_io_resource(dev, start, len ? end : start, flags);
}

void add_mem(pnp_dev *dev, u32 start, u32 len)
{
	// 64-bit, so a range that runs past 4 GiB does not wrap to a low end address.
	u64 end = (u64)start + len - 1;
	pnp_add_mem_resource(dev, start, len ? end : start, len == 0 ? (int)RES_DISABLED : 0);
}

// Replaces the device's resources by what the node says is assigned now. Returns the byte after
// the end tag and its checksum, or null without an end tag; the resources added up to then remain.
u8 *parse_allocated(pnp_dev *dev, u8 *p, u8 *end)
{
	pnp_init_resources(dev);
	item it;
	while (p < end && read_item(p, end, &it)) {
		switch (it.tag) {
		case LARGE_TAG_MEM:
			if (it.len != 9)
				goto len_err;
			// This descriptor counts in units of 256 bytes: base 0x0d00 and length 0x40 become
			// 0xd0000-0xd3fff.
			add_mem(dev, (u32)le16(p + 4) << 8, (u32)le16(p + 10) << 8);
			break;
		case LARGE_TAG_MEM32:
			if (it.len != 17)
				goto len_err;
			add_mem(dev, le32(p + 4), le32(p + 16));
			break;
		case LARGE_TAG_FIXEDMEM32:
			if (it.len != 9)
				goto len_err;
			add_mem(dev, le32(p + 4), le32(p + 8));
			break;
		case LARGE_TAG_ANSISTR:
		case LARGE_TAG_VENDOR:
		case SMALL_TAG_VENDOR:
			break;
		case SMALL_TAG_IRQ: {
			if (it.len < 2 || it.len > 3)
				goto len_err;
			int irq = highest_bit(le16(p + 1));
			if (irq < 0) {
				// The disabled entry is a placeholder: without it, later IRQ resources would move
				// up one index and be written back into the wrong descriptor.
				pnp_add_irq_resource(dev, -1, (int)RES_DISABLED);
			} else {
				// Makes PCI interrupt routing less inclined to pick a line that this device
				// already uses.
				pcibios_penalize_isa_irq(irq, 1);
				pnp_add_irq_resource(dev, irq, 0);
			}
			break;
		}
		case SMALL_TAG_DMA: {
			if (it.len != 2)
				goto len_err;
			int dma = highest_bit(p[1]);
			pnp_add_dma_resource(dev, dma, dma < 0 ? (int)RES_DISABLED : 0);
			break;
		}
		case SMALL_TAG_PORT:
			if (it.len != 7)
				goto len_err;
			add_io(dev, le16(p + 2), p[7]);
			break;
		case SMALL_TAG_FIXEDPORT:
			if (it.len != 3)
				goto len_err;
			add_io(dev, le16(p + 1), p[3]);
			break;
		case SMALL_TAG_END:
			return p + 2;
		default:
		len_err:
			// Wrong lengths jump here too, so a malformed item is logged and stepped over exactly
			// like an unknown one.
			unknown_tag(dev, it);
		}
		p = it.next;
	}
	return no_end_tag(dev);
}

// Collects what the device could use. option_flags says which set an option belongs to: 0 means
// independent, and a start tag opens a new dependent set that holds until the next start tag or
// the end-dependent tag.
u8 *parse_options(pnp_dev *dev, u8 *p, u8 *end)
{
	unsigned int option_flags = 0;
	item it;
	while (p < end && read_item(p, end, &it)) {
		switch (it.tag) {
		case LARGE_TAG_MEM:
			if (it.len != 9)
				goto len_err;
			// Base, limit and length are scaled by 256, but the alignment at p + 8 is passed on
			// unscaled.
			pnp_register_mem_resource(dev, option_flags, (u32)le16(p + 4) << 8, (u32)le16(p + 6) << 8,
				le16(p + 8), (u32)le16(p + 10) << 8, p[3]);
			break;
		case LARGE_TAG_MEM32:
			if (it.len != 17)
				goto len_err;
			pnp_register_mem_resource(dev, option_flags, le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16),
				p[3]);
			break;
		case LARGE_TAG_FIXEDMEM32:
			if (it.len != 9)
				goto len_err;
			// A fixed range has no choice of address, so minimum and maximum are the same and the
			// alignment is 0.
			pnp_register_mem_resource(dev, option_flags, le32(p + 4), le32(p + 4), 0, le32(p + 8), p[3]);
			break;
		case SMALL_TAG_IRQ: {
			if (it.len < 2 || it.len > 3)
				goto len_err;
			unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
			// Here the whole mask is kept, since every set bit is a line the device may use;
			// parse_allocated looks for the one in use.
			map[0] = le16(p + 1);
			pnp_register_irq_resource(dev, option_flags, map, it.len == 3 ? p[3] : PNP_IRQ_HIGHEDGE);
			break;
		}
		case SMALL_TAG_DMA:
			if (it.len != 2)
				goto len_err;
			pnp_register_dma_resource(dev, option_flags, p[1], p[2]);
			break;
		case SMALL_TAG_PORT:
			if (it.len != 7)
				goto len_err;
			pnp_register_port_resource(dev, option_flags, le16(p + 2), le16(p + 4), p[6], p[7],
				(p[1] & 1) ? PNP_PORT_16BIT : 0);
			break;
		case SMALL_TAG_FIXEDPORT:
			if (it.len != 3)
				goto len_err;
			pnp_register_port_resource(dev, option_flags, le16(p + 1), le16(p + 1), 0, p[3], PNP_PORT_FIXED);
			break;
		case SMALL_TAG_STARTDEP:
			if (it.len > 1)
				goto len_err;
			// The priority byte is optional; a start tag without it counts as acceptable.
			option_flags = pnp_new_dependent_set(dev, it.len ? p[1] : PNP_RES_PRIORITY_ACCEPTABLE);
			break;
		case SMALL_TAG_ENDDEP:
			if (it.len != 0)
				goto len_err;
			option_flags = 0;
			break;
		case LARGE_TAG_VENDOR:
		case SMALL_TAG_VENDOR:
			break;
		case SMALL_TAG_END:
			return p + 2;
		default:
		len_err:
			unknown_tag(dev, it);
		}
		p = it.next;
	}
	return no_end_tag(dev);
}

u8 *parse_compatible_ids(pnp_dev *dev, u8 *p, u8 *end)
{
	item it;
	while (p < end && read_item(p, end, &it)) {
		switch (it.tag) {
		case LARGE_TAG_ANSISTR: {
			// The length comes from the firmware, so the copy is capped: a 60-byte string
			// contributes its first 48 bytes.
			unsigned int n = it.len < PNPBIOS_NAME_MAX ? it.len : PNPBIOS_NAME_MAX;
			memcpy(dev->name, p + 3, n);
			dev->name[it.len < PNPBIOS_NAME_MAX + 1 ? it.len : PNPBIOS_NAME_MAX + 1] = '\0';
			break;
		}
		case SMALL_TAG_COMPATDEVID: {
			if (it.len != 4)
				goto len_err;
			char id[PNP_ID_LEN];
			pnp_eisa_id_to_string(le32(p + 1) & 0x7fffffff, id);
			// Unlike a bad item, a failure to add an identifier gives up the whole stream, and the
			// caller gets -EIO.
			if (!pnp_add_id(dev, id))
				return nullptr;
			break;
		}
		case SMALL_TAG_END:
			return p + 2;
		default:
		len_err:
			unknown_tag(dev, it);
		}
		p = it.next;
	}
	return no_end_tag(dev);
}

}  // namespace

static u8 *node_end(pnp_bios_node *node) { return reinterpret_cast<u8 *>(node) + node->size; }

// The streams carry no offsets of their own: each can be found only through the end tag of the one
// before. A failure therefore ends the parse, and what earlier streams put into dev stays there.
int pnpbios_parse_data_stream(pnp_dev *dev, pnp_bios_node *node)
{
	u8 *end = node_end(node);
	u8 *p = parse_allocated(dev, node->data, end);
	if (!p)
		return -EIO;
	p = parse_options(dev, p, end);
	if (!p)
		return -EIO;
	p = parse_compatible_ids(dev, p, end);
	return p ? 0 : -EIO;
}

// Reads only the first stream, so the options gathered at enumeration are not registered twice.
int pnpbios_read_resources_from_node(pnp_dev *dev, pnp_bios_node *node)
{
	return parse_allocated(dev, node->data, node_end(node)) ? 0 : -EIO;
}

static bool usable(const resource *res) { return res && !(res->flags & RES_DISABLED); }

// Patches the allocated stream in place, without touching flags or alignment bytes. The node in
// memory changes even when -EIO is returned, so it should go to the BIOS only after a 0.
int pnpbios_write_resources_to_node(pnp_dev *dev, pnp_bios_node *node)
{
	u8 *p = node->data, *end = node_end(node);
	// Next resource index per type. The memory descriptors share one counter and both port
	// descriptors another, in the order parse_allocated added them.
	unsigned int port = 0, irq = 0, dma = 0, mem = 0;
	item it;
	while (p < end && read_item(p, end, &it)) {
		resource *res;
		switch (it.tag) {
		case LARGE_TAG_MEM: {
			if (it.len != 9)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_MEM, mem++);
			// The reverse of the parser's scaling: 0xd0000-0xd3fff is stored as base 0x0d00 and
			// length 0x40. A missing or disabled resource is written as zeros.
			u32 base = usable(res) ? (u32)res->start >> 8 : 0;
			u32 len = usable(res) ? (u32)(res->end - res->start + 1) >> 8 : 0;
			// Minimum and maximum get the same base, which pins the descriptor to the assigned
			// address.
			put16(p + 4, base);
			put16(p + 6, base);
			put16(p + 10, len);
			break;
		}
		case LARGE_TAG_MEM32: {
			if (it.len != 17)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_MEM, mem++);
			u32 base = usable(res) ? (u32)res->start : 0;
			put32(p + 4, base);
			put32(p + 8, base);
			put32(p + 16, usable(res) ? (u32)(res->end - res->start + 1) : 0);
			break;
		}
		case LARGE_TAG_FIXEDMEM32:
			if (it.len != 9)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_MEM, mem++);
			put32(p + 4, usable(res) ? (u32)res->start : 0);
			put32(p + 8, usable(res) ? (u32)(res->end - res->start + 1) : 0);
			break;
		case SMALL_TAG_IRQ:
			if (it.len < 2 || it.len > 3)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_IRQ, irq++);
			// A line the 16-bit mask cannot name is written as none.
			put16(p + 1, usable(res) && res->start < 16 ? 1u << res->start : 0);
			break;
		case SMALL_TAG_DMA:
			if (it.len != 2)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_DMA, dma++);
			// The mask is 8 bits wide, so channel 3 becomes 0x08 and a channel of 8 or more is
			// written as none.
			p[1] = (u8)(usable(res) && res->start < 8 ? 1u << res->start : 0);
			break;
		case SMALL_TAG_PORT: {
			if (it.len != 7)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_IO, port++);
			u32 base = usable(res) ? (u32)res->start : 0;
			put16(p + 2, base);
			put16(p + 4, base);
			// Ends are inclusive, hence the + 1: 0x3f8-0x3ff is stored as length 8.
			p[7] = (u8)(usable(res) ? res->end - res->start + 1 : 0);
			break;
		}
		case SMALL_TAG_FIXEDPORT:
			if (it.len != 3)
				goto len_err;
			res = pnp_get_resource(dev, RES_TYPE_IO, port++);
			put16(p + 1, usable(res) ? (u32)res->start : 0);
			p[3] = (u8)(usable(res) ? res->end - res->start + 1 : 0);
			break;
		case LARGE_TAG_ANSISTR:
		case LARGE_TAG_VENDOR:
		case SMALL_TAG_VENDOR:
			break;
		case SMALL_TAG_END:
			// Only the first stream is rewritten; the options and identifiers behind this tag keep
			// their bytes.
			return 0;
		default:
		len_err:
			unknown_tag(dev, it);
		}
		p = it.next;
	}
	no_end_tag(dev);
	return -EIO;
}

}  // extern "C"
