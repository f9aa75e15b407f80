// A Xen HVM domain found (or not) through the hypervisor's CPUID leaves, and the unplugging of
// emulated devices with its boot option, against the device model's I/O ports.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "ioport_host.h"
#include "paravirt_host.h"
#include "xensim.h"

#include <asm/desc.h>
#include <asm/irq_vectors.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

namespace {

void set_signature(unsigned leaf, const char *sig, unsigned max_leaf)
{
	uint32_t w[3];
	memcpy(w, sig, 12);
	host_cpuid_set(leaf, 0, max_leaf, w[0], w[1], w[2]);
}

TEST(xen_hvm, XenIsFoundAtTheFirstBaseWithItsSignatureAndTwoMoreLeaves)
{
	struct {
		const char *name;
		std::vector<std::pair<unsigned, const char *>> leaves;
		unsigned found;
	} cases[] = {
		{"nothing", {}, 0},
		{"Xen at the first base", {{0x40000000, "XenVMMXenVMM"}}, 0x40000000},
		{"another hypervisor first", {{0x40000000, "KVMKVMKVM\0\0\0"}, {0x40000100, "XenVMMXenVMM"}}, 0x40000100},
		{"too few leaves", {{0x40000000, "XenVMMXenVMM"}}, 0},
	};
	for (const auto &c : cases) {
		host_reset();
		for (const auto &l : c.leaves)
			set_signature(l.first, l.second, l.first + (std::string(c.name) == "too few leaves" ? 1 : 2));
		EXPECT_EQ(xen_cpuid_base(), c.found) << c.name;
	}
	// On a machine without Xen the HVM start changes nothing.
	host_reset();
	xen_hvm_guest_init();
	EXPECT_EQ(xen_domain_type, XEN_NATIVE);
	EXPECT_TRUE(xensim::sim().calls.empty());
}

TEST(xen_hvm, UnplugOptionItemsSelectTheFirstNameTheyStart)
{
	struct {
		const char *arg;
		int flags;
		bool warned;
	} cases[] = {
		{"nics,never", 0x20002, false},
		{"n", XEN_UNPLUG_ALL_NICS, false},
		{",", XEN_UNPLUG_ALL, false},
		{"ide-disks,aux", XEN_UNPLUG_ALL_IDE_DISKS | XEN_UNPLUG_AUX_IDE_DISKS, false},
		{"unnecessary", XEN_UNPLUG_UNNECESSARY, false},
		{"bogus,nics", XEN_UNPLUG_ALL_NICS, true},
	};
	for (const auto &c : cases) {
		host_log_clear();
		xen_emul_unplug = 0;
		char buf[64];
		strcpy(buf, c.arg);
		EXPECT_EQ(parse_xen_emul_unplug(buf), 0);
		EXPECT_EQ(xen_emul_unplug, c.flags) << c.arg;
		EXPECT_EQ(host_log().find("unrecognised option 'bogus,nics' in parameter 'xen_emul_unplug'") !=
				  std::string::npos,
			  c.warned)
			<< c.arg;
	}
	xen_emul_unplug = 0;
}

// The HVM device model's ports: the magic at 0x10, the protocol version at 0x12.
struct device_model {
	uint16_t magic = 0x49d2;
	uint8_t version = 1;
	bool blacklist = false;  // the magic changes once the driver has said who it is
	void install()
	{
		host_io_register(0x10, 4, [this](int port, int) -> uint32_t { return port == 0x10 ? magic : version; },
				 [this](int port, int width, uint32_t) {
					 if (blacklist && port == 0x10 && width == 4)
						 magic = 0;
				 });
	}
};

TEST(xen_hvm, UnplugWritesTheChosenDevicesOnlyToAKnownDeviceModel)
{
	struct {
		const char *name;
		int option;
		device_model model;
		int unplugged;
		std::vector<host_io_access> writes;
	} cases[] = {
		{"no option: disks and NICs", 0, {}, 3,
		 {{true, 0x12, 2, 3}, {true, 0x10, 4, 1}, {true, 0x10, 2, 3}}},
		{"NICs only", XEN_UNPLUG_ALL_NICS, {}, 2,
		 {{true, 0x12, 2, 3}, {true, 0x10, 4, 1}, {true, 0x10, 2, 2}}},
		{"never", XEN_UNPLUG_NEVER | XEN_UNPLUG_ALL_NICS, {}, 0, {}},
		{"no magic", 0, {0x1234, 1, false}, 0, {}},
		{"no magic, unnecessary", XEN_UNPLUG_UNNECESSARY | XEN_UNPLUG_ALL_NICS, {0x1234, 1, false},
		 XEN_UNPLUG_UNNECESSARY | XEN_UNPLUG_ALL_NICS, {}},
		{"unknown protocol", 0, {0x49d2, 2, false}, 0, {}},
		{"blacklisted", 0, {0x49d2, 1, true}, 0, {{true, 0x12, 2, 3}, {true, 0x10, 4, 1}}},
	};
	for (auto &c : cases) {
		host_reset();
		host_io_reset();
		c.model.install();
		xen_emul_unplug = c.option;
		xen_platform_pci_unplug = 0;
		xen_unplug_emulated_devices();
		EXPECT_EQ(xen_platform_pci_unplug, c.unplugged) << c.name;
		std::vector<host_io_access> writes;
		for (const host_io_access &a : host_io_log())
			if (a.write)
				writes.push_back(a);
		EXPECT_EQ(writes, c.writes) << c.name;
	}
	xen_emul_unplug = 0;
	xen_platform_pci_unplug = 0;
}

}  // namespace

namespace {

TEST(xen_hvm, CallbackVectorIsAskedForAndItsGateInstalledOnce)
{
	static const struct {
		long answer;  // Xen's to set_param
		bool vector;
	} cases[] = {{0, true}, {-ENOSYS, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.answer);
		host_log_clear();
		std::vector<xen_hvm_param> asked;
		xensim::sim().unknown = [&](const xensim::call &call) -> long {
			if (call.op != __HYPERVISOR_hvm_op || call.args[0] != HVMOP_set_param)
				return -ENOSYS;
			asked.push_back(*(const xen_hvm_param *)call.args[1]);
			return c.answer;
		};
		xen_have_vector_callback = 1;
		clear_bit(XEN_HVM_EVTCHN_CALLBACK, used_vectors);
		xen_callback_vector();
		ASSERT_EQ(asked.size(), 1u);
		EXPECT_EQ(asked[0].domid, 0x7ff0);
		EXPECT_EQ(asked[0].index, 0u);
		EXPECT_EQ(asked[0].value, (2ULL << 56) | 0xe9);
		EXPECT_EQ(xen_have_vector_callback, c.vector ? 1 : 0);
		EXPECT_EQ(test_bit(XEN_HVM_EVTCHN_CALLBACK, used_vectors) != 0, c.vector);
		const char *said = c.vector ? "Xen HVM callback vector for event delivery is enabled"
					    : "Request for Xen HVM callback vector failed.";
		EXPECT_NE(host_log().find(said), std::string::npos);
		if (c.vector) {
			// After a resume: asked again, the gate stays as it is.
			xen_callback_vector();
			EXPECT_EQ(asked.size(), 2u);
		}
	}
	clear_bit(XEN_HVM_EVTCHN_CALLBACK, used_vectors);
	xen_have_vector_callback = 0;
}

}  // namespace
