// The files of every device on the bus "pnp": "id", "options" (what the device could be given)
// and "resources" (what it has now; a write reads, sets, clears, assigns, activates or disables).
#include <asm/page_types.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <stdarg.h>

#include "base.h"

extern "C" {

// One page of text; a piece that does not fit whole ends the output.
struct pnp_info_buffer {
	char *buffer;
	// Characters written so far, without the terminator; this is what the show functions return.
	size_t size;
	// Capacity of the buffer, including room for the terminator.
	size_t len;
	// Once set, later pieces are dropped even if they would fit, so the text has no gaps in the
	// middle.
	bool stop;
};

static void pnp_printf(pnp_info_buffer *b, const char *fmt, ...) __printf(2, 3);
// Appends one formatted piece or nothing. vsnprintf returns the length the piece needs, so a
// result equal to room means the terminator did not fit: with 4090 of 4096 used, room is 6 and a
// 6-character piece is refused.
static void pnp_printf(pnp_info_buffer *b, const char *fmt, ...)
{
	if (b->stop)
		return;
	va_list args;
	va_start(args, fmt);
	size_t room = b->len - b->size;
	int n = vsnprintf(b->buffer + b->size, room, fmt, args);
	va_end(args);
	if (n < 0 || (size_t)n >= room) {
		// Cuts off the part of the piece that was already written.
		b->buffer[b->size] = '\0';
		b->stop = true;
		return;
	}
	b->size += (size_t)n;
}

// The alignment is shown as a mask, one less than the value: 8 prints as 0x7. Zero stays 0 instead
// of wrapping round.
static void print_port(pnp_info_buffer *b, const char *space, const pnp_port *port)
{
	pnp_printf(b, "%sport %#llx-%#llx, align %#llx, size %#llx, %i-bit address decoding\n", space,
		(unsigned long long)port->min, (unsigned long long)port->max,
		(unsigned long long)(port->align ? port->align - 1 : 0), (unsigned long long)port->size,
		port->flags & PNP_PORT_16BIT ? 16 : 10);
}

static void print_irq(pnp_info_buffer *b, const char *space, const pnp_irq *irq)
{
	pnp_printf(b, "%sirq ", space);
	bool first = true;
	// Walks the whole bitmap, 256 possible lines.
	for (int i = 0; i < 256; i++) {
		if (!test_bit(i, irq->map))
			continue;
		if (!first)
			pnp_printf(b, ",");
		first = false;
		if (i == 2 || i == 9)
			pnp_printf(b, "2/9");
		else
			pnp_printf(b, "%i", i);
	}
	if (first)
		pnp_printf(b, "<none>");
	static const struct {
		u8 bit;
		const char *text;
	} names[] = {{PNP_IRQ_HIGHEDGE, " High-Edge"}, {PNP_IRQ_LOWEDGE, " Low-Edge"}, {PNP_IRQ_HIGHLEVEL, " High-Level"},
		{PNP_IRQ_LOWLEVEL, " Low-Level"}, {PNP_IRQ_OPTIONAL, " (optional)"}};
	for (auto &n : names)
		if (irq->flags & n.bit)
			pnp_printf(b, "%s", n.text);
	pnp_printf(b, "\n");
}

static void print_dma(pnp_info_buffer *b, const char *space, const pnp_dma *dma)
{
	pnp_printf(b, "%sdma ", space);
	bool first = true;
	// One bit for each of the 8 channels: map 0x0a prints "1,3".
	for (int i = 0; i < 8; i++) {
		if (!(dma->map & (1u << i)))
			continue;
		pnp_printf(b, first ? "%i" : ",%i", i);
		first = false;
	}
	if (first)
		pnp_printf(b, "<none>");
	static const char *const widths[] = {"8-bit", "8-bit&16-bit", "16-bit", "16-bit"};
	// The mask keeps the index within the four names.
	pnp_printf(b, " %s", widths[dma->flags & 3]);
	if (dma->flags & PNP_DMA_MASTER)
		pnp_printf(b, " master");
	if (dma->flags & PNP_DMA_BYTE)
		pnp_printf(b, " byte-count");
	if (dma->flags & PNP_DMA_WORD)
		pnp_printf(b, " word-count");
	static const char *const timings[] = {"compatible", "type-A", "type-B", "type-F"};
	// Bits 6 and 7 choose the timing: flags 0x80 give index 2, "type-B".
	pnp_printf(b, " %s\n", timings[(dma->flags >> 6) & 3]);
}

// Unlike for ports, the alignment is printed as stored.
static void print_mem(pnp_info_buffer *b, const char *space, const pnp_mem *mem)
{
	pnp_printf(b, "%sMemory %#llx-%#llx, align %#llx, size %#llx", space, (unsigned long long)mem->min,
		(unsigned long long)mem->max, (unsigned long long)mem->align, (unsigned long long)mem->size);
	static const struct {
		u8 bit;
		const char *text;
	} names[] = {{PNP_MEM_WRITEABLE, ", writeable"}, {PNP_MEM_CACHEABLE, ", cacheable"},
		{PNP_MEM_RANGELENGTH, ", range-length"}, {PNP_MEM_SHADOWABLE, ", shadowable"},
		{PNP_MEM_EXPANSIONROM, ", expansion ROM"}};
	for (auto &n : names)
		if (mem->flags & n.bit)
			pnp_printf(b, "%s", n.text);
	static const char *const widths[] = {"8-bit", "16-bit", "8-bit&16-bit", "32-bit"};
	// The width field begins at bit 3. Its names are in a different order from the DMA ones: here
	// index 2 is the combined width and 3 is 32-bit.
	pnp_printf(b, ", %s\n", widths[(mem->flags & PNP_MEM_WIDTH) >> 3]);
}

// Prints options in list order, with a heading whenever a dependent set begins. The sequence
// independent, set 0, set 0, set 1 gives two headings, and the dependent lines are indented
// beneath them. A device without options gives an empty file.
static ssize_t pnp_show_options(device *dmdev, device_attribute *, char *buf)
{
	pnp_dev *dev = to_pnp_dev(dmdev);
	pnp_info_buffer b = {buf, 0, PAGE_SIZE, false};
	buf[0] = '\0';
	bool have_set = false;
	unsigned int last_set = 0;
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		bool dependent = option->flags & PNP_OPTION_DEPENDENT;
		const char *indent = dependent ? "  " : "";
		if (dependent) {
			unsigned int set = (option->flags >> PNP_OPTION_SET_SHIFT) & PNP_OPTION_SET_MASK;
			// have_set is needed besides last_set, because set 0 is a valid first set.
			if (!have_set || set != last_set)
				pnp_printf(&b, "Dependent: %02i - Priority %s\n", set, pnp_option_priority_name(option));
			have_set = true;
			last_set = set;
		} else {
			// The heading comes again after an independent option.
			have_set = false;
		}
		switch (option->type) {
		case RES_TYPE_IO:
			print_port(&b, indent, &option->u.port);
			break;
		case RES_TYPE_MEM:
			print_mem(&b, indent, &option->u.mem);
			break;
		case RES_TYPE_IRQ:
			print_irq(&b, indent, &option->u.irq);
			break;
		case RES_TYPE_DMA:
			print_dma(&b, indent, &option->u.dma);
			break;
		}
	}
	return (ssize_t)b.size;
}

