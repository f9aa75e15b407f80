// The kit's interpreter over QEMU's own DSDTs (pc and q35) and over compiled test methods:
// each method kind, regions and fields, references, _OSI, Notify, _INI order, and the faults
// that must fail a method with a kit status (bad opcode, runaway recursion, uninitialised
// locals, division by zero) while the kernel goes on.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "slab_host.h"

#include <asm/irqflags.h>
#include <quorv/slab.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<u8> read_table(const char *name)
{
	std::string path = std::string(KIT_TABLES) + "/" + name;
	FILE *f = fopen(path.c_str(), "rb");
	std::vector<u8> bytes;
	if (!f)
		return bytes;
	int c;
	while ((c = fgetc(f)) != EOF)
		bytes.push_back((u8)c);
	fclose(f);
	return bytes;
}

class KitTest : public ::testing::Test {
protected:
	std::vector<std::vector<u8>> tables;

	void SetUp() override
	{
		memset(&fake_os.ports, 0, sizeof(fake_os.ports));
		memset(&fake_os.config, 0, sizeof(fake_os.config));
		fake_os.functions.clear();
		fake_os.port_writes.clear();
		fake_os.queued.clear();
		fake_os.extra_interface.clear();
		acpi_gbl_integer_bit_width = 64;
		// Fixtures of other files leave their namespace loaded: start from none.
		acpi_terminate();
		ASSERT_EQ(acpi_initialize_subsystem(), AE_OK);
	}
	void TearDown() override { acpi_terminate(); }

	void load(const char *name)
	{
		tables.push_back(read_table(name));
		ASSERT_GT(tables.back().size(), 36u) << name;
		ASSERT_EQ(acpi_load_table(reinterpret_cast<acpi_table_header *>(tables.back().data())), AE_OK);
	}

	acpi_status eval(const char *path, std::vector<acpi_object> args, acpi_object **out)
	{
		acpi_object_list list = {(u32)args.size(), args.data()};
		acpi_buffer buf = {ACPI_ALLOCATE_BUFFER, nullptr};
		acpi_status status = acpi_evaluate_object(nullptr, path, &list, &buf);
		*out = static_cast<acpi_object *>(buf.pointer);
		return status;
	}

	u64 eval_int(const char *path, std::vector<acpi_object> args = {})
	{
		acpi_object *obj;
		acpi_status status = eval(path, args, &obj);
		EXPECT_EQ(status, AE_OK) << path << ": " << acpi_format_exception(status);
		if (status != AE_OK || !obj)
			return ~0ull;
		EXPECT_EQ(obj->type, (u32)ACPI_TYPE_INTEGER) << path;
		u64 v = obj->integer.value;
		kfree(obj);
		return v;
	}

	acpi_status eval_status(const char *path, std::vector<acpi_object> args = {})
	{
		acpi_object *obj;
		acpi_status status = eval(path, args, &obj);
		kfree(obj);
		return status;
	}
};

acpi_object integer(u64 v)
{
	acpi_object o{};
	o.integer.type = ACPI_TYPE_INTEGER;
	o.integer.value = v;
	return o;
}

acpi_object string(const char *s)
{
	acpi_object o{};
	o.string.type = ACPI_TYPE_STRING;
	o.string.length = (u32)strlen(s);
	o.string.pointer = const_cast<char *>(s);
	return o;
}

