// HyperTransport interrupts on a fake interrupt-discovery capability reached through its
// index/data window: the highest vector index read through the window, the halves written only
// when they change, masking by the low half's bit 0, the update callback; and nothing left
// behind when the platform has no interrupt to give.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/htirq.h>
#include <quorv/irq.h>
#include <quorv/pci.h>
#include <quorv/pci_ht.h>

namespace {

constexpr int CAP = 0x40;

// One function with the capability at CAP; the window's registers behind it and every write
// into them.
struct ht_device {
	u8 cfg[256];
	u8 index;
	std::map<u8, u32> regs;
	std::vector<std::pair<u8, u32>> writes;
};
ht_device *model;

int ht_read(pci_bus *, unsigned int, int where, int size, u32 *val)
{
	if (where == CAP + HT_IRQ_DATA && size == 4) {
		*val = model->regs[model->index];
		return 0;
	}
	u32 v = 0;
	memcpy(&v, model->cfg + where, size);
	*val = v;
	return 0;
}

int ht_write(pci_bus *, unsigned int, int where, int size, u32 val)
{
	if (where == CAP + HT_IRQ_INDEX && size == 1) {
		model->index = (u8)val;
	} else if (where == CAP + HT_IRQ_DATA && size == 4) {
		model->regs[model->index] = val;
		model->writes.push_back({model->index, val});
	}
	return 0;
}

const pci_ops ht_ops = {.read = ht_read, .write = ht_write};

int updates;
void count_update(pci_dev *, int, ht_irq_msg *) { updates++; }

class HtIrq : public testing::Test {
protected:
	ht_device d{};
	pci_bus bus{};
	pci_dev dev{};

	void SetUp() override
	{
		host_reset();
		model = &d;
		d.cfg[PCI_STATUS] = PCI_STATUS_CAP_LIST;
		d.cfg[PCI_CAPABILITY_LIST] = CAP;
		d.cfg[CAP] = PCI_CAP_ID_HT;
		d.cfg[CAP + 3] = HT_CAPTYPE_IRQ;
		d.regs[HT_IRQ_MAX_INDEX_REG] = 3u << 16;  // vectors 0 to 3
		bus.ops = &ht_ops;
		dev.bus = &bus;
		dev.cfg_size = 256;
		updates = 0;
	}
	void TearDown() override { model = nullptr; }
};

TEST_F(HtIrq, IndexPastTheHighestNoCapabilityOrNoInterruptIsRefused)
{
	struct {
		const char *what;
		u8 type;
		int idx;
		int err;
	} cases[] = {
		{"past the highest index", HT_CAPTYPE_IRQ, 4, -EINVAL},
		{"negative index", HT_CAPTYPE_IRQ, -1, -EINVAL},
		{"no interrupt capability", HT_CAPTYPE_MSI_MAPPING, 0, -EINVAL},
		{"the host has no interrupt to give", HT_CAPTYPE_IRQ, 3, -EBUSY},
	};
	for (auto &c : cases) {
		d.cfg[CAP + 3] = c.type;
		d.writes.clear();
		EXPECT_EQ(ht_create_irq(&dev, c.idx), c.err) << c.what;
		for (auto &w : d.writes)
			EXPECT_LT(w.first, HT_IRQ_VECTOR_REG(0)) << c.what << ": a vector register was written";
	}
}

TEST_F(HtIrq, HalvesAreWrittenOnlyWhenTheyChangeAndMaskingTouchesBitZero)
{
	constexpr unsigned IRQ = 200;
	ht_irq_cfg cfg = {&dev, count_update, CAP, HT_IRQ_VECTOR_REG(2), {0xffffffff, 0xffffffff}};
	set_irq_data(IRQ, &cfg);

	ht_irq_msg msg = {HT_IRQ_LOW_BASE | (0x41u << HT_IRQ_LOW_VECTOR_SHIFT) | HT_IRQ_LOW_IRQ_MASKED, 0};
	write_ht_irq_msg(IRQ, &msg);
	std::vector<std::pair<u8, u32>> both = {{0x14, msg.address_lo}, {0x15, 0}};
	EXPECT_EQ(d.writes, both);

	struct {
		const char *what;
		void (*op)(unsigned int);
		std::vector<std::pair<u8, u32>> writes;
	} steps[] = {
		{"unmask", unmask_ht_irq, {{0x14, msg.address_lo & ~HT_IRQ_LOW_IRQ_MASKED}}},
		{"unmask again", unmask_ht_irq, {}},
		{"mask", mask_ht_irq, {{0x14, msg.address_lo}}},
	};
	for (auto &s : steps) {
		d.writes.clear();
		s.op(IRQ);
		EXPECT_EQ(d.writes, s.writes) << s.what;
	}
	// A new high half alone writes its own register only.
	d.writes.clear();
	ht_irq_msg now;
	fetch_ht_irq_msg(IRQ, &now);
	EXPECT_EQ(now.address_lo, msg.address_lo);
	now.address_hi = 0x12;
	write_ht_irq_msg(IRQ, &now);
	std::vector<std::pair<u8, u32>> high = {{0x15, 0x12}};
	EXPECT_EQ(d.writes, high);
	EXPECT_EQ(d.regs[0x14], msg.address_lo);
	EXPECT_EQ(updates, 5);  // every write, changed or not
	set_irq_data(IRQ, nullptr);
}

}  // namespace
