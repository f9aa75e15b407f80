// USB host controllers taken from the firmware in the final phase, against model controllers:
// UHCI registers on simulated ports, OHCI, EHCI and xHCI registers in a host buffer standing
// for BAR 0, and EHCI's legacy support in configuration space with a firmware that lets go
// (or not) when asked.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/usb_pci_quirks.h>

#include <cstdlib>
#include <functional>

namespace {

struct bar_block {
	void *mem;
	size_t size;
	explicit bar_block(size_t n) : mem(aligned_alloc(n, n)), size(n) { memset(mem, 0, n); }
	~bar_block() { free(mem); }
	u32 &reg(size_t off) { return *reinterpret_cast<u32 *>(static_cast<u8 *>(mem) + off); }
	u32 phys() { return (u32)host_phys_of(mem); }
};

// A controller at 00:05.0 of the given class with BAR 0 (size bytes at block) decoding memory.
fake_function &controller(quirk_world &w, u32 class_prog, bar_block &block, u32 size)
{
	fake_function &f = w.add(PCI_DEVFN(5, 0), 0x1b36, 0x000d, class_prog << 8);
	f.bar(PCI_BASE_ADDRESS_0, block.phys(), size, 0);
	f.set16(PCI_COMMAND, PCI_COMMAND_MEMORY);
	return f;
}

void run_final(quirk_world &w)
{
	w.scan();
	host_log_clear();
	pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(5, 0)));
}

TEST(UsbHandoff, UhciIsResetWhenAnythingStillUsesIt)
{
	struct {
		const char *what;
		u16 command, legsup, cmd, intr;
		bool has_io_bar;
		bool reset;
		bool stuck;
	} cases[] = {
		{"quiet and configured", PCI_COMMAND_IO, 0x0000, 0x0048, 0x0002, true, false, false},
		{"legacy emulation on", PCI_COMMAND_IO, 0x0010, 0x0048, 0x0000, true, true, false},
		{"running", PCI_COMMAND_IO, 0x0000, 0x0049, 0x0000, true, true, false},
		{"not configured", PCI_COMMAND_IO, 0x0000, 0x0008, 0x0000, true, true, false},
		{"interrupts on", PCI_COMMAND_IO, 0x0000, 0x0048, 0x0004, true, true, false},
		{"reset does not finish", PCI_COMMAND_IO, 0x0000, 0x0049, 0x0000, true, true, true},
		{"I/O decoding off", 0, 0x0010, 0x0048, 0x0000, true, false, false},
		{"no I/O BAR", PCI_COMMAND_IO, 0x0010, 0x0048, 0x0000, false, false, false},
	};
	for (auto &c : cases) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(5, 0), 0x8086, 0x7020, 0x0c030001);
		if (c.has_io_bar)
			f.bar(0x20, 0xc040, 32, PCI_BASE_ADDRESS_SPACE_IO);
		f.set16(PCI_COMMAND, c.command);
		f.set16(0xc0, c.legsup);
		f.writable32(0xc0, 0xffff);
		w.scan();
		host_io_reset();
		// The command register is read first unless the legacy word already asked for a reset;
		// after the reset it reads back with the reset bit still set or cleared.
		u32 after = c.stuck ? 2u : 0u;
		if (c.legsup & 0x20bf)
			host_io_queue(0xc040, {after});
		else
			host_io_queue(0xc040, {c.cmd, after});
		host_io_queue(0xc044, {c.intr});
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(5, 0)));
		std::vector<host_io_access> writes;
		for (auto &a : host_io_log())
			if (a.write)
				writes.push_back(a);
		std::vector<host_io_access> expect;
		if (c.reset)
			expect = {{true, 0xc040, 2, 2}, {true, 0xc044, 2, 0}, {true, 0xc040, 2, 0}};
		EXPECT_EQ(writes, expect) << c.what;
		EXPECT_EQ(f.get32(0xc0) & 0xffff, c.reset ? 0x8f00u : c.legsup) << c.what;
		EXPECT_EQ(w.logged("HCRESET not completed yet!"), c.stuck) << c.what;
	}
}