TEST_F(KitTest, MethodsComputeWhatTheirSourceSays)
{
	load("methods.aml");
	struct {
		const char *path;
		std::vector<acpi_object> args;
		u64 expected;
	} cases[] = {
		{"\\INT1", {}, 0x1234},
		{"\\ADD2", {integer(40), integer(2)}, 42},
		{"\\LOOP", {integer(5)}, 1 + 2 + 4 + 5},  // 3 skipped by Continue
		{"\\LOOP", {integer(100)}, 1 + 2 + 4 + 5 + 6 + 7},  // Break once above 20
		{"\\PKGS", {}, 6},
		{"\\IDX", {integer(0), integer(77)}, 77},
		{"\\CPYS", {integer(0)}, 1},  // a copy's element changed
		{"\\CPYS", {integer(1)}, 1},  // an element still held elsewhere replaced
		{"\\CPYS", {integer(2)}, 1},  // a Store's result changed
		{"\\NEST", {integer(4)}, 10 | (5 << 8)},
		{"\\IDXT", {integer(0)}, 14},
		{"\\IDXT", {integer(1)}, 2},
		{"\\IDXT", {integer(2)}, 5 + 3},
		{"\\ELIF", {integer(1)}, 10},
		{"\\ELIF", {integer(2)}, 20},
		{"\\ELIF", {integer(9)}, 30},
		{"\\LOGI", {integer(1), integer(0)}, 0},
		{"\\LOGI", {integer(0), integer(0)}, ~0ull},
		{"\\DIVM", {integer(47), integer(10)}, (4 << 8) | 7},
		{"\\IDXF", {}, 0},
		{"\\MUTX", {}, 1},
	};
	for (auto &c : cases)
		EXPECT_EQ(eval_int(c.path, c.args), c.expected) << c.path;
}

// A method run with interrupts off (a link's settings put back on resume) asks for no memory it
// would wait for: waiting turns interrupts on.
TEST_F(KitTest, MethodsRunWithInterruptsOffTakeMemoryWithoutWaiting)
{
	load("methods.aml");
	long before = host_kmalloc_waits_with_irqs_off();
	local_irq_disable();
	u64 packages = eval_int("\\PKGS");
	u64 loop = eval_int("\\LOOP", {integer(5)});
	local_irq_enable();
	EXPECT_EQ(packages, 6u);
	EXPECT_EQ(loop, 12u);
	EXPECT_EQ(host_kmalloc_waits_with_irqs_off(), before);
}

// A method's own operation region is reported made while the method runs and gone when it
// returns, so its range does not stay claimed by the firmware.
TEST_F(KitTest, AMethodsOwnRegionIsReportedGoneWhenItReturns)
{
	load("methods.aml");
	fake_os.region_events.clear();
	fake_os.ports[0x2F0] = 0x5A;
	EXPECT_EQ(eval_int("\\LREG", {}), 0x5Au);
	using ev = fake_os_state::region_event;
	EXPECT_EQ(fake_os.region_events,
		  (std::vector<ev>{{1, ACPI_ADR_SPACE_SYSTEM_IO, 0x2F0, 8}, {-1, ACPI_ADR_SPACE_SYSTEM_IO, 0x2F0, 8}}));
}

// A method's names leave the namespace, and every lookup, when it returns: the same names are
// made afresh by the next call, and none is found from outside afterwards.
TEST_F(KitTest, AMethodsNamesAreMadeAgainByEachCall)
{
	load("methods.aml");
	fake_os.ports[0x2F0] = 0x5A;
	for (int call = 0; call < 3; call++)
		EXPECT_EQ(eval_int("\\LREG", {}), 0x5Au) << call;
	acpi_handle h;
	for (const char *path : {"\\LREG.MOR_", "\\LREG.LP0_", "\\MOR_", "\\LP0_"})
		EXPECT_EQ(acpi_get_handle(nullptr, path, &h), AE_NOT_FOUND) << path;
}

TEST_F(KitTest, BuffersStringsAndFieldsHoldTheirBytes)
{
	load("methods.aml");
	acpi_object *obj;
	std::vector<acpi_object> args = {integer(0xa1b2c3d4)};
	ASSERT_EQ(eval("\\CFLD", args, &obj), AE_OK);
	ASSERT_EQ(obj->type, (u32)ACPI_TYPE_BUFFER);
	ASSERT_EQ(obj->buffer.length, 8u);
	const u8 expected[] = {1, 0, 0xd4, 0xc3, 0xb2, 0xa1, 0, 0};
	EXPECT_EQ(memcmp(obj->buffer.pointer, expected, 8), 0);
	kfree(obj);

	ASSERT_EQ(eval("\\STRS", {}, &obj), AE_OK);
	ASSERT_EQ(obj->type, (u32)ACPI_TYPE_STRING);
	EXPECT_STREQ(obj->string.pointer, "ab31");
	kfree(obj);

	// A 4-bit field in the high half of port 0x81: the low half is preserved.
	fake_os.ports[0x81] = 0x05;
	fake_os.ports[0x80] = 0x99;
	EXPECT_EQ(eval_int("\\IOW", {integer(0xa)}), 0x99u);
	EXPECT_EQ(fake_os.ports[0x81], 0xa5);
}