// The state line comes from dev->active and not from the list, so a disabled device may still show
// resources chosen for it.
static ssize_t pnp_show_current_resources(device *dmdev, device_attribute *, char *buf)
{
	pnp_dev *dev = to_pnp_dev(dmdev);
	if (!dev)
		return -EINVAL;
	pnp_info_buffer b = {buf, 0, PAGE_SIZE, false};
	buf[0] = '\0';
	pnp_printf(&b, "state = %s\n", dev->active ? "active" : "disabled");
	pnp_resource *pnp_res;
	list_for_each_entry(pnp_res, &dev->resources, list) {
		resource *res = &pnp_res->res;
		pnp_printf(&b, "%s", pnp_resource_type_name(res));
		// The numbers of a disabled resource are not printed, only its type.
		if (res->flags & RES_DISABLED) {
			pnp_printf(&b, " disabled\n");
			continue;
		}
		// Ports and memory are ranges. The rest are single numbers, narrowed to int so that a
		// start of -1 prints as -1.
		unsigned long type = pnp_resource_type(res);
		if (type == RES_TYPE_IO || type == RES_TYPE_MEM)
			pnp_printf(&b, " %#llx-%#llx\n", (unsigned long long)res->start, (unsigned long long)res->end);
		else
			pnp_printf(&b, " %lld\n", (long long)(int)res->start);
	}
	return (ssize_t)b.size;
}

static const char *skip_blanks(const char *p)
{
	while (*p && isspace(*p))
		p++;
	return p;
}

// Compares without regard to case and moves *p past the word only on a match, so callers can try
// one word after another on the same text. What follows the word is not examined, so the newline
// that echo adds does no harm.
static bool keyword(const char **p, const char *word)
{
	size_t n = strlen(word);
	if (strncasecmp(*p, word, n))
		return false;
	*p += n;
	return true;
}