TEST(UsbHandoff, OhciIsTakenAndReset)
{
	struct {
		const char *what;
		u32 control;
		bool warned;
	} cases[] = {
		{"firmware not routing interrupts", 0x00000280, false},
		{"firmware keeps ownership", 0x00000380, true},
	};
	for (auto &c : cases) {
		bar_block regs(4096);
		regs.reg(0x04) = c.control;
		quirk_world w;
		controller(w, 0x0c0310, regs, 4096);
		run_final(w);
		EXPECT_EQ(regs.reg(0x10), c.warned ? 1u << 30 : 0u) << c.what;
		EXPECT_EQ(regs.reg(0x08), c.warned ? 8u : 0u) << c.what;
		EXPECT_EQ(w.logged("OHCI: BIOS handoff failed (BIOS bug?) 00000380"), c.warned) << c.what << host_log();
		// Reset, keeping only remote wake-up; every interrupt off and acknowledged.
		EXPECT_EQ(regs.reg(0x04), 0x200u) << c.what;
		EXPECT_EQ(regs.reg(0x14), 0xffffffffu);
		EXPECT_EQ(regs.reg(0x0c), 0xffffffffu);
		EXPECT_EQ(host_early_ioremap().io_live, 0);
	}
}

// EHCI legacy support at 0x68 in configuration space; the firmware model clears its semaphore
// when the OS semaphore is written, if it cooperates.
bool firmware_lets_go;
int legsup_reads;

int ehci_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (where == 0x68)
		legsup_reads++;
	return fake_space->read(bus->number, devfn, where, size, val);
}

int ehci_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	int r = fake_space->write(bus->number, devfn, where, size, val);
	if (firmware_lets_go && where == 0x6b && size == 1 && (val & 1))
		fake_space->fns[{bus->number, (int)devfn}].cfg[0x6a] &= ~1;
	return r;
}

const pci_ops ehci_ops = {.read = ehci_read, .write = ehci_write};

TEST(UsbHandoff, EhciFirmwareSemaphoreIsHandedOverOrOverruled)
{
	struct {
		const char *what;
		bool owned, lets_go;
		bool warned, companions;
	} cases[] = {
		{"not owned", false, false, false, false},
		{"owned, released when asked", true, true, false, true},
		{"owned and kept", true, false, true, true},
	};
	for (auto &c : cases) {
		firmware_lets_go = c.lets_go;
		bar_block regs(4096);
		regs.reg(0x00) = 0x01000010;  // capability length 0x10
		regs.reg(0x08) = 0x6800;      // legacy support at 0x68
		regs.reg(0x10 + 0x40) = 1;    // ports routed here
		regs.reg(0x10 + 0x04) = 1u << 12;
		quirk_world w(&ehci_ops);
		fake_function &f = controller(w, 0x0c0320, regs, 4096);
		f.set32(0x68, 0x00000001 | (c.owned ? 1u << 16 : 0));
		f.set32(0x6c, 0xe03f);
		f.writable32(0x68, 0xffff0000);
		f.writable32(0x6c, 0xffffffff);
		run_final(w);
		u32 legsup = f.get32(0x68);
		EXPECT_EQ((legsup >> 24) & 1, c.owned ? 1u : 0u) << c.what;  // the OS asked
		EXPECT_EQ((legsup >> 16) & 1, 0u) << c.what;                 // the firmware let go, or was made to
		EXPECT_EQ(f.get32(0x6c), 0u) << c.what;
		EXPECT_EQ(w.logged("EHCI: BIOS handoff failed (BIOS bug?) 01010001"), c.warned) << c.what << host_log();
		EXPECT_EQ(regs.reg(0x10 + 0x40), c.companions ? 0u : 1u) << c.what;
	}
	firmware_lets_go = false;
}

TEST(UsbHandoff, EhciCapabilityWalkIsBoundedAlignedAndTheControllerHalted)
{
	struct {
		const char *what;
		u32 first;          // the list's start in the capability parameters
		u32 cap;            // the dword there
		u32 status;         // USBSTS as the firmware left it
		int reads_at_most;  // of 0x68
		const char *line;
	} cases[] = {
		{"a list that loops", 0x6800, 0x0000680a, 1u << 12, 63, "EHCI: capability loop?"},
		{"a misaligned pointer ends it", 0x6800, 0x00006a0a, 1u << 12, 1, nullptr},
		{"an id of 0 ends it", 0x6800, 0x00007000, 1u << 12, 1, nullptr},
		{"a misaligned start is not read", 0x6900, 0x0000000a, 1u << 12, 0, nullptr},
		{"a running controller is stopped", 0, 0, 0x0000, 0, nullptr},
	};
	for (auto &c : cases) {
		bar_block regs(4096);
		regs.reg(0x00) = 0x01000020;
		regs.reg(0x08) = c.first;
		regs.reg(0x20 + 0x00) = 0x00080001;  // running
		regs.reg(0x20 + 0x04) = c.status;
		regs.reg(0x20 + 0x08) = 0x3f;
		quirk_world w(&ehci_ops);
		fake_function &f = controller(w, 0x0c0320, regs, 4096);
		f.set32(0x68, c.cap);
		f.set32(0x6c, 0x0000000a);
		legsup_reads = 0;
		run_final(w);
		EXPECT_LE(legsup_reads, c.reads_at_most) << c.what;
		for (auto &a : w.space.log)
			EXPECT_FALSE(a.where == 0x6a || a.where == 0x69) << c.what;
		if (c.line) {
			EXPECT_TRUE(w.logged(c.line)) << c.what << host_log();
		} else {
			EXPECT_FALSE(w.logged("capability loop")) << c.what;
		}
		EXPECT_EQ(regs.reg(0x20) & 1, c.status ? 1u : 0u) << c.what;  // run bit
		EXPECT_EQ(regs.reg(0x20 + 0x08), 0u) << c.what;
		EXPECT_EQ(regs.reg(0x20 + 0x04), 0x3fu) << c.what;  // status acknowledged
	}
}

