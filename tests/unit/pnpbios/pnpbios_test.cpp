// The PnP BIOS driver against a simulated BIOS: the installation structure search, node
// enumeration into devices, the node data streams both ways, the protocol's operations, the
// /proc/bus/pnp files and the docking poll.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "early_ioremap_host.h"
#include "pnpbios_sim_host.h"
#include "umh_host.h"

#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "../../../drivers/pnp/base.h"
#include "../../../drivers/pnp/pnpbios/pnpbios.h"

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Packs the item name above a three-bit length, so data may hold at most 7 bytes; an eighth would
// spill into the name bits. Two bytes under name 0x04 give the tag 0x04 << 3 | 2 = 0x22.
bytes small(uint8_t name, bytes data)
{
	bytes out{(uint8_t)(name << 3 | data.size())};
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// Here the name is the whole first byte, with its 0x80 bit already set, and the length follows as
// 16 bits, low byte first. A 60-character string under 0x82 starts 82 3c 00.
bytes large(uint8_t name, bytes data)
{
	bytes out{name, (uint8_t)data.size(), (uint8_t)(data.size() >> 8)};
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

bytes cat(std::vector<bytes> parts)
{
	bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// The same as small(0x0f, {0}): 0x0f << 3 | 1 = 0x79, then a zero checksum byte. A full node
// stream has three sections, each closed by one of these: resources in use, possible resources,
// then names and compatible ids.
const bytes END = {0x79, 0x00};

bytes irq(uint16_t mask) { return small(0x04, {(uint8_t)mask, (uint8_t)(mask >> 8)}); }
// min and max bound the base address, not the last port. With both at 0x3f8 and len 8 the range in
// use is 3f8-3ff.
bytes io(uint16_t min, uint16_t max, uint8_t align, uint8_t len)
{
	return small(0x08, {0x01, (uint8_t)min, (uint8_t)(min >> 8), (uint8_t)max, (uint8_t)(max >> 8), align, len});
}
bytes fixed_io(uint16_t base, uint8_t len) { return small(0x09, {(uint8_t)base, (uint8_t)(base >> 8), len}); }
// The base and length count 256-byte units: min 0x0d00 is address 0xd0000 and len 0x0040 is 0x4000
// bytes, which ends the range at 0xd3fff.
bytes mem24(uint16_t min, uint16_t max, uint16_t align, uint16_t len)
{
	return large(0x81, {0x01, (uint8_t)min, (uint8_t)(min >> 8), (uint8_t)max, (uint8_t)(max >> 8), (uint8_t)align,
		(uint8_t)(align >> 8), (uint8_t)len, (uint8_t)(len >> 8)});
}
bytes ansi(const std::string &s) { return large(0x82, bytes(s.begin(), s.end())); }
// Low byte first, as in the node header: PNP0500 becomes 1c 41 d0 05 00.
bytes compat(uint32_t eisa) { return small(0x03, {(uint8_t)eisa, (uint8_t)(eisa >> 8), (uint8_t)(eisa >> 16), (uint8_t)(eisa >> 24)}); }

// Compressed ids as a node stores them.
constexpr uint32_t PNP0501 = 0x0105d041, PNP0500 = 0x0005d041, PNP0303 = 0x0303d041, PNP0c02 = 0x020cd041;

// The stream stops after its first section, so tests that compare it whole deal with just the io
// and irq items. The empty last member means no boot configuration data, which ProcFiles relies
// on.
pnpbios_sim_node serial_node()
{
	return {0x00, PNP0501, {7, 0, 2}, PNPBIOS_DYNAMIC,
		cat({io(0x3f8, 0x3f8, 8, 8), irq(0x0010), END}), {}};
}

// Not dynamic, and with both NO flags set, so it ends up read-only: this is the node on which get
// and disable must return -EPERM.
pnpbios_sim_node keyboard_node()
{
	return {0x01, PNP0303, {9, 0, 0}, PNPBIOS_NO_DISABLE | PNPBIOS_NO_CONFIG,
		cat({fixed_io(0x60, 1), fixed_io(0x64, 1), irq(0x0002), END, END, END}), {}};
}

// Built for the edge cases: a mask with two lines (4 and 10), a memory range in 256-byte units and
// a name longer than the device keeps.
pnpbios_sim_node board_node()
{
	return {0x02, PNP0c02, {8, 0x80, 0}, PNPBIOS_DYNAMIC | PNPBIOS_REMOVABLE,
		cat({mem24(0x0d00, 0x0d00, 0x1000, 0x0040), irq(0x0410), END, END, ansi(std::string(60, 'x')), END}), {}};
}

// The serial node's full stream: options with two dependent sets (the second's priority out of
// range) and a name with a compatible id.
bytes serial_stream()
{
	return cat({io(0x3f8, 0x3f8, 8, 8), irq(0x0010), END,
		small(0x06, {}), io(0x3f8, 0x3f8, 8, 8), irq(0x0010),
		small(0x06, {0x05}), io(0x2f8, 0x3f8, 0x10, 8), irq(0x0418), small(0x07, {}), END,
		ansi("Serial port"), compat(PNP0500), END});
}

// Stays zeroed; its address is there to make pnp_bios_install non-null before pnpbios_start()
// runs.
pnp_bios_install_struct header;

// Holds the driver's global state steady between tests. A test that needs devices fills
// pnpbios_sim first and then calls start(), because the nodes are read during that call; later
// changes to the simulator show up only through a new BIOS call.
class PnpBios : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(bus_register(&pnp_bus_type), 0);
		// The protocol is a global that outlives each test, so its embedded device is emptied
		// before it can be registered again.
		pnpbios_protocol.dev = device{};
		pnp_bios_install = &header;
		// Both globals carry over from test to test: BootConfigurationOnly changes the first and
		// enumeration sets the second.
		pnpbios_dont_use_current_config = 0;
		pnp_platform_devices = 0;
		// SetUp runs for each test, but a function-local static is initialised once per process,
		// so the idr cache is created a single time.
		static bool once = (idr_init_cache(), true);
		(void)once;
		// The driver's pnp directory is looked up below /proc/bus, so the parent must exist before
		// start().
		if (!proc_find_child(&proc_root, "bus", 3))
			proc_mkdir("bus", nullptr);
	}

	void TearDown() override
	{
		// Undoes the setup from the outside in: proc files, devices, protocol, then the bus they
		// hang on. This call is made even when the test never started the driver.
		pnpbios_proc_exit();
		if (started) {
			pnp_dev *dev, *tmp;
			// The safe form fetches the next entry before the body runs, since removing dev takes
			// it off the list being walked.
			list_for_each_entry_safe(dev, tmp, &pnpbios_protocol.devices, protocol_list)
				__pnp_remove_device(dev);
			pnp_unregister_protocol(&pnpbios_protocol);
		}
		pnp_bios_install = nullptr;
		bus_unregister(&pnp_bus_type);
	}

	// True only after a start that returned 0; otherwise TearDown has no devices or protocol to
	// remove.
	bool started = false;

	// Pass the expected error to test a failing start. A failed ASSERT here leaves this helper but
	// not the calling test, which goes on with started still false.
	void start(int expect = 0)
	{
		ASSERT_EQ(pnpbios_start(), expect);
		started = expect == 0;
	}

	// The number is the node's handle in the simulator; nullptr means no device was made for it.
	static pnp_dev *device_number(unsigned int n)
	{
		pnp_dev *dev;
		list_for_each_entry(dev, &pnpbios_protocol.devices, protocol_list)
			if (dev->number == n)
				return dev;
		return nullptr;
	}

	static proc_dir_entry *pnp_dir()
	{
		proc_dir_entry *bus = proc_find_child(&proc_root, "bus", 3);
		return bus ? proc_find_child(bus, "pnp", 3) : nullptr;
	}

	// Knows one subdirectory: "boot/00" becomes a search for "00" inside boot, while any other
	// path is looked up directly in pnp. A missing directory gives nullptr.
	static proc_dir_entry *entry(const char *path)
	{
		proc_dir_entry *dir = pnp_dir();
		if (!strncmp(path, "boot/", 5)) {
			dir = dir ? proc_find_child(dir, "boot", 4) : nullptr;
			path += 5;
		}
		return dir ? proc_find_child(dir, path, (unsigned)strlen(path)) : nullptr;
	}

	// One call of the entry's read handler at pos.
	static int read(const char *path, std::string *out, long pos = 0, int count = 3072, char **startp = nullptr)
	{
		proc_dir_entry *e = entry(path);
		if (!e)
			return -ENOENT;
		std::vector<char> page(4096);
		char *start = nullptr;
		int eof = 0;
		int n = e->read_proc(page.data(), &start, pos, count, &eof, e->data);
		// A handler may set start to a place inside the page, or to a small number that says how
		// far the offset moves. The second kind lies below the page address, so the text is then
		// taken from the page's beginning. On zero or an error, *out keeps its old content.
		if (n > 0 && out)
			*out = std::string(start && start >= page.data() ? start : page.data(), (size_t)n);
		if (startp)
			*startp = start;
		return n;
	}

	static int write(const char *path, const bytes &data)
	{
		proc_dir_entry *e = entry(path);
		if (!e)
			return -ENOENT;
		return e->write_proc(nullptr, reinterpret_cast<const char *>(data.data()), data.size(), e->data);
	}

	// Each comparison adds 0 or 1. The count covers calls made during start() too, so compare it
	// with an earlier count.
	static int calls_of(int function)
	{
		int n = 0;
		for (auto &c : pnpbios_sim.calls)
			n += c.function == function;
		return n;
	}

	static std::string resources(pnp_dev *dev)
	{
		std::string s;
		pnp_resource *r;
		list_for_each_entry(r, &dev->resources, list) {
			char line[80];
			snprintf(line, sizeof(line), "%s %llx-%llx%s;", pnp_resource_type_name(&r->res),
				(unsigned long long)r->res.start, (unsigned long long)r->res.end,
				(r->res.flags & RES_DISABLED) ? " off" : "");
			s += line;
		}
		return s;
	}
};

// The structure is looked for every 16 bytes; bad ones are reported and passed over.
TEST_F(PnpBios, FindsInstallationStructure)
{
	auto place = [](std::vector<char> &area, size_t off, uint8_t version, uint8_t length, bool good_sum) {
		pnp_bios_install_struct s{};
		s.fields.signature = PNP_SIGNATURE;
		s.fields.version = version;
		s.fields.length = length;
		s.fields.pm16offset = 0x1234;
		s.fields.pm16cseg = 0xf0000;
		s.fields.pm16dseg = 0xf0000;
		// The checksum field is still zero while the bytes are added up. Storing -sum makes the
		// whole structure add to 0 modulo 256; storing 1 - sum makes it 1, which must be rejected.
		uint8_t sum = 0;
		for (size_t i = 0; i < sizeof(s); i++)
			sum = (uint8_t)(sum + s.chars[i]);
		s.fields.checksum = (uint8_t)(good_sum ? -sum : 1 - sum);
		memcpy(area.data() + off, &s, sizeof(s));
	};
	// The old-version and empty-length rows carry a correct checksum, so the field under test is
	// the sole reason for refusal. The version byte has one digit in each half: 0x10 prints as 1.0
	// and 0x09 as 0.9.
	struct {
		const char *name;
		std::vector<std::tuple<size_t, uint8_t, uint8_t, bool>> placed;  // offset, version, length, sum
		long found;                                                      // offset, -1 none
		std::vector<std::string> lines;
	} cases[] = {
		{"first corrupted", {{0x100, 0x10, 0x21, false}, {0x200, 0x10, 0x21, true}}, 0x200,
			{"installation structure is corrupted, skipping", "PnP BIOS version 1.0, entry 0xf0000:0x1234, dseg 0xf0000"}},
		{"old version", {{0x40, 0x09, 0x21, true}}, -1, {"PnP BIOS version 0.9 is not supported"}},
		{"empty length", {{0x40, 0x10, 0x00, true}}, -1, {"installation structure is invalid, skipping"}},
		{"nothing", {}, -1, {}},
	};
	for (auto &c : cases) {
		host_log_clear();
		std::vector<char> area(0x10000);
		for (auto &[off, version, length, sum] : c.placed)
			place(area, off, version, length, sum);
		pnp_bios_install_struct *got = pnpbios_find_install(area.data(), area.size());
		char *want = c.found < 0 ? nullptr : area.data() + c.found;
		EXPECT_EQ(reinterpret_cast<char *>(got), want) << c.name;
		std::string log = host_log();
		for (auto &l : c.lines)
			EXPECT_NE(log.find(l), std::string::npos) << c.name << ": " << l << "\n" << log;
	}
}

// Each node becomes a device: identifier, name, flags and capabilities, resources and options.
TEST_F(PnpBios, EnumeratesNodes)
{
	auto serial = serial_node();
	// The short default stream has no options or names, so the full one replaces it before
	// start().
	serial.current_data = serial_stream();
	pnpbios_sim.nodes = {serial, keyboard_node(), board_node()};
	pnpbios_sim.reported_nodes = 0x100;
	start();
	EXPECT_EQ(node_info.no_nodes, 3) << "only the low byte is kept";
	EXPECT_EQ(pnp_platform_devices, 1);
	std::string log = host_log();
	EXPECT_NE(log.find("PnPBIOS: 3 nodes reported by PnP BIOS; 3 recorded by driver\n"), std::string::npos) << log;

	pnp_dev *ser = device_number(0), *kbd = device_number(1), *board = device_number(2);
	ASSERT_TRUE(ser && kbd && board);
	// The node's own id comes first in the list, the compatible id from the third section after
	// it.
	EXPECT_STREQ(ser->id->id, "PNP0501");
	EXPECT_STREQ(ser->id->next->id, "PNP0500");
	EXPECT_STREQ(ser->name, "Serial port");
	EXPECT_EQ(ser->capabilities, PNP_CONFIGURABLE | PNP_DISABLE | PNP_READ | PNP_WRITE);
	EXPECT_EQ(kbd->capabilities, PNP_READ);
	EXPECT_EQ(board->capabilities, PNP_CONFIGURABLE | PNP_DISABLE | PNP_READ | PNP_WRITE | PNP_REMOVABLE);
	EXPECT_EQ(ser->flags, PNPBIOS_DYNAMIC);
	EXPECT_TRUE(ser->active);
	EXPECT_EQ(resources(ser), "io 3f8-3ff;irq 4-4;");
	EXPECT_EQ(resources(kbd), "io 60-60;io 64-64;irq 1-1;");
	// 0x0d00 and 0x0040 times 256 give base d0000 and length 4000, hence d3fff.
	EXPECT_EQ(resources(board), "mem d0000-d3fff;irq a-a;") << "mask 0x410 gives the highest line";
	EXPECT_EQ(std::string(board->name), std::string(48, 'x'));

	std::vector<unsigned int> flags;
	pnp_option *o;
	list_for_each_entry(o, &ser->options, list)
		flags.push_back(o->flags);
	// Two entries per dependent set, one for io and one for irq. The first set has no priority
	// byte and gets 1; the second's priority 5 is refused and stored as 0xfff, with 0x1000 telling
	// the sets apart.
	EXPECT_EQ(flags, (std::vector<unsigned int>{0x80000001, 0x80000001, 0x80001fff, 0x80001fff}));
	EXPECT_NE(log.find("invalid dependent option priority 5"), std::string::npos);

	// Node files for both configurations.
	for (const char *f : {"00", "01", "02", "boot/00", "boot/02", "devices", "escd", "escd_info",
		     "configuration_info", "legacy_device_resources"})
		EXPECT_NE(entry(f), nullptr) << f;
	EXPECT_EQ(entry("escd")->mode & 0777, 0400);
	EXPECT_EQ(entry("00")->data, reinterpret_cast<void *>(0x00));
	// The data pointer is a number, not an address: the node handle, plus 0x100 for the boot
	// configuration. The handlers get nothing else to tell the two files of a node apart.
	EXPECT_EQ(entry("boot/02")->data, reinterpret_cast<void *>(0x102));
}

TEST_F(PnpBios, OutOfSequenceStopsEnumeration)
{
	pnpbios_sim.nodes = {serial_node(), keyboard_node(), board_node()};
	// After node 1 the simulator names node 0 as the next. Following it would walk the same nodes
	// again, so enumeration has to end there, with node 2 never reached.
	pnpbios_sim.next_node = {{1, 0}};
	start();
	std::string log = host_log();
	EXPECT_NE(log.find("PnPBIOS: build_devlist: Node number 0x0 is out of sequence following node 0x1. Aborting.\n"),
		std::string::npos) << log;
	EXPECT_NE(log.find("2 nodes reported by PnP BIOS; 2 recorded by driver"), std::string::npos) << log;
	EXPECT_EQ(device_number(2), nullptr);
}

TEST_F(PnpBios, NodeInfoFailureAborts)
{
	pnpbios_sim.status[0x00] = PNP_FUNCTION_NOT_SUPPORTED;
	// The BIOS status comes back unchanged as the result of start.
	start(PNP_FUNCTION_NOT_SUPPORTED);
	std::string log = host_log();
	EXPECT_NE(log.find("<3>PnPBIOS: dev_node_info: function not supported on this system\n"
			   "<3>PnPBIOS: Unable to get node info.  Aborting.\n"),
		std::string::npos) << log;
}

// "pnpbios=no-curr": nodes come in their boot configuration and only the boot files exist.
TEST_F(PnpBios, BootConfigurationOnly)
{
	// Mixes a comma, a tab and a space to check that separators are skipped. It is an array
	// because the handler takes a writable string.
	char opt[] = "on,\t no-curr";
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, "pnpbios="))
			p->setup_func(opt);
	EXPECT_EQ(pnpbios_dont_use_current_config, 1);
	auto node = serial_node();
	node.boot_data = cat({fixed_io(0x2e8, 8), irq(0x0008), END, END, END});
	pnpbios_sim.nodes = {node};
	start();
	for (auto &c : pnpbios_sim.calls) {
		if (c.function == 0x01) {
			EXPECT_EQ(c.control, PNPMODE_STATIC);
		}
	}
	EXPECT_EQ(resources(device_number(0)), "io 2e8-2ef;irq 3-3;");
	EXPECT_EQ(entry("00"), nullptr);
	EXPECT_NE(entry("boot/00"), nullptr);
	u8 n = 0;
	std::vector<uint8_t> buf(1024);
	// The 0 asks for the current configuration, which must be refused while the option is on.
	EXPECT_EQ(pnp_bios_get_dev_node(&n, 0, reinterpret_cast<pnp_bios_node *>(buf.data())), PNP_FUNCTION_NOT_SUPPORTED);

	char back[] = "curr";
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, "pnpbios="))
			p->setup_func(back);
	EXPECT_EQ(pnpbios_dont_use_current_config, 0);
}

