// What ACPI drivers build on, over compiled test devices: resource templates decoded as the
// link and root-bridge drivers read them (odd _PRS lists, a bus range), _OSC's UUID layout and
// status bits (a query answered with masked capabilities succeeds, the same answer to a
// request does not), _OSI("Quorv") left to the OS services, and acpi_extract_package's sizes.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "kit_fixture.h"
#include "host_kernel.h"
#include "../../../drivers/pnp/base.h"
#include "../../../drivers/pnp/pnpacpi/pnpacpi.h"

#include <quorv/acpi/acpi_bus.h>
#include <quorv/pnp.h>
#include <quorv/slab.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the ACPI helpers that drivers call, using real AML for resources, _OSC and _OSI, and
// hand-built objects or descriptor bytes for the rest. Each BusHelpers test resets the kit and
// loads devices.aml afresh, then reaches its devices through handle() and walk(). The
// ExtractPackage test needs no namespace and builds its package from borrowed storage. The Plug
// and Play test registers its own bus and protocol and has to undo both in reverse order.
std::vector<u8> devices_body()
{
	std::string path = std::string(KIT_TABLES) + "/devices.aml";
	FILE *f = fopen(path.c_str(), "rb");
	std::vector<u8> bytes;
	// An int, so that a 0xff byte in the table is not mistaken for EOF.
	int c;
	while (f && (c = fgetc(f)) != EOF)
		bytes.push_back((u8)c);
	if (f)
		fclose(f);
	// Drops the 36-byte ACPI table header, leaving bare AML. A missing file, or one with nothing
	// after the header, gives an empty body.
	return bytes.size() > 36 ? std::vector<u8>(bytes.begin() + 36, bytes.end()) : std::vector<u8>{};
}

class BusHelpers : public ::testing::Test {
protected:
	void SetUp() override
	{
		// OsiQuorvIsTheServicesLayersAnswer leaves its interface name set, and that test first
		// expects the name to be unknown.
		fake_os.extra_interface.clear();
		kit_reset();
		ASSERT_EQ(kit_load_body(devices_body()), AE_OK);
	}
	acpi_handle handle(const char *path)
	{
		acpi_handle h = nullptr;
		EXPECT_EQ(acpi_get_handle(nullptr, path, &h), AE_OK) << path;
		return h;
	}
};

// Collects a method's descriptors, end tag included. The callback is a plain function pointer and
// cannot capture, so the vector travels through the context argument. Each copy is
// sizeof(acpi_resource) bytes whatever the descriptor's real length, and pointers inside it are
// not followed.
std::vector<acpi_resource> walk(acpi_handle h, const char *method, acpi_status *status)
{
	std::vector<acpi_resource> out;
	*status = acpi_walk_resources(h, method, [](acpi_resource *r, void *ctx) -> acpi_status {
		static_cast<std::vector<acpi_resource> *>(ctx)->push_back(*r);
		return AE_OK;
	}, &out);
	return out;
}

