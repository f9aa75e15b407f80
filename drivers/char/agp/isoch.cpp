// AGP 3.5 bridges in 3.0 mode: the bridge's isochronous bandwidth and request queue divided
// among the AGP 3.0 masters behind it, or, when that cannot be done, the queue alone.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include <quorv/agp.h>

namespace {

// Shares out what an AGP 3.5 bridge offers among the display and multimedia devices that have an
// AGP capability. agp_3_5_enable collects them in a list, has agp_3_5_check_masters verify each
// and record its capability offset, then tries the isochronous split and falls back to dividing
// only the request queue. The order matters: both splits address registers through the recorded
// offset and divide by the device count, which must not be zero. The list nodes live only for the
// duration of one call.
struct agp_3_5_dev {
	list_head list;
	u8 capndx;
	u32 maxbw;
	pci_dev *dev;
};

// One working record for the bridge and one for each master; dev is set only for masters. The
// values are worked out here first and reach the masters' registers only after all checks have
// passed.
struct isoch_data {
	u32 maxbw;
	u32 n;
	u32 y;
	u32 l;
	u32 rq;
	agp_3_5_dev *dev;
};

// Stable insertion sort by maximum bandwidth, ascending.
void agp_3_5_dev_list_sort(list_head *head)
{
	for (agp_3_5_dev *cur : list_entries(head, &agp_3_5_dev::list)) {
		u32 nistat;
		// Bandwidth is read for the whole list before any node moves, as the comparisons below
		// need it.
		pci_read_config_dword(cur->dev, cur->capndx + AGPNISTAT, &nistat);
		cur->maxbw = (nistat >> 16) & 0xff;
	}
	LIST_HEAD(sorted);
	while (!list_empty(head)) {
		auto *cur = container_of(head->next, agp_3_5_dev, list);
		list_del(&cur->list);
		list_head *pos = sorted.prev;
		// The walk goes back from the tail and stops at an equal value, so equal devices keep
		// their order: 8, 4, 8 becomes 4, 8, 8 with the first 8 still ahead.
		while (pos != &sorted && container_of(pos, agp_3_5_dev, list)->maxbw > cur->maxbw)
			pos = pos->prev;
		list_add(&cur->list, pos);
	}
	list_splice_init(&sorted, head);
}

// Needs ndevs to equal the list length and be at least 1, because the last array element receives
// all leftovers. After the sort that element is the master with the largest bandwidth. Every error
// exit comes before the first write to a master.
int agp_3_5_isochronous_node_enable(agp_bridge_data *bridge, list_head *dev_list, unsigned int ndevs)
{
	pci_dev *td = bridge->dev;
	agp_3_5_dev_list_sort(dev_list);

	auto *master = static_cast<isoch_data *>(kzalloc(ndevs * sizeof(isoch_data), GFP_KERNEL));
	if (!master)
		return -ENOMEM;

	u32 tnistat, tstatus, mnistat;
	pci_read_config_dword(td, bridge->capndx + AGPNISTAT, &tnistat);
	pci_read_config_dword(td, bridge->capndx + PCI_AGP_STATUS, &tstatus);
	isoch_data target = {};
	target.maxbw = (tnistat >> 16) & 0xff;
	target.n = (tnistat >> 8) & 0xff;
	target.y = (tnistat >> 6) & 0x3;
	target.l = (tnistat >> 3) & 0x7;
	target.rq = (tstatus >> 24) & 0xff;
	u32 y_max = target.y, tot_bw = 0, tot_n = 0, tot_rq = 0;
	int ret = 0;

	unsigned int i = 0;
	for (agp_3_5_dev *cur : list_entries(dev_list, &agp_3_5_dev::list)) {
		pci_read_config_dword(cur->dev, cur->capndx + AGPNISTAT, &mnistat);
		master[i].maxbw = (mnistat >> 16) & 0xff;
		master[i].n = (mnistat >> 8) & 0xff;
		master[i].y = (mnistat >> 6) & 0x3;
		master[i].dev = cur;
		tot_bw += master[i].maxbw;
		// One setting has to serve all parties, so the largest value reported by the bridge or a
		// master is taken.
		y_max = max(y_max, master[i].y);
		i++;
	}

	if (tot_bw > target.maxbw) {
		dev_err(&td->dev, "isochronous bandwidth required by AGP 3.0 devices exceeds that "
				  "which is supported by the AGP 3.0 bridge!\n");
		ret = -ENODEV;
		goto free_and_exit;
	}

	target.y = y_max;
	u16 tnicmd;
	pci_read_config_word(td, bridge->capndx + AGPNICMD, &tnicmd);
	// Bits 7 and 6 are replaced and the rest of the command word is kept.
	tnicmd = (u16)((tnicmd & ~0x00c0) | ((target.y & 0x3) << 6));
	pci_write_config_word(td, bridge->capndx + AGPNICMD, tnicmd);
	// The status is read again after the new setting is written, so the check below uses the
	// transaction count the bridge reports under that setting and not the earlier one.
	pci_read_config_dword(td, bridge->capndx + AGPNISTAT, &tnistat);
	target.n = (tnistat >> 8) & 0xff;

	for (i = 0; i < ndevs; i++) {
		master[i].y = target.y;
		// With bandwidths 9 and 12 and a common y of 2, the masters need 9 / 3 = 3 and 12 / 3 = 4
		// transactions.
		master[i].n = master[i].maxbw / (master[i].y + 1);
		tot_n += master[i].n;
	}
	if (tot_n > target.n) {
		dev_err(&td->dev, "number of isochronous transactions per period required by AGP 3.0 "
				  "devices exceeds that which is supported by the AGP 3.0 bridge!\n");
		ret = -ENODEV;
		goto free_and_exit;
	}

	for (i = 0; i < ndevs; i++) {
		master[i].rq = master[i].n;
		// Slots per transaction are 1 for y of 0 or 1, 2 for y of 2 and 4 for y of 3. The 3 and 4
		// transactions above thus need 6 and 8 slots, 14 in total.
		if (master[i].y > 1)
			master[i].rq *= (1u << (master[i].y - 1));
		tot_rq += master[i].rq;
	}
	// Spare transactions go to the last master, after its slots were counted; the matching slots
	// are added further down as rq_isoch - tot_rq.
	master[ndevs - 1].n += target.n - tot_n;

	{
		// The braces end the scope of these initialised variables before the label, because C++
		// forbids the earlier gotos from jumping over their initialisation.
		u32 rq_isoch = target.y > 1 ? target.n * (1u << (target.y - 1)) : target.n;
		u32 rq_async = target.rq - rq_isoch;
		if (tot_rq > rq_isoch) {
			dev_err(&td->dev, "number of request queue slots required by the isochronous "
					  "bandwidth requested by AGP 3.0 devices exceeds the number provided "
					  "by the AGP 3.0 bridge!\n");
			ret = -ENODEV;
			goto free_and_exit;
		}
		u32 step = rq_async / ndevs;
		for (i = 0; i < ndevs - 1; i++)
			master[i].rq += step;
		// The shares add up to target.rq exactly. With 31 slots, 10 bridge transactions and y of
		// 2, 20 slots are isochronous and 11 are not, so step is 5. The first master gets 6 + 5 =
		// 11 and the last 8 + 5 + 1 + 20 - 14 = 20.
		master[ndevs - 1].rq += step + rq_async % ndevs + rq_isoch - tot_rq;
	}

	for (i = 0; i < ndevs; i++) {
		pci_dev *dev = master[i].dev->dev;
		int capndx = master[i].dev->capndx;
		u32 mcmd;
		u16 mnicmd;
		pci_read_config_dword(dev, capndx + PCI_AGP_COMMAND, &mcmd);
		pci_read_config_word(dev, capndx + AGPNICMD, &mnicmd);
		mcmd = (mcmd & ~AGPSTAT_RQ_DEPTH) | (master[i].rq << AGPSTAT_RQ_DEPTH_SHIFT);
		// The low six bits are preserved. A count of 3 with y of 2 gives 0x0300 | 0x0080 = 0x0380.
		mnicmd = (u16)((mnicmd & 0x003f) | ((master[i].n & 0xff) << 8) | ((master[i].y & 0x3) << 6));
		pci_write_config_dword(dev, capndx + PCI_AGP_COMMAND, mcmd);
		pci_write_config_word(dev, capndx + AGPNICMD, mnicmd);
	}

free_and_exit:
	kfree(master);
	return ret;
}

void agp_3_5_nonisochronous_node_enable(agp_bridge_data *bridge, list_head *dev_list, unsigned int ndevs)
{
	u32 tstatus;
	pci_read_config_dword(bridge->dev, bridge->capndx + PCI_AGP_STATUS, &tstatus);
	u32 trq = (tstatus >> 24) & 0xff;
	u32 mrq = trq / ndevs;
	unsigned int i = 0;
	for (agp_3_5_dev *cur : list_entries(dev_list, &agp_3_5_dev::list)) {
		// The last device also takes the remainder: 31 slots for two devices become 15 and 16.
		u32 rq = ++i == ndevs ? mrq + trq % ndevs : mrq;
		u32 mcmd;
		pci_read_config_dword(cur->dev, cur->capndx + PCI_AGP_COMMAND, &mcmd);
		mcmd = (mcmd & ~AGPSTAT_RQ_DEPTH) | (rq << AGPSTAT_RQ_DEPTH_SHIFT);
		pci_write_config_dword(cur->dev, cur->capndx + PCI_AGP_COMMAND, mcmd);
	}
}

// The first pass: every master must be an AGP 3.x device running in 3.x mode.
int agp_3_5_check_masters(agp_bridge_data *bridge, list_head *dev_list)
{
	for (agp_3_5_dev *cur : list_entries(dev_list, &agp_3_5_dev::list)) {
		pci_dev *dev = cur->dev;
		u16 mpstat;
		pci_read_config_word(dev, PCI_STATUS, &mpstat);
		if (!(mpstat & PCI_STATUS_CAP_LIST))
			continue;
		u8 mcapndx;
		pci_read_config_byte(dev, PCI_CAPABILITY_LIST, &mcapndx);
		// A bounded walk: a looping list ends the search.
		for (int guard = 0; mcapndx != 0 && guard < 48; guard++) {
			u32 mncapid;
			pci_read_config_dword(dev, mcapndx, &mncapid);
			if ((mncapid & 0xff) == PCI_CAP_ID_AGP)
				break;
			// Each capability header holds its id in the low byte and the offset of the next entry
			// in the byte above.
			mcapndx = (u8)((mncapid >> 8) & 0xff);
		}
		// Read again because the walk's copy is out of scope, and because a walk stopped by the
		// guard may rest on an entry that is not AGP.
		u32 mncapid = 0;
		if (mcapndx)
			pci_read_config_dword(dev, mcapndx, &mncapid);
		if (mcapndx == 0 || (mncapid & 0xff) != PCI_CAP_ID_AGP) {
			dev_err(&bridge->dev->dev, "woah!  Non-AGP device %s on secondary bus of AGP 3.5 "
						   "bridge!\n", pci_name(dev));
			return -ENODEV;
		}
		// Bits 23 to 20 hold the major version of the AGP capability.
		if (((mncapid >> 20) & 0xf) < 3) {
			dev_err(&bridge->dev->dev, "woah!  AGP 2.0 device %s on secondary bus of AGP 3.5 "
						   "bridge operating with AGP 3.0 electricals!\n", pci_name(dev));
			return -ENODEV;
		}
		cur->capndx = mcapndx;
		u32 mstatus;
		pci_read_config_dword(dev, cur->capndx + PCI_AGP_STATUS, &mstatus);
		if (!((mstatus >> 3) & 0x1)) {
			dev_err(&bridge->dev->dev, "woah!  AGP 3.x device %s not operating in AGP 3.x mode "
						   "on secondary bus of AGP 3.5 bridge operating with AGP 3.0 "
						   "electricals!\n", pci_name(dev));
			return -ENODEV;
		}
	}
	return 0;
}

}  // namespace

