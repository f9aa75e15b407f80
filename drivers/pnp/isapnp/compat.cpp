// The older lookups of ISA cards and devices by the 16-bit vendor and device codes of the
// card's serial identifier.
#include <quorv/isapnp.h>
#include <quorv/sprintf.h>

#include "../base.h"

extern "C" {

// Packs a vendor code and a device code into the 7-character form that compare_pnp_id takes, then
// walks the global card list, the global device list or one card's devices for it. Both codes have
// their bytes in the order of the serial identifier: vendor 0xd041 and device 0x030a give
// "PNP0a03".
static void pnp_convert_id(char *buf, unsigned short vendor, unsigned short device)
{
	sprintf(buf, "%c%c%c%x%x%x%x", 0x40 | ((vendor >> 2) & 0x3f), 0x40 | (((vendor & 3) << 3) | ((vendor >> 13) & 7)),
		0x40 | ((vendor >> 8) & 0x1f), (device >> 4) & 0x0f, device & 0x0f, (device >> 12) & 0x0f,
		(device >> 8) & 0x0f);
}

// Pass the previous result as from to get the next match; null starts at the first card and a null
// result ends the search.
pnp_card *pnp_find_card(unsigned short vendor, unsigned short device, pnp_card *from)
{
	char id[PNP_ID_LEN];
	pnp_convert_id(id, vendor, device);
	list_head *list = from ? from->global_list.next : pnp_cards.next;
	for (; list != &pnp_cards; list = list->next) {
		pnp_card *card = list_entry(list, pnp_card, global_list);
		if (compare_pnp_id(card->id, id) || (vendor == ISAPNP_ANY_ID && device == ISAPNP_ANY_ID))
			return card;
	}
	return nullptr;
}

pnp_dev *pnp_find_dev(pnp_card *card, unsigned short vendor, unsigned short function, pnp_dev *from)
{
	char id[PNP_ID_LEN];
	pnp_convert_id(id, vendor, function);
	// Without a card the search covers the devices of all protocols.
	if (!card) {
		list_head *list = from ? from->global_list.next : pnp_global.next;
		for (; list != &pnp_global; list = list->next) {
			pnp_dev *dev = list_entry(list, pnp_dev, global_list);
			if (compare_pnp_id(dev->id, id) || (vendor == ISAPNP_ANY_ID && function == ISAPNP_ANY_ID))
				return dev;
		}
		return nullptr;
	}
	// from has to be on this card's list, or the walk would never meet the list head it stops at.
	if (from && from->card != card)
		return nullptr;
	list_head *list = from ? from->card_list.next : card->devices.next;
	for (; list != &card->devices; list = list->next) {
		pnp_dev *dev = list_entry(list, pnp_dev, card_list);
		if (compare_pnp_id(dev->id, id))
			return dev;
	}
	return nullptr;
}

}  // extern "C"