TEST_F(BusHelpers, ResourceTemplatesDecodeAsDriversReadThem)
{
	acpi_status status;
	auto prs = walk(handle("\\_SB.LNK1"), "_PRS", &status);
	ASSERT_EQ(status, AE_OK);
	// One IRQ descriptor and the end tag.
	ASSERT_EQ(prs.size(), 2u);
	EXPECT_EQ(prs[0].type, (u32)ACPI_RESOURCE_TYPE_IRQ);
	ASSERT_EQ(prs[0].data.irq.interrupt_count, 4);
	EXPECT_EQ(prs[0].data.irq.interrupts[3], 7);
	EXPECT_EQ(prs[0].data.irq.triggering, ACPI_EDGE_SENSITIVE);
	EXPECT_EQ(prs[1].type, (u32)ACPI_RESOURCE_TYPE_END_TAG);

	// The extended form keeps 32-bit values as they are: the link driver refuses them.
	auto odd = walk(handle("\\_SB.LNK2"), "_PRS", &status);
	ASSERT_EQ(status, AE_OK);
	ASSERT_EQ(odd[0].type, (u32)ACPI_RESOURCE_TYPE_EXTENDED_IRQ);
	const acpi_resource_extended_irq &x = odd[0].data.extended_irq;
	ASSERT_EQ(x.interrupt_count, 4);
	EXPECT_EQ(x.interrupts[0], 0u);
	// 300 does not fit in a byte, so it would come back as 44 if the value were narrowed.
	EXPECT_EQ(x.interrupts[1], 300u);
	EXPECT_EQ(x.triggering, ACPI_LEVEL_SENSITIVE);
	EXPECT_EQ(x.polarity, ACPI_ACTIVE_LOW);
	EXPECT_EQ(x.sharable, ACPI_SHARED);

	auto crs = walk(handle("\\_SB.PCI9"), "_CRS", &status);
	ASSERT_EQ(status, AE_OK);
	acpi_resource_address64 bus;
	// Turns an address descriptor of whatever width into the 64-bit form, so callers need only one
	// layout.
	ASSERT_EQ(acpi_resource_to_address64(&crs[0], &bus), AE_OK);
	EXPECT_EQ(bus.resource_type, ACPI_BUS_NUMBER_RANGE);
	EXPECT_EQ(bus.minimum, 0x80u);
	// 0x80 buses from 0x80 up, that is 0x80 to 0xff.
	EXPECT_EQ(bus.address_length, 0x80u);
}

TEST_F(BusHelpers, SrsWritesWhatCrsThenReads)
{
	acpi_resource set[2] = {};
	set[0].type = ACPI_RESOURCE_TYPE_IRQ;
	set[0].data.irq.interrupt_count = 1;
	set[0].data.irq.interrupts[0] = 5;
	set[0].data.irq.triggering = ACPI_EDGE_SENSITIVE;
	// The list is ended by this tag, so the buffer has to include it.
	set[1].type = ACPI_RESOURCE_TYPE_END_TAG;
	acpi_buffer in = {sizeof(set), set};
	ASSERT_EQ(acpi_set_current_resources(handle("\\_SB.LNK1"), &in), AE_OK);
	acpi_status status;
	auto crs = walk(handle("\\_SB.LNK1"), "_CRS", &status);
	ASSERT_EQ(status, AE_OK);
	ASSERT_EQ(crs[0].data.irq.interrupt_count, 1);
	EXPECT_EQ(crs[0].data.irq.interrupts[0], 5);
	// An IRQ descriptor cannot hold 16 or more.
	set[0].data.irq.interrupts[0] = 16;
	// The buffer still points at set, so this call sees the changed number. The descriptor stores
	// its interrupts as a 16-bit mask, which covers 0 to 15.
	EXPECT_EQ(acpi_set_current_resources(handle("\\_SB.LNK1"), &in), AE_AML_BAD_RESOURCE_VALUE);
}

// The query and control fields are the first and third capability words sent; returned_control is
// compared only when the call succeeds.
struct osc_case {
	const char *uuid;
	u32 query;
	u32 control;
	acpi_status expected;
	u32 returned_control;
};