// get reads the node again, set writes the current resources into its first section, disable
// zeroes that section's data and keeps its tags.
TEST_F(PnpBios, ProtocolOperations)
{
	pnpbios_sim.nodes = {serial_node(), keyboard_node(), board_node()};
	start();
	pnp_dev *ser = device_number(0), *kbd = device_number(1), *board = device_number(2);
	EXPECT_EQ(pnpbios_protocol.get(kbd), -EPERM);
	EXPECT_EQ(pnpbios_protocol.disable(kbd), -EPERM);

	// Changes the node behind the driver's back; the device shows the new values only after get.
	pnpbios_sim.nodes[0].current_data = cat({io(0x2f8, 0x2f8, 8, 8), irq(0x0008), END});
	ASSERT_EQ(pnpbios_protocol.get(ser), 0);
	EXPECT_EQ(resources(ser), "io 2f8-2ff;irq 3-3;");

	pnp_init_resources(ser);
	pnp_add_io_resource(ser, 0x3e8, 0x3ef, 0);
	pnp_add_irq_resource(ser, 7, 0);
	ASSERT_EQ(pnpbios_protocol.set(ser), 0);
	EXPECT_EQ(pnpbios_sim.nodes[0].current_data, cat({io(0x3e8, 0x3e8, 8, 8), irq(0x0080), END}));

	// The 24-bit memory fields go back as they came; the IRQ as the one line in use.
	ASSERT_EQ(pnpbios_protocol.set(board), 0);
	EXPECT_EQ(pnpbios_sim.nodes[2].current_data,
		cat({mem24(0x0d00, 0x0d00, 0x1000, 0x0040), irq(0x0400), END, END, ansi(std::string(60, 'x')), END}));

	ASSERT_EQ(pnpbios_protocol.disable(ser), 0);
	// The tag bytes with their lengths stay, so the section can still be parsed and filled again
	// by a later set.
	EXPECT_EQ(pnpbios_sim.nodes[0].current_data, cat({small(0x08, bytes(7, 0)), small(0x04, {0, 0}), END}));

	// Only the write to the BIOS fails here; reading the node still works.
	pnpbios_sim.status[0x02] = PNP_SET_FAILED;
	EXPECT_EQ(pnpbios_protocol.set(ser), -1);
	EXPECT_EQ(pnpbios_protocol.disable(ser), -1);
	pnpbios_sim.status[0x01] = PNP_INVALID_HANDLE;
	EXPECT_EQ(pnpbios_protocol.get(ser), -ENODEV);
}