// A configuration region reaches its own function: on the root bus by its address, behind a
// bridge on the bridge's secondary bus (read from the bridge itself).
TEST_F(KitTest, ConfigurationRegionsReachFunctionsBehindBridges)
{
	auto function = [](u32 bus, u32 dev, u32 fn, u16 vendor) -> std::array<u8, 256> & {
		std::array<u8, 256> &c = fake_os.functions[fake_pci_key(bus, dev, fn)];
		c.fill(0);
		c[0] = (u8)vendor;
		c[1] = (u8)(vendor >> 8);
		return c;
	};
	function(0, 0, 0, 0x8086);
	std::array<u8, 256> &bridge = function(0, 0x1e, 0, 0x8086);
	bridge[0x0e] = 0x81;  // a PCI-to-PCI bridge (multi-function bit set)
	bridge[0x18] = 0;     // primary bus
	bridge[0x19] = 5;     // secondary bus
	function(5, 3, 1, 0x1234);
	function(0, 3, 1, 0xdead);  // the same address on the root bus: the wrong function
	load("pcibridge.aml");
	EXPECT_EQ(eval_int("\\_SB.PCI0.HB.RVID"), 0x8086u);
	EXPECT_EQ(eval_int("\\_SB.PCI0.BR1.DEV.RVID"), 0x1234u);
}

TEST_F(KitTest, FaultsFailTheMethodNotTheKernel)
{
	load("methods.aml");
	struct {
		const char *path;
		std::vector<acpi_object> args;
		acpi_status expected;
	} cases[] = {
		{"\\RECU", {integer(0)}, AE_AML_METHOD_LIMIT},
		{"\\BCD", {integer(0x12)}, AE_AML_BAD_OPCODE},
		{"\\UNIN", {integer(0)}, AE_AML_UNINITIALIZED_LOCAL},
		{"\\DIV0", {integer(0)}, AE_AML_DIVIDE_BY_ZERO},
		{"\\IDX", {integer(3), integer(1)}, AE_AML_PACKAGE_LIMIT},
		{"\\NONE", {}, AE_NOT_FOUND},
	};
	for (auto &c : cases)
		EXPECT_EQ(eval_status(c.path, c.args), c.expected) << c.path;
	// The interpreter still works afterwards.
	EXPECT_EQ(eval_int("\\ADD2", {integer(1), integer(2)}), 3u);
}

TEST_F(KitTest, DeviceIdentificationAndStatus)
{
	load("methods.aml");
	acpi_handle dev;
	ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.DEV0", &dev), AE_OK);
	acpi_device_info *info;
	ASSERT_EQ(acpi_get_object_info(dev, &info), AE_OK);
	EXPECT_STREQ(info->hardware_id.string, "PNP0A03");
	EXPECT_STREQ(info->unique_id.string, "5");
	ASSERT_EQ(info->compatible_id_list.count, 2u);
	EXPECT_STREQ(info->compatible_id_list.ids[0].string, "PNP0A08");
	EXPECT_STREQ(info->compatible_id_list.ids[1].string, "QRVTEST1");
	EXPECT_EQ(info->address, 0x00010002u);
	EXPECT_EQ(info->current_status, 0x0bu);
	kfree(info);

	acpi_buffer path = {ACPI_ALLOCATE_BUFFER, nullptr};
	ASSERT_EQ(acpi_get_name(dev, ACPI_FULL_PATHNAME, &path), AE_OK);
	EXPECT_STREQ(static_cast<char *>(path.pointer), "\\_SB_.DEV0");
	kfree(path.pointer);
}

TEST_F(KitTest, InitRunsOnlyForPresentDevices)
{
	load("methods.aml");
	ASSERT_EQ(acpi_initialize_objects(0), AE_OK);
	EXPECT_EQ(eval_int("\\INIS"), 1u);
}

TEST_F(KitTest, OsiAnswersKitNamesAndTheServicesLayer)
{
	load("methods.aml");
	EXPECT_EQ(eval_int("\\OSIQ", {string("Windows 2006")}), ~0ull);
	EXPECT_EQ(eval_int("\\OSIQ", {string("Quorv")}), 0u);
	fake_os.extra_interface = "Quorv";
	EXPECT_EQ(eval_int("\\OSIQ", {string("Quorv")}), ~0ull);
}