TEST_F(BusHelpers, OscStatusBits)
{
	// The firmware grants only bit 0 of the control word, so 0x1f comes back as 1 and counts as
	// masked, while 0x01 passes unmasked. UUID letters may be in either case; one digit too few or
	// a wrong separator gives the same error as an unknown UUID.
	const osc_case cases[] = {
		// Masked capabilities: a query succeeds with what the firmware offers...
		{"33DB4D5B-1FF7-401C-9657-7441C03DD766", OSC_QUERY_ENABLE, 0x1f, AE_OK, 1},
		// ...the same request for real is refused.
		{"33DB4D5B-1FF7-401C-9657-7441C03DD766", 0, 0x1f, AE_SUPPORT, 0},
		{"33db4d5b-1ff7-401c-9657-7441c03dd766", 0, 0x01, AE_OK, 1},
		// A UUID the firmware does not know: an error without the masked bit.
		{"0811B06E-4A27-44F9-8D60-3CBBC22E7B48", OSC_QUERY_ENABLE, 0x1f, AE_ERROR, 0},
		{"33DB4D5B-1FF7-401C-9657-7441C03DD76", OSC_QUERY_ENABLE, 0x1f, AE_ERROR, 0},
		{"33DB4D5B+1FF7-401C-9657-7441C03DD766", OSC_QUERY_ENABLE, 0x1f, AE_ERROR, 0},
	};
	for (const osc_case &c : cases) {
		// Built anew for each case, so nothing from an earlier call can carry over.
		u32 cap[3] = {c.query, 0x08, c.control};
		// The return buffer starts empty: on success the call allocates it and the caller frees
		// it. After a failure the pointer is still null, which kfree() accepts.
		acpi_osc_context context = {const_cast<char *>(c.uuid), 1, {sizeof(cap), cap}, {0, nullptr}};
		EXPECT_EQ(acpi_run_osc(handle("\\_SB.PCI9"), &context), c.expected) << c.uuid << " " << c.query;
		if (c.expected == AE_OK) {
			ASSERT_EQ(context.ret.length, sizeof(cap));
			EXPECT_EQ(static_cast<u32 *>(context.ret.pointer)[2], c.returned_control);
		} else {
			EXPECT_EQ(context.ret.pointer, nullptr);
		}
		kfree(context.ret.pointer);
	}
}

TEST_F(BusHelpers, OsiQuorvIsTheServicesLayersAnswer)
{
	unsigned long long v;
	ASSERT_EQ(acpi_evaluate_integer(nullptr, "\\_SB.OSIQ", nullptr, &v), AE_OK);
	EXPECT_EQ(v, 0u);
	fake_os.extra_interface = "Quorv";
	ASSERT_EQ(acpi_evaluate_integer(nullptr, "\\_SB.OSIQ", nullptr, &v), AE_OK);
	// AML's true is all ones, not 1.
	EXPECT_EQ(v, ~0ull);
}

acpi_object integer(u64 v)
{
	acpi_object o{};
	o.integer.type = ACPI_TYPE_INTEGER;
	o.integer.value = v;
	return o;
}

// Borrows the text without copying it. The length leaves out the terminating NUL, which is why
// extraction as S needs one byte more than extraction as B.
acpi_object string(const char *s)
{
	acpi_object o{};
	o.string.type = ACPI_TYPE_STRING;
	o.string.length = (u32)strlen(s);
	o.string.pointer = const_cast<char *>(s);
	return o;
}

// Points into the vector's storage, so the vector must outlive the object and must not grow
// meanwhile.
acpi_object package(std::vector<acpi_object> &elements)
{
	acpi_object o{};
	o.package.type = ACPI_TYPE_PACKAGE;
	o.package.count = (u32)elements.size();
	o.package.elements = elements.data();
	return o;
}

TEST(ExtractPackage, SizesAndLayout)
{
	std::vector<acpi_object> elements = {integer(5), string("abc")};
	acpi_object pkg = package(elements);
	// Sizes assume 4-byte pointers. N takes 8 bytes for an integer; S takes a pointer plus the
	// text, so NS is 8 + 4 + 4 for "abc" and its NUL, and NB is one less. An integer asked for as
	// S reserves nine bytes beside its pointer. SN fails because a string cannot become a number,
	// NSN because it names three elements and the package has two.
	struct {
		const char *format;
		u32 needed;
		acpi_status status;
	} cases[] = {
		{"NS", 8 + 4 + 4, AE_BUFFER_OVERFLOW},
		{"SS", 4 + 9 + 4 + 4, AE_BUFFER_OVERFLOW},
		{"NB", 8 + 4 + 3, AE_BUFFER_OVERFLOW},
		{"SN", 0, AE_BAD_DATA},
		{"NSN", 0, AE_BAD_DATA},
	};
	for (auto &c : cases) {
		acpi_buffer format = {strlen(c.format) + 1, const_cast<char *>(c.format)};
		// An empty buffer asks for the size: the call fails with an overflow and leaves the needed
		// length here.
		acpi_buffer out = {0, nullptr};
		EXPECT_EQ(acpi_extract_package(&pkg, &format, &out), c.status) << c.format;
		if (c.status == AE_BUFFER_OVERFLOW) {
			EXPECT_EQ(out.length, c.needed) << c.format;
		}
	}

	acpi_buffer format = {3, const_cast<char *>("NS")};
	// Exactly the 16 bytes NS needs: the number at 0, the pointer at 8 and the text it points to
	// at 12.
	std::vector<u8> space(16);
	acpi_buffer out = {space.size(), space.data()};
	ASSERT_EQ(acpi_extract_package(&pkg, &format, &out), AE_OK);
	u64 number;
	memcpy(&number, space.data(), 8);
	EXPECT_EQ(number, 5u);
	char *text;
	memcpy(&text, space.data() + 8, sizeof(text));
	EXPECT_STREQ(text, "abc");
	EXPECT_EQ(text, reinterpret_cast<char *>(space.data() + 12));
	// A longer buffer than needed is a caller's mistake.
	std::vector<u8> big(17);
	acpi_buffer too_big = {big.size(), big.data()};
	EXPECT_EQ(acpi_extract_package(&pkg, &format, &too_big), AE_BAD_PARAMETER);
}