// Streams the parser refuses: unknown items are reported and passed, a missing end tag fails.
TEST_F(PnpBios, BadStreams)
{
	// In the last row the second large item claims 0xffff bytes with none left, so the parser must
	// check the length against the node's end before stepping over it.
	struct {
		const char *name;
		bytes stream;
		int result;
		const char *line;
	} cases[] = {
		{"wrong length", cat({small(0x08, {1, 2, 3}), END, END, END}), 0, "unknown tag 0x8 length 3"},
		{"unknown item", cat({small(0x0c, {1}), END, END, END}), 0, "unknown tag 0xc length 1"},
		{"no end tag", cat({irq(0x0010)}), -EIO, "no end tag in resource structure"},
		{"large item past the node", cat({large(0x85, bytes(4, 0)), {0x85, 0xff, 0xff}}), -EIO,
			"no end tag in resource structure"},
	};
	pnpbios_sim.nodes = {serial_node()};
	start();
	for (auto &c : cases) {
		host_log_clear();
		// The buffer has no spare bytes: size counts the header and the stream, and is the
		// parser's only bound.
		std::vector<uint8_t> buf(sizeof(pnp_bios_node) + c.stream.size());
		auto *node = reinterpret_cast<pnp_bios_node *>(buf.data());
		node->size = (u16)buf.size();
		memcpy(node->data, c.stream.data(), c.stream.size());
		EXPECT_EQ(pnpbios_parse_data_stream(device_number(0), node), c.result) << c.name;
		EXPECT_NE(host_log().find(c.line), std::string::npos) << c.name << "\n" << host_log();
	}
}