std::vector<std::pair<acpi_handle, u32>> notified;

void record_notify(acpi_handle h, u32 value, void *) { notified.push_back({h, value}); }

TEST_F(KitTest, NotifyReachesSystemAndDeviceHandlersLater)
{
	load("methods.aml");
	notified.clear();
	acpi_handle dev;
	ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.DEV0", &dev), AE_OK);
	ASSERT_EQ(acpi_install_notify_handler(ACPI_ROOT_OBJECT, ACPI_SYSTEM_NOTIFY, record_notify, nullptr), AE_OK);
	ASSERT_EQ(acpi_install_notify_handler(dev, ACPI_DEVICE_NOTIFY, record_notify, nullptr), AE_OK);
	EXPECT_EQ(acpi_install_notify_handler(dev, ACPI_DEVICE_NOTIFY, record_notify, nullptr), AE_ALREADY_EXISTS);
	EXPECT_EQ(eval_status("\\_SB.DEV0.NTFY", {integer(1)}), AE_OK);
	EXPECT_EQ(eval_status("\\_SB.DEV0.NTFY", {integer(0x80)}), AE_OK);
	EXPECT_TRUE(notified.empty());
	fake_os_run_queued();
	ASSERT_EQ(notified.size(), 2u);
	EXPECT_EQ(notified[0], std::make_pair(dev, 1u));
	EXPECT_EQ(notified[1], std::make_pair(dev, 0x80u));
}

// QEMU's tables: every link's _PRS/_CRS, the routing table, _STA of the devices.
class QemuTables : public KitTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(QemuTables, LoadAndEvaluate)
{
	load(GetParam());
	EXPECT_EQ(acpi_gbl_integer_bit_width, 32);
	ASSERT_EQ(acpi_initialize_objects(0), AE_OK);
	acpi_object *prt;
	bool q35 = strstr(GetParam(), "q35");
	const char *prt_path = "\\_SB.PCI0._PRT";
	ASSERT_EQ(eval(prt_path, {}, &prt), AE_OK);
	ASSERT_EQ(prt->type, (u32)ACPI_TYPE_PACKAGE);
	EXPECT_EQ(prt->package.count, q35 ? 128u : 128u);
	for (u32 i = 0; i < prt->package.count; i++) {
		acpi_object &e = prt->package.elements[i];
		ASSERT_EQ(e.type, (u32)ACPI_TYPE_PACKAGE);
		ASSERT_EQ(e.package.count, 4u);
		EXPECT_EQ(e.package.elements[0].integer.value, ((u64)(i >> 2) << 16) | 0xffff);
		EXPECT_EQ(e.package.elements[1].integer.value, i & 3);
		ASSERT_EQ(e.package.elements[2].type, (u32)ACPI_TYPE_LOCAL_REFERENCE) << i;
		EXPECT_EQ(e.package.elements[2].reference.actual_type, (u32)ACPI_TYPE_DEVICE);
	}
	kfree(prt);

	const char *link = q35 ? "\\_SB.GSIA._CRS" : "\\_SB.LNKA._CRS";
	acpi_object *crs;
	ASSERT_EQ(eval(link, {}, &crs), AE_OK);
	ASSERT_EQ(crs->type, (u32)ACPI_TYPE_BUFFER);
	EXPECT_EQ(crs->buffer.pointer[0], 0x89);  // an extended interrupt descriptor
	kfree(crs);
	acpi_handle pci0;
	ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PCI0", &pci0), AE_OK);
	acpi_device_info *info;
	ASSERT_EQ(acpi_get_object_info(pci0, &info), AE_OK);
	EXPECT_STREQ(info->hardware_id.string, q35 ? "PNP0A08" : "PNP0A03");
	EXPECT_EQ(info->current_status, (u32)ACPI_STA_DEFAULT);
	kfree(info);
}

INSTANTIATE_TEST_SUITE_P(Machines, QemuTables, ::testing::Values("qemu-pc-dsdt.dat", "qemu-q35-dsdt.dat"));

}  // namespace