extern "C" int agp_3_5_enable(agp_bridge_data *bridge)
{
	u32 isoch;
	pci_read_config_dword(bridge->dev, bridge->capndx + PCI_AGP_STATUS, &isoch);
	if (!(isoch & PCI_AGP_STATUS_ISOCH))
		return -ENODEV;

	LIST_HEAD(dev_list);
	unsigned int ndevs = 0;
	int ret = 0;
	pci_dev *dev = nullptr;
	// Each call drops the reference on the device passed in, so only the early exit inside the
	// loop has to put one itself.
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		// The top byte of the class code is the base class: 0x03 is display, 0x04 multimedia. A
		// VGA controller, 0x030000, passes.
		u32 base = (dev->class_ >> 16) & 0xff;
		if (base != 0x03 && base != 0x04)
			continue;
		if (!pci_find_capability(dev, PCI_CAP_ID_AGP))
			continue;
		auto *cur = static_cast<agp_3_5_dev *>(kzalloc(sizeof(agp_3_5_dev), GFP_KERNEL));
		if (!cur) {
			pci_dev_put(dev);
			ret = -ENOMEM;
			goto free_and_exit;
		}
		cur->dev = dev;
		list_add(&cur->list, &dev_list);
		ndevs++;
	}
	// Nothing was allocated, so there is no list to free.
	if (ndevs == 0)
		return 0;

	ret = agp_3_5_check_masters(bridge, &dev_list);
	if (ret)
		goto free_and_exit;

	ret = agp_3_5_isochronous_node_enable(bridge, &dev_list, ndevs);
	// The error is still returned after the fallback has run; agp_generic_enable ignores it.
	if (ret) {
		dev_info(&bridge->dev->dev, "something bad happened setting up isochronous xfers; "
					    "falling back to non-isochronous xfer mode\n");
		agp_3_5_nonisochronous_node_enable(bridge, &dev_list, ndevs);
	}

free_and_exit:
	while (!list_empty(&dev_list)) {
		auto *cur = container_of(dev_list.next, agp_3_5_dev, list);
		list_del(&cur->list);
		kfree(cur);
	}
	return ret;
}