TEST_F(PnpBios, ProcFiles)
{
	pnpbios_sim.nodes = {serial_node(), keyboard_node()};
	pnpbios_sim.isa_csns = 2;
	pnpbios_sim.isa_read_port = 0x20b;
	pnpbios_sim.escd_size = 8;
	pnpbios_sim.escd_nvram = 0xe0000;
	// The first two bytes are the ESCD's own length, low byte first: 6. The two trailing x bytes
	// are within the 8 the BIOS reports but must not be returned.
	pnpbios_sim.escd = {6, 0, 'E', 'S', 'C', 'D', 'x', 'x'};
	pnpbios_sim.static_resources = {0x47, 0x01, 0x79, 0x00};
	host_early_ioremap().direct_ioremap = true;
	start();

	std::string text;
	char *start_ptr;
	// One line is 26 characters, so 20 has no room for the first and 3072 takes both, 52 in all.
	EXPECT_EQ(read("devices", &text, 0, 20), 0) << "no whole line fits";
	ASSERT_EQ(read("devices", &text, 0, 3072, &start_ptr), 52);
	EXPECT_EQ(text, "00\t0105d041\t07:00:02\t0080\n01\t0303d041\t09:00:00\t0003\n");
	EXPECT_EQ(reinterpret_cast<long>(start_ptr), 0xff) << "the next offset is the next node";
	// The offset in this file counts nodes, not bytes: 1 starts at node 1 and leaves one line.
	ASSERT_EQ(read("devices", &text, 1, 3072), 26);
	EXPECT_EQ(text.substr(0, 2), "01");

	ASSERT_GT(read("configuration_info", &text), 0);
	EXPECT_EQ(text, "structure_revision 1\nnumber_of_CSNs 2\nISA_read_data_port 0x20b\n");
	ASSERT_GT(read("escd_info", &text), 0);
	EXPECT_EQ(text, "min_ESCD_write_size 0\nESCD_size 8\nNVRAM_base 0xe0000\n");
	EXPECT_EQ(read("escd", &text), 6) << "never beyond the size the ESCD gives";
	EXPECT_EQ(text, std::string("\x06\0ESCD", 6));
	EXPECT_EQ(read("escd", &text, 4), 2);
	EXPECT_EQ(read("legacy_device_resources", &text, 0, 64), 64);
	EXPECT_EQ(text.substr(0, 4), std::string("\x47\x01\x79\x00", 4));
	for (auto &c : pnpbios_sim.calls) {
		if (c.function == 0x0a || c.function == 0x42) {
			EXPECT_EQ(c.ts1_size, 65536u) << "the BIOS's window";
		}
	}

	pnpbios_sim.escd_size = 40000;
	EXPECT_EQ(read("escd", &text), -EFBIG);
	pnpbios_sim.escd_size = 8;
	// Now the BIOS's figure is acceptable but the data's own length is 0x9006 = 36870, which tests
	// the second size check.
	pnpbios_sim.escd[1] = 0x90;
	EXPECT_EQ(read("escd", &text), -EFBIG);
	EXPECT_EQ(host_early_ioremap().io_live, 0) << "the NVRAM window is unmapped after each call";
	EXPECT_NE(host_log().find("ESCD size reported by BIOS read_escd call is too great"), std::string::npos);

	// Node files: the data section, read and written whole.
	ASSERT_GT(read("01", &text), 0);
	EXPECT_EQ(bytes(text.begin(), text.end()), keyboard_node().current_data);
	int sets = calls_of(0x02);
	EXPECT_EQ(write("00", {1, 2, 3}), -EINVAL);
	EXPECT_EQ(calls_of(0x02), sets) << "a write of the wrong size never reaches the BIOS";
	// 8 bytes of io, 3 of irq and 2 of end tag make 13, the same size as the serial node's data;
	// any other size would be refused.
	bytes moved = cat({io(0x2f8, 0x2f8, 8, 8), irq(0x0008), END});
	EXPECT_EQ(write("boot/00", moved), -EINVAL) << "the boot configuration has no data section";
	pnpbios_sim.nodes[0].boot_data = bytes(moved.size(), 0);
	ASSERT_EQ(write("boot/00", moved), (int)moved.size());
	EXPECT_EQ(pnpbios_sim.nodes[0].boot_data, moved);
	ASSERT_EQ(write("00", moved), (int)moved.size());
	EXPECT_EQ(pnpbios_sim.nodes[0].current_data, moved);
	pnpbios_sim.status[0x02] = PNP_SET_FAILED;
	EXPECT_EQ(write("00", moved), -EINVAL);
	// The write now fails with -EIO instead of -EINVAL, because it reads the node before it sets
	// it.
	pnpbios_sim.status[0x01] = PNP_INVALID_HANDLE;
	EXPECT_EQ(read("00", &text), -EIO);
	EXPECT_EQ(write("00", moved), -EIO);
}