// A memory window of an address descriptor keeps its read-write bit through Plug and Play over
// ACPI: a read-only window is not reported writeable, in _CRS and in _PRS alike.
TEST(PnpAcpiResources, AddressMemoryWindowsKeepTheirReadWriteBit)
{
	host_reset();
	ASSERT_EQ(bus_register(&pnp_bus_type), 0);
	pnp_protocol proto{};
	proto.name = "test";
	ASSERT_EQ(pnp_register_protocol(&proto), 0);
	for (u8 rw : {0, 1}) {
		// DWordMemory, consumer, 0xfed00000 for 0x1000 bytes; read-write when rw.
		std::vector<u8> window = {0x87, 23, 0, 0, 0x01, rw};
		// Granularity, minimum, maximum, translation and length, low byte first. The maximum is
		// inclusive: 0xfed00000 + 0x1000 - 1 = 0xfed00fff. These 20 bytes and the three flag bytes
		// before them make up the declared length of 23.
		for (u32 v : {0u, 0xfed00000u, 0xfed00fffu, 0u, 0x1000u})
			for (int i = 0; i < 4; i++)
				window.push_back((u8)(v >> (8 * i)));
		// The end tag; a checksum byte of 0 means that the sum is not to be checked.
		window.insert(window.end(), {0x79, 0});
		acpi_handle h = kit_device_with_templates(window, window);
		ASSERT_NE(h, nullptr);
		// The read-write bit doubles as the device number, which keeps the two devices apart.
		pnp_dev *dev = pnp_alloc_dev(&proto, rw, "PNP0C02");
		ASSERT_NE(dev, nullptr);
		dev->data = h;
		ASSERT_EQ(pnpacpi_parse_allocated_resource(dev), 0);
		ASSERT_EQ(pnpacpi_parse_resource_option_data(dev), 0);
		resource *r = pnp_get_resource(dev, RES_TYPE_MEM, 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->start, 0xfed00000u);
		EXPECT_EQ((r->flags & PNP_MEM_WRITEABLE) != 0, rw == 1) << "current, rw " << (int)rw;
		// On an empty list this would point back at the list head, so the emptiness check has to
		// pass before opt is read.
		pnp_option *opt = list_first_entry(&dev->options, pnp_option, list);
		ASSERT_FALSE(list_empty(&dev->options));
		EXPECT_EQ((opt->u.mem.flags & PNP_MEM_WRITEABLE) != 0, rw == 1) << "option, rw " << (int)rw;
		// Registered only so that the normal removal can take it away again before its protocol is
		// unregistered.
		ASSERT_EQ(pnp_add_device(dev), 0);
		__pnp_remove_device(dev);
	}
	// The protocol lives on this function's stack and must be gone from the global list before the
	// test returns.
	pnp_unregister_protocol(&proto);
	bus_unregister(&pnp_bus_type);
}

}  // namespace