// "io START [- END]", "mem START [- END]", "irq N", "dma N" until an item is not recognised.
static void set_items(pnp_dev *dev, const char *p)
{
	for (;;) {
		p = skip_blanks(p);
		// Each test is skipped once an earlier one has matched, because a second successful call
		// would consume text belonging to the item.
		bool io = keyword(&p, "io"), mem = !io && keyword(&p, "mem");
		bool irq = !io && !mem && keyword(&p, "irq"), dma = !io && !mem && !irq && keyword(&p, "dma");
		if (!io && !mem && !irq && !dma)
			return;
		p = skip_blanks(p);
		char *end;
		// Base 0 takes the base from the prefix: "0x220" is hexadecimal, "544" is the same port in
		// decimal.
		unsigned long long start = simple_strtoull(p, &end, 0);
		// No digits after the keyword ends the parse; items already added stay.
		if (end == p)
			return;
		p = end;
		if (irq || dma) {
			if (irq)
				pnp_add_irq_resource(dev, (int)start, 0);
			else
				pnp_add_dma_resource(dev, (int)start, 0);
			continue;
		}
		// Without an end the range is a single address. "io 0x220-0x22f irq 5" adds a port range
		// of 16 and one interrupt.
		unsigned long long last = start;
		// A separate pointer looks ahead for the dash, so blanks are allowed before it.
		const char *q = skip_blanks(p);
		if (*q == '-') {
			q = skip_blanks(q + 1);
			last = simple_strtoull(q, &end, 0);
			p = end;
		}
		if (io)
			pnp_add_io_resource(dev, start, last, 0);
		else
			pnp_add_mem_resource(dev, start, last, 0);
	}
}

static ssize_t pnp_set_current_resources(device *dmdev, device_attribute *, const char *ubuf, size_t count)
{
	pnp_dev *dev = to_pnp_dev(dmdev);
	// An attached device is in a driver's hands, and its resources must not change under it.
	if (dev->status != PNP_READY) {
		pnp_printk(KERN_INFO, dev, "in use; can't configure\n");
		return -EBUSY;
	}
	const char *p = skip_blanks(ubuf);
	int retval = 0;
	if (keyword(&p, "disable")) {
		retval = pnp_disable_dev(dev);
	} else if (keyword(&p, "activate")) {
		retval = pnp_activate_dev(dev);
	} else if (keyword(&p, "fill")) {
		// "fill" keeps the resources already listed, while "auto" below drops them first. Either
		// does nothing on an active device and still reports success.
		if (!dev->active)
			retval = pnp_auto_config_dev(dev);
	} else if (keyword(&p, "auto")) {
		if (!dev->active) {
			pnp_init_resources(dev);
			retval = pnp_auto_config_dev(dev);
		}
	} else if (keyword(&p, "clear")) {
		if (!dev->active)
			pnp_init_resources(dev);
	} else if (keyword(&p, "get")) {
		// The mutex keeps the resource list from changing while the protocol rebuilds it from the
		// hardware.
		mutex_lock(&pnp_res_mutex);
		if (dev->protocol->get && (dev->capabilities & PNP_READ))
			dev->protocol->get(dev);
		mutex_unlock(&pnp_res_mutex);
	} else if (keyword(&p, "set")) {
		// The old list is dropped first, so the written items replace it and do not add to it.
		if (!dev->active) {
			pnp_init_resources(dev);
			mutex_lock(&pnp_res_mutex);
			set_items(dev, p);
			mutex_unlock(&pnp_res_mutex);
		}
	} else {
		// A command that is none of these is refused, not taken as done.
		retval = -EINVAL;
	}
	// Returning the full count tells the writer that the whole text was consumed.
	return retval < 0 ? retval : (ssize_t)count;
}

static ssize_t pnp_show_current_ids(device *dmdev, device_attribute *, char *buf)
{
	pnp_dev *dev = to_pnp_dev(dmdev);
	char *str = buf;
	// An identifier takes up to 7 characters, a newline and a terminator, 9 bytes; the loop stops
	// when that might not fit in the page.
	for (pnp_id *pos = dev->id; pos && str + 9 < buf + PAGE_SIZE; pos = pos->next)
		str += sprintf(str, "%s\n", pos->id);
	return str - buf;
}

// The bus points to this table through dev_attrs; the null entry ends it.
device_attribute pnp_interface_attrs[] = {
	__ATTR(resources, 0644, pnp_show_current_resources, pnp_set_current_resources),
	__ATTR(options, 0444, pnp_show_options, nullptr),
	__ATTR(id, 0444, pnp_show_current_ids, nullptr),
	__ATTR_NULL,
};

}  // extern "C"