TEST(UsbHandoff, XhciIsTakenWaitedForAndHalted)
{
	struct {
		const char *what;
		u32 legacy;      // the legacy-support dword (0: no such capability)
		u32 status;
		u32 legacy_after;
		const char *lines[2];
	} cases[] = {
		{"no legacy support, halted", 0, 0x1, 0, {nullptr, nullptr}},
		{"firmware does not own it", 0x00000001, 0x1, 0x00000001, {nullptr, nullptr}},
		{"firmware keeps it", 0x00010001, 0x1, 0x00000001, {"xHCI BIOS handoff failed (BIOS bug ?) 00010001", nullptr}},
		{"never ready, never halts", 0x00000001, 0x800, 0x00000001,
			{"xHCI HW not ready after 5 sec (HC bug?) status = 0x800",
				"xHCI HW did not halt within 2000 usec status = 0x800"}},
	};
	for (auto &c : cases) {
		bar_block regs(8192);
		regs.reg(0x00) = 0x01000040;
		regs.reg(0x10) = (0x400u / 4) << 16;
		// A protocol capability first, then legacy support further on.
		regs.reg(0x400) = 0x00000202;
		if (c.legacy)
			regs.reg(0x408) = c.legacy;
		else
			regs.reg(0x400) = 0x00000002;
		regs.reg(0x40) = 0x00000405;  // running, interrupts on
		regs.reg(0x44) = c.status;
		quirk_world w;
		controller(w, 0x0c0330, regs, 8192);
		run_final(w);
		if (c.legacy) {
			EXPECT_EQ(regs.reg(0x408), c.legacy_after) << c.what;
			EXPECT_EQ(regs.reg(0x40c), 0xe1fe6u) << c.what;
		}
		EXPECT_EQ(regs.reg(0x40), 0u) << c.what;
		for (const char *line : c.lines) {
			if (line) {
				EXPECT_TRUE(w.logged(line)) << c.what << host_log();
			}
		}
		if (!c.lines[0]) {
			EXPECT_EQ(host_log().find("xHCI"), std::string::npos) << c.what << host_log();
		}
		EXPECT_EQ(host_early_ioremap().io_live, 0);
	}
}

TEST(UsbHandoff, XhciCapabilityWalkStopsAtTheMappingsEnd)
{
	struct {
		const char *what;
		u32 first;  // dword index of the first capability
		u32 cap;    // the dword there
	} cases[] = {
		{"first capability past the end", 0x1000 / 4, 0},
		{"first capability in the last dword", 0xffc / 4, 0},
		{"next pointer past the end", 0xf00 / 4, 0x0000ff02},
	};
	for (auto &c : cases) {
		// BAR 0 is the first 4 KB of the block; past it lies what a walk must never touch.
		bar_block regs(8192);
		regs.reg(0x00) = 0x01000040;
		regs.reg(0x10) = c.first << 16;
		if (c.first * 4 < 0x1000 - 4)
			regs.reg(c.first * 4) = c.cap;
		for (size_t off = 0x1000; off < 0x2000; off += 8)
			regs.reg(off) = 0x00010001;
		regs.reg(0x44) = 1;
		quirk_world w;
		controller(w, 0x0c0330, regs, 4096);
		run_final(w);
		for (size_t off = 0x1000; off < 0x2000; off += 4)
			ASSERT_EQ(regs.reg(off), off & 4 ? 0u : 0x00010001u) << c.what << " " << off;
		EXPECT_EQ(host_log().find("BIOS handoff"), std::string::npos) << c.what;
	}
}

TEST(UsbHandoff, HandshakeLooksBeforeEachWait)
{
	u32 reg = 0x5;
	EXPECT_EQ(handshake(&reg, 0x4, 0x4, 0, 10), 0);
	EXPECT_EQ(handshake(&reg, 0x2, 0x2, 100, 10), -ETIMEDOUT);
	EXPECT_EQ(handshake(&reg, 0x2, 0x0, 100, 10), 0);
}

}  // namespace