// The docking poll runs the helper once per change of state, with the dock's identity.
TEST_F(PnpBios, DockPoll)
{
	pnpbios_sim.docked = false;
	// The driver remembers the last dock state across tests. This poll settles it as undocked, and
	// any helper call it causes is dropped before the counting starts.
	pnpbios_dock_poll();
	host_umh_calls.clear();
	pnpbios_sim.docked = true;
	pnpbios_sim.dock_location = 0x12;
	pnpbios_sim.dock_serial = 0x3456;
	pnpbios_sim.dock_capabilities = 0x7;
	EXPECT_EQ(pnpbios_dock_poll(), 1);
	EXPECT_EQ(pnpbios_dock_poll(), 1);
	pnpbios_sim.docked = false;
	EXPECT_EQ(pnpbios_dock_poll(), 0);
	ASSERT_EQ(host_umh_calls.size(), 2u);
	EXPECT_EQ(host_umh_calls[0].path, "/sbin/pnpbios");
	EXPECT_EQ(host_umh_calls[0].argv, (std::vector<std::string>{"/sbin/pnpbios", "dock"}));
	// DOCK is location, serial and capabilities in hex, taken from the three simulator fields
	// above.
	EXPECT_EQ(host_umh_calls[0].envp, (std::vector<std::string>{"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin",
						  "ACTION=add", "DOCK=12/3456/7"}));
	EXPECT_EQ(host_umh_calls[0].wait, 0);
	EXPECT_EQ(host_umh_calls[1].envp[2], "ACTION=remove");

	pnpbios_sim.status[0x05] = PNP_HARDWARE_ERROR;
	EXPECT_EQ(pnpbios_dock_poll(), -1);
	EXPECT_NE(host_log().find("PnPBIOS: pnp_dock_thread: a hardware failure has occured\n"), std::string::npos);
	pnpbios_sim.dock_supported = false;
	// Cleared so that -ENODEV comes from the missing dock support and not from the earlier
	// hardware error.
	pnpbios_sim.status.clear();
	EXPECT_EQ(pnpbios_dock_poll(), -ENODEV);
}

TEST_F(PnpBios, StatusTexts)
{
	// 0x80 and 0x90 have no text of their own and must fall back to the number, even though 0x80
	// sits between two known codes.
	struct {
		u16 status;
		const char *text;
	} cases[] = {
		{0x00, "function successful"}, {0x7f, "unable to set static resources"},
		{0x81, "invalid function number passed"}, {0x88, "no isapnp cards are installed on this system"},
		{0x8f, "a hardware failure has occured"}, {0x80, "unexpected status 0x80"}, {0x90, "unexpected status 0x90"},
	};
	for (auto &c : cases) {
		// The comparison below is with the whole log, so a line left from the previous case would
		// break it.
		host_log_clear();
		pnpbios_print_status("test", c.status);
		EXPECT_EQ(host_log(), std::string("<3>PnPBIOS: test: ") + c.text + "\n");
	}
}

}  // namespace
