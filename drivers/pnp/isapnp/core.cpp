// ISA Plug and Play: the initiation key, isolation of the cards by their serial identifiers on a
// free read-data port, one card per select number with its logical devices, and the protocol's
// operations over the configuration registers.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "../base.h"
#include "isapnp.h"

#undef MODULE_PARAM_PREFIX
// Brings the cards from silence to registered devices: isapnp_init reserves the write port,
// registers the protocol, has the cards numbered, then reads each one and passes it to
// pnp_add_card. Registers are reached by writing an index to the address port and then using the
// write or read-data port, so access is a sequence that must not be interleaved. After start-up
// the get, set and disable operations therefore run between isapnp_cfg_begin and isapnp_cfg_end,
// which hold a mutex and wake a single card.
#define MODULE_PARAM_PREFIX "core."

extern "C" {

int isapnp_disable;
// A value from 0x203 to 0x3ff is used as the fixed read port; the default 0 lies outside and
// starts a search.
int isapnp_rdp;
// Nonzero also resets the cards' configuration before isolation; zero clears just their select
// numbers.
int isapnp_reset = 1;
// 0 reports the total alone, 1 adds the cards, 2 adds their devices.
int isapnp_verbose = 1;
module_param(isapnp_disable, int, 0);
module_param(isapnp_rdp, int, 0);
module_param(isapnp_reset, int, 0);
module_param(isapnp_verbose, int, 0);

// Highest select number given out; isapnp_cfg_begin refuses numbers above it.
int isapnp_csn_count;
// Zeroed before a card's resource map is parsed; anything but zero afterwards means the map is
// damaged.
unsigned char isapnp_checksum_value;
// Held from isapnp_cfg_begin to isapnp_cfg_end, because the index register and the awake card are
// shared state.
static DEFINE_MUTEX(isapnp_cfg_mutex);
// The port the last search reserved, given back before the next search.
static int old_rdp;

static bool rdp_in_range(int port) { return port >= 0x203 && port <= 0x3ff; }

static void write_data(unsigned char x) { outb(x, ISAPNP_WRITE_DATA); }

static void write_address(unsigned char x)
{
	outb(x, ISAPNP_ADDRESS);
	udelay(20);
}

static unsigned char read_data(void) { return inb(isapnp_rdp); }

unsigned char isapnp_read_byte(unsigned char idx)
{
	write_address(idx);
	return read_data();
}

// The high byte is at the lower index: 0x02 followed by 0x20 reads as 0x0220.
unsigned short isapnp_read_word(unsigned char idx)
{
	unsigned short val = isapnp_read_byte(idx);
	return (unsigned short)((val << 8) | isapnp_read_byte((unsigned char)(idx + 1)));
}

void isapnp_write_byte(unsigned char idx, unsigned char val)
{
	write_address(idx);
	write_data(val);
}

void isapnp_write_word(unsigned char idx, unsigned short val)
{
	isapnp_write_byte(idx, (unsigned char)(val >> 8));
	isapnp_write_byte((unsigned char)(idx + 1), (unsigned char)val);
}

// Sends the 32-byte sequence that makes waiting cards listen. The two zero writes reset the cards'
// own shift registers, so they follow from the first byte. Each next byte shifts right and feeds
// the xor of the two lowest bits into the top: 0x6a, 0xb5, 0xda.
void isapnp_key(void)
{
	unsigned char code = 0x6a;
	mdelay(1);
	write_address(0x00);
	write_address(0x00);
	write_address(code);
	for (int i = 1; i < 32; i++) {
		code = (unsigned char)((code >> 1) | (((code ^ (code >> 1)) & 1) << 7));
		write_address(code);
	}
}

// Afterwards the cards ignore register writes until the key is sent again.
void isapnp_wait(void) { isapnp_write_byte(ISAPNP_CFG_CONTROL, ISAPNP_CONTROL_WAIT_FOR_KEY); }

// The card with this number enters configuration and the others go to sleep; number 0 addresses
// the cards not numbered yet.
void isapnp_wake(unsigned char csn) { isapnp_write_byte(ISAPNP_CFG_WAKE, csn); }

static void isapnp_device(unsigned char logdev) { isapnp_write_byte(ISAPNP_CFG_LOGDEV, logdev); }

static void isapnp_set_rdp(void)
{
	// The register holds port bits 2 to 9 and the cards take the low two bits as ones, so 0x213 is
	// sent as 0x84.
	isapnp_write_byte(ISAPNP_CFG_RDP, (unsigned char)(isapnp_rdp >> 2));
	udelay(100);
}

// The port is set: point the cards at the isolation register.
static void isapnp_start_isolation(void)
{
	isapnp_set_rdp();
	mdelay(1);
	write_address(ISAPNP_CFG_ISOLATE);
	mdelay(1);
}

// Every card back to unnumbered (and unconfigured with the reset option), then awake.
static void isapnp_isolate_prepare(void)
{
	isapnp_wait();
	isapnp_key();
	isapnp_write_byte(ISAPNP_CFG_CONTROL, isapnp_reset ? ISAPNP_CONTROL_RESET_ALL : ISAPNP_CONTROL_RESET_CSN);
	// Gives the cards time to finish the reset before they are addressed again.
	mdelay(2);
	isapnp_wait();
	isapnp_key();
	isapnp_wake(0x00);
}

// Reserves the next free port, starting from isapnp_rdp itself, and begins isolation on it. From
// 0x213 in steps of 32 the candidates are 0x213 to 0x273 and 0x393 to 0x3f3, as the middle range
// is skipped. Returns -1 with the cards waiting for the key when none is left.
static int isapnp_isolate_rdp_select(void)
{
	isapnp_isolate_prepare();
	if (old_rdp) {
		release_region(old_rdp, 1);
		old_rdp = 0;
	}
	for (; isapnp_rdp <= 0x3ff; isapnp_rdp += 32) {
		if (isapnp_rdp >= 0x280 && isapnp_rdp <= 0x380)
			continue;
		if (!request_region(isapnp_rdp, 1, "ISAPnP"))
			continue;
		// Remembered so that the next call can release it.
		old_rdp = isapnp_rdp;
		isapnp_start_isolation();
		return 0;
	}
	isapnp_wait();
	return -1;
}

// One bit of the isolation: the card drives 0x55 then 0xaa for a one.
static int isapnp_isolate_bit(void)
{
	// Two reads make one bit, in this order; any other pair, such as the 0xff of an empty bus,
	// counts as 0.
	unsigned char a = read_data();
	udelay(250);
	unsigned char b = read_data();
	udelay(250);
	return a == 0x55 && b == 0xaa;
}

// Numbers the cards one by one; on a given port (fixed) the search never moves on.
static int isapnp_isolate(bool fixed)
{
	int csn = 0;
	int iteration = 1;
	if (fixed) {
		isapnp_isolate_prepare();
		isapnp_start_isolation();
	} else {
		isapnp_rdp = 0x213;
		if (isapnp_isolate_rdp_select() < 0)
			return -1;
	}
	// The select number is one byte and 0 means unnumbered, which leaves 1 to 255.
	while (csn < 255) {
		unsigned char checksum = 0x6a, chksum = 0;
		for (int i = 0; i < 64; i++) {
			int bit = isapnp_isolate_bit();
			// The same shift register as in the key, with each identifier bit mixed into the top.
			checksum = (unsigned char)(((((checksum ^ (checksum >> 1)) & 1) ^ bit) << 7) | (checksum >> 1));
		}
		for (int i = 0; i < 8; i++)
			if (isapnp_isolate_bit())
				chksum = (unsigned char)(chksum | (1 << i));
		// If no card answers, the received checksum is 0 and the round fails.
		if (checksum != 0 && checksum == chksum) {
			csn++;
			// Only the card that won this round is still listening for a number. Waking 0 then
			// brings the unnumbered rest back for the next round.
			isapnp_write_byte(ISAPNP_CFG_CSN, (unsigned char)csn);
			udelay(250);
			iteration++;
			isapnp_wake(0x00);
			isapnp_start_isolation();
			continue;
		}
		// A failed round after a success means the cards have run out. A failed first round says
		// nothing about the cards, as the port may be unusable, so the search moves on.
		if (iteration > 1 || fixed)
			break;
		isapnp_rdp += 32;
		if (isapnp_isolate_rdp_select() < 0)
			return -1;
	}
	isapnp_wait();
	isapnp_csn_count = csn;
	return csn;
}

// Wakes one card and, if logdev is not negative, selects a device on it. On 0 the mutex is held
// and isapnp_cfg_end must follow; on -EINVAL it was not taken.
int isapnp_cfg_begin(int csn, int logdev)
{
	if (csn < 1 || csn > isapnp_csn_count || logdev > ISAPNP_MAX_LOGDEV)
		return -EINVAL;
	mutex_lock(&isapnp_cfg_mutex);
	isapnp_wait();
	isapnp_key();
	isapnp_wake((unsigned char)csn);
	if (logdev >= 0)
		isapnp_device((unsigned char)logdev);
	return 0;
}

int isapnp_cfg_end(void)
{
	// The card goes back to waiting before the mutex is released, so the next user finds no card
	// awake.
	isapnp_wait();
	mutex_unlock(&isapnp_cfg_mutex);
	return 0;
}

int isapnp_present(void)
{
	pnp_card *card;
	list_for_each_entry(card, &pnp_cards, global_list)
		if (card->protocol == &isapnp_protocol)
			return 1;
	return 0;
}

static void isapnp_build_device_list(void)
{
	isapnp_wait();
	isapnp_key();
	for (int csn = 1; csn <= isapnp_csn_count; csn++) {
		isapnp_wake((unsigned char)csn);
		unsigned char header[9];
		// Four bytes of vendor identifier, four of serial number and a checksum. They come ahead
		// of the resource data in the card's stream, so they are read first.
		isapnp_peek(header, 9);
		// The lowest byte comes first: 41 d0 0a 03 makes 0x030ad041, "PNP0a03".
		u32 eisa_id = (u32)header[0] | (u32)header[1] << 8 | (u32)header[2] << 16 | (u32)header[3] << 24;
		char id[PNP_ID_LEN];
		pnp_eisa_id_to_string(eisa_id, id);
		pnp_card *card = pnp_alloc_card(&isapnp_protocol, csn, id);
		if (!card)
			continue;
		card->serial = (u32)header[4] | (u32)header[5] << 8 | (u32)header[6] << 16 | (u32)header[7] << 24;
		isapnp_checksum_value = 0;
		isapnp_parse_resource_map(card);
		// A bad checksum is reported and kept in the record, but the card is still added.
		if (isapnp_checksum_value != 0)
			dev_err(&card->dev, "invalid checksum %#x\n", isapnp_checksum_value);
		card->checksum = isapnp_checksum_value;
		pnp_add_card(card);
	}
	isapnp_wait();
}

// Rebuilds the resource list from the registers. An inactive device ends up with an empty list.
// Unused slots are added as disabled, so positions in the list still match the register numbers.
static int isapnp_get_resources(pnp_dev *dev)
{
	pnp_init_resources(dev);
	if (isapnp_cfg_begin(dev->card->number, (int)dev->number))
		return -EINVAL;
	dev->active = isapnp_read_byte(ISAPNP_CFG_ACTIVATE);
	if (dev->active) {
		for (int tmp = 0; tmp < 8; tmp++) {
			int ret = isapnp_read_word((unsigned char)(ISAPNP_CFG_PORT + (tmp << 1)));
			// The register holds a base and no length, so start and end are the same.
			pnp_add_io_resource(dev, ret, ret, ret == 0 ? RES_DISABLED : 0);
		}
		for (int tmp = 0; tmp < 4; tmp++) {
			// The register holds address bits 8 to 23: 0x0d00 means 0xd0000. The descriptors are 8
			// bytes apart.
			resource_size_t ret = (resource_size_t)isapnp_read_word((unsigned char)(ISAPNP_CFG_MEM + (tmp << 3))) << 8;
			pnp_add_mem_resource(dev, ret, ret, ret == 0 ? RES_DISABLED : 0);
		}
		for (int tmp = 0; tmp < 2; tmp++) {
			// The first byte of the pair is the line number, the second its trigger type, which
			// the shift drops.
			int ret = isapnp_read_word((unsigned char)(ISAPNP_CFG_IRQ + (tmp << 1))) >> 8;
			pnp_add_irq_resource(dev, ret, ret == 0 ? RES_DISABLED : 0);
		}
		for (int tmp = 0; tmp < 2; tmp++) {
			int ret = isapnp_read_byte((unsigned char)(ISAPNP_CFG_DMA + tmp));
			pnp_add_dma_resource(dev, ret, ret == ISAPNP_DMA_NONE ? RES_DISABLED : 0);
		}
	}
	isapnp_cfg_end();
	return 0;
}

static bool enabled(resource *res) { return res && !(res->flags & RES_DISABLED); }

// Writes the enabled resources into the slots of the same index; slots with no enabled resource
// keep what they held.
static int isapnp_set_resources(pnp_dev *dev)
{
	if (isapnp_cfg_begin(dev->card->number, (int)dev->number))
		return -EINVAL;
	dev->active = 1;
	for (unsigned int tmp = 0; tmp < 8; tmp++) {
		resource *res = pnp_get_resource(dev, RES_TYPE_IO, tmp);
		if (enabled(res))
			isapnp_write_word((unsigned char)(ISAPNP_CFG_PORT + (tmp << 1)), (unsigned short)res->start);
	}
	for (unsigned int tmp = 0; tmp < 2; tmp++) {
		resource *res = pnp_get_resource(dev, RES_TYPE_IRQ, tmp);
		if (enabled(res)) {
			int irq = (int)res->start;
			// The line an ISA card calls 2 arrives cascaded on 9.
			if (irq == 2)
				irq = 9;
			isapnp_write_byte((unsigned char)(ISAPNP_CFG_IRQ + (tmp << 1)), (unsigned char)irq);
		}
	}
	for (unsigned int tmp = 0; tmp < 2; tmp++) {
		resource *res = pnp_get_resource(dev, RES_TYPE_DMA, tmp);
		if (enabled(res))
			isapnp_write_byte((unsigned char)(ISAPNP_CFG_DMA + tmp), (unsigned char)res->start);
	}
	for (unsigned int tmp = 0; tmp < 4; tmp++) {
		resource *res = pnp_get_resource(dev, RES_TYPE_MEM, tmp);
		if (enabled(res))
			isapnp_write_word((unsigned char)(ISAPNP_CFG_MEM + (tmp << 3)), (unsigned short)(res->start >> 8));
	}
	isapnp_device((unsigned char)dev->number);
	// Activation comes last, so the device does not respond while its ranges are half written.
	isapnp_write_byte(ISAPNP_CFG_ACTIVATE, 1);
	udelay(250);
	isapnp_cfg_end();
	return 0;
}

static int isapnp_disable_resources(pnp_dev *dev)
{
	// A device that is already off is refused and not quietly accepted.
	if (!dev->active)
		return -EINVAL;
	if (isapnp_cfg_begin(dev->card->number, (int)dev->number))
		return -EINVAL;
	isapnp_device((unsigned char)dev->number);
	isapnp_write_byte(ISAPNP_CFG_ACTIVATE, 0);
	udelay(500);
	dev->active = 0;
	isapnp_cfg_end();
	return 0;
}

// The number here is a placeholder that pnp_register_protocol overwrites. With no suspend or
// resume of its own, the bus falls back on disable and set around a sleep.
pnp_protocol isapnp_protocol = {
	.protocol_list = {},
	.name = "ISA Plug and Play",
	.get = isapnp_get_resources,
	.set = isapnp_set_resources,
	.disable = isapnp_disable_resources,
	.suspend = nullptr,
	.resume = nullptr,
	.number = 0,
	.dev = {},
	.cards = {},
	.devices = {},
};

static const char *card_name(pnp_card *card) { return card->name[0] ? card->name : "unknown"; }

static void isapnp_report(void)
{
	int cards = 0;
	pnp_card *card;
	list_for_each_entry(card, &isapnp_protocol.cards, protocol_list) {
		cards++;
		if (isapnp_verbose < 1)
			continue;
		dev_info(&card->dev, "card '%s'\n", card_name(card));
		if (isapnp_verbose < 2)
			continue;
		pnp_dev *dev;
		list_for_each_entry(dev, &card->devices, card_list)
			dev_info(&dev->dev, "device '%s'\n", dev->name[0] ? dev->name : "unknown");
	}
	if (cards)
		printk(KERN_INFO "isapnp: %i Plug & Play card%s detected total\n", cards, cards > 1 ? "s" : "");
	else
		printk(KERN_INFO "isapnp: No Plug & Play card found\n");
}

int isapnp_init(void)
{
	if (isapnp_disable) {
		printk(KERN_INFO "isapnp: ISA Plug & Play support disabled\n");
		return 0;
	}
	if (!request_region(ISAPNP_WRITE_DATA, 1, "isapnp write")) {
		printk(KERN_ERR "isapnp: Write Data Register 0x%x already used\n", ISAPNP_WRITE_DATA);
		return -EBUSY;
	}
	// The write port is given back if registration fails, or it would stay reserved with no user.
	if (pnp_register_protocol(&isapnp_protocol) < 0) {
		release_region(ISAPNP_WRITE_DATA, 1);
		return -EBUSY;
	}
	printk(KERN_INFO "isapnp: Scanning for PnP cards...\n");
	bool fixed = rdp_in_range(isapnp_rdp);
	if (fixed) {
		// The cards answer only on ports whose low two bits are ones, so a given 0x220 becomes
		// 0x223.
		isapnp_rdp |= 3;
		if (!request_region(isapnp_rdp, 1, "isapnp read")) {
			printk(KERN_ERR "isapnp: Read Data Register 0x%x already used\n", isapnp_rdp);
			release_region(ISAPNP_WRITE_DATA, 1);
			return -EBUSY;
		}
		isapnp_set_rdp();
	}
	// A given port is isolated on as well: the cards answer to numbers only after isolation.
	if (isapnp_isolate(fixed) < 0 || !rdp_in_range(isapnp_rdp)) {
		release_region(ISAPNP_WRITE_DATA, 1);
		printk(KERN_INFO "isapnp: No Plug & Play device found\n");
		return 0;
	}
	// Needs the select numbers handed out by the isolation, since it wakes each card by its
	// number.
	isapnp_build_device_list();
	isapnp_report();
	isapnp_proc_init();
	return 0;
}
device_initcall(isapnp_init);

static int isapnp_setup_disable(char *) { isapnp_disable = 1; return 1; }
__setup("noisapnp", isapnp_setup_disable);

// "isapnp=" read-data port[,reset[,verbose]]
static int isapnp_setup_isapnp(char *str)
{
	// get_option returns 2 when a comma follows the number, so the loop ends after the last value
	// given and the rest keep their defaults: "0x223,0" sets the port and turns the full reset
	// off.
	int *const values[] = {&isapnp_rdp, &isapnp_reset, &isapnp_verbose};
	for (int *value : values)
		if (get_option(&str, value) != 2)
			break;
	return 1;
}
__setup("isapnp=", isapnp_setup_isapnp);

}  // extern "C"
