// Error reporting: the queue of error sources a root port fills from its interrupt, the lines
// an error prints for the status a function holds, and which function a source names.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/slab.h>

#include "../../../drivers/pci/pcie/aer/aerdrv.h"

#include <string>
#include <vector>

namespace {

// The ring takes AER_ERROR_SOURCES_MAX - 1 entries, as a ring does that tells full from empty by
// its two indices alone.
TEST(AerQueue, NinetyNineWaitAndTheHundredthIsDropped)
{
	host_reset();
	// Zeroed memory gives an empty queue; the lock still needs its own initialisation before the
	// first call.
	auto *rpc = static_cast<aer_rpc *>(kzalloc(sizeof(aer_rpc), GFP_KERNEL));
	spin_lock_init(&rpc->e_lock);
	for (u32 i = 0; i < AER_ERROR_SOURCES_MAX - 1; i++)
		ASSERT_TRUE(aer_queue_source(rpc, 4, i)) << i;
	// A refused source must leave the queue as it was: the loop below reads back the accepted ids
	// in order and then finds nothing, so 999 was not stored over an older entry.
	EXPECT_FALSE(aer_queue_source(rpc, 4, 999));
	aer_err_source e;
	for (u32 i = 0; i < AER_ERROR_SOURCES_MAX - 1; i++) {
		ASSERT_TRUE(get_e_source(rpc, &e));
		EXPECT_EQ(e.id, i);
	}
	EXPECT_FALSE(get_e_source(rpc, &e));
	// The indices wrap: the ring keeps working past its end.
	for (u32 i = 0; i < 150; i++) {
		// One entry is held at a time and the rounds outnumber the slots, so the wrap is crossed
		// with the queue going from empty to one entry and back.
		ASSERT_TRUE(aer_queue_source(rpc, 1, i));
		ASSERT_TRUE(get_e_source(rpc, &e));
		EXPECT_EQ(e.id, i);
	}
	kfree(rpc);
}

// A function at bus 2, device 0 with the AER capability at 0x100 (the PCI Express one at 0x40).
struct aer_function {
	// The constructor stores the addresses of space and bus in fake_space and dev.bus, so an
	// object must stay where it was built, and only one may be in use at a time.
	fake_config_space space;
	pci_bus bus{};
	pci_dev dev{};
	explicit aer_function(u8 hdr_type = 0)
	{
		fake_function &f = space.add(2, 0, 0x1af4, 0x1044, 0x00ff0000, hdr_type);
		f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f.set8(PCI_CAPABILITY_LIST, 0x40);
		f.set8(0x40, PCI_CAP_ID_EXP);
		f.set16(0x40 + PCI_EXP_DEVCTL, 0xf);
		// An extended capability header: the id in the low 16 bits, version 1 from bit 16, and a
		// next offset of 0 in the top bits, which ends the list.
		f.set32(0x100, PCI_EXT_CAP_ID_ERR | 1u << 16);
		fake_space = &space;
		bus.ops = &fake_pci_ops;
		bus.number = 2;
		dev.bus = &bus;
		dev.devfn = 0;
		dev.vendor = 0x1af4;
		dev.device = 0x1044;
		dev.hdr_type = hdr_type;
		// Offset 0x100 is the first byte past the classic 256, so the device has to claim the full
		// extended space for the capability to be within reach.
		dev.cfg_size = 4096;
		// No enabling call runs here; the count is set by hand so that the device passes for
		// enabled.
		__atomic_store_n(&dev.enable_cnt.counter, 1, __ATOMIC_SEQ_CST);
		dev_set_name(&dev.dev, "0000:02:00.0");
	}
	~aer_function()
	{
		// dev_set_name allocated the name, and no release of the device runs to free it.
		kfree(const_cast<char *>(dev.dev.kobj.name));
		fake_space = nullptr;
	}
	fake_function &fn() { return space.fns[{2, 0}]; }
};

TEST(AerPrint, LinesForTheStatusHeld)
{
	struct print_case {
		const char *what;
		int severity;
		u32 status, mask, first, header[4];
		// Pieces that must each occur somewhere in the log; their order is not checked.
		std::vector<std::string> lines;
	} cases[] = {
		{"receiver error", AER_CORRECTABLE, 0x1, 0x2000, 0, {},
			{"PCIE Bus Error: severity=Corrected, type=Physical Layer, id=0200(Receiver ID)",
				"device [1af4:1044] error status/mask=00000001/00002000", "[ 0] Receiver Error         (First)"}},
		{"bad DLLP and replay timeout", AER_CORRECTABLE, 0x1080, 0, 12, {},
			{"type=Data Link Layer, id=0200(Transmitter ID)", "[ 7] Bad DLLP              \n",
				"[12] Replay Timer Timeout  \n"}},  // a first error is kept for uncorrectable ones only
		{"masked bit not listed, unknown bit named so", AER_CORRECTABLE, 0x2002, 0x2000, 0, {},
			{"type=Transaction Layer", "[ 1] Unknown Error Bit\n"}},
		{"poisoned TLP with its header", AER_NONFATAL, 0x1000, 0, 12, {0x40000001, 0x0000000f, 0xfee00000, 0},
			{"severity=Uncorrected (Non-Fatal), type=Transaction Layer, id=0200(Receiver ID)",
				"[12] Poisoned TLP           (First)", "TLP Header: 40000001 0000000f fee00000 00000000"}},
		{"completer abort", AER_NONFATAL, 0x8000, 0, 15, {}, {"id=0200(Completer ID)"}},
		{"unsupported request", AER_FATAL, 0x100000, 0, 20, {},
			{"severity=Uncorrected (Fatal), type=Transaction Layer, id=0200(Requester ID)"}},
		{"data link protocol", AER_FATAL, 0x10, 0, 4, {}, {"type=Data Link Layer"}},
	};
	for (const print_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		aer_function f(1);  // a bridge: fatal errors are read too
		int cor = c.severity == AER_CORRECTABLE;
		// Correctable errors have their own status and mask registers; non-fatal and fatal ones
		// share the uncorrectable pair.
		f.fn().set32(0x100 + (cor ? PCI_ERR_COR_STATUS : PCI_ERR_UNCOR_STATUS), c.status);
		f.fn().set32(0x100 + (cor ? PCI_ERR_COR_MASK : PCI_ERR_UNCOR_MASK), c.mask);
		// Written for correctable cases too: the replay timeout case holds 12 here with status bit
		// 12 set, yet its expected line ends without "(First)".
		f.fn().set32(0x100 + PCI_ERR_CAP, c.first);
		for (int i = 0; i < 4; i++)
			f.fn().set32(0x100 + PCI_ERR_HEADER_LOG + 4 * i, c.header[i]);
		aer_err_info info{};
		info.severity = c.severity;
		// This fills info from the registers, and aer_print_error prints from info, so the order
		// matters.
		ASSERT_EQ(get_device_error_info(&f.dev, &info), 1);
		aer_print_error(&f.dev, &info);
		for (const std::string &l : c.lines)
			EXPECT_NE(host_log().find(l), std::string::npos) << l << "\n" << host_log();
		// Checked both ways, so a header printed without cause fails as well. Status 0x1080 shares
		// bit 12 with the poisoned TLP's 0x1000, but being correctable it must print no header.
		bool logged = !cor && (c.status & AER_LOG_TLP_MASKS);
		EXPECT_EQ(host_log().find("TLP Header") != std::string::npos, logged) << host_log();
	}
}

TEST(AerPrint, FatalOnAnEndpointIsNotRead)
{
	host_reset();
	// Header type 0 makes this an endpoint, unlike the bridge in the test above. The status set
	// below must not show in the output: the type is printed as unaccessible.
	aer_function f;
	f.fn().set32(0x100 + PCI_ERR_UNCOR_STATUS, 0x40000);
	aer_err_info info{};
	info.severity = AER_FATAL;
	ASSERT_EQ(get_device_error_info(&f.dev, &info), 1);
	aer_print_error(&f.dev, &info);
	EXPECT_NE(host_log().find("PCIE Bus Error: severity=Uncorrected (Fatal), type=Unaccessible, "
				  "id=0200(Unregistered Agent ID)"),
		std::string::npos)
		<< host_log();
}

TEST(AerSource, FunctionNamedBySourceIdOrByStatus)
{
	struct source_case {
		const char *what;
		// Bus number in the high byte, device and function in the low one: 0x0200 is the function
		// built here, 0x0300 lies on bus 3, and 0x0018 is device 3, function 0 on bus 0.
		u16 id;
		bool multi;
		u32 status;  // uncorrectable status the function holds
		int stop;  // find_device_iter's answer
		int found;
	} cases[] = {
		{"named by its id", 0x0200, false, 0, 1, 1},
		{"another id", 0x0300, false, 0x1000, 0, 0},
		{"bus 0: found by status", 0x0018, false, 0x1000, 1, 1},
		{"bus 0, nothing held", 0x0018, false, 0, 0, 0},
		{"multiple: named, search goes on", 0x0200, true, 0, 0, 1},
		{"multiple: other id, found by status", 0x0300, true, 0x1000, 0, 1},
	};
	for (const source_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		aer_function f;
		f.fn().set32(0x100 + PCI_ERR_UNCOR_STATUS, c.status);
		aer_err_info info{};
		info.id = c.id;
		info.severity = AER_NONFATAL;
		info.multi_error_valid = c.multi;
		EXPECT_EQ(find_device_iter(&f.dev, &info), c.stop);
		// The count is separate from the answer: with several errors reported the function is
		// recorded, yet the answer stays 0 so that a walk goes on to further functions.
		EXPECT_EQ(info.error_dev_num, c.found);
	}
}

}  // namespace
