// The DMA remapping table: which structures are taken, and the lengths a structure or device
// scope must have before anything of it is read.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/acpi/tables.h>
#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/slab.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A table: the 48-byte head (width 38: a 39-bit host address width), then the structures.
std::vector<u8> dmar_table(const std::vector<std::vector<u8>> &structs, u8 width = 38)
{
	std::vector<u8> t(48);
	memcpy(t.data(), "DMAR", 4);
	t[36] = width;
	for (auto &s : structs)
		t.insert(t.end(), s.begin(), s.end());
	// The length at offset 4 is written once all structures are in, so it covers them: one RMRR
	// without scopes gives 48 + 24 = 72.
	u32 len = (u32)t.size();
	memcpy(&t[4], &len, 4);
	return t;
}

// Builds one structure: type, length, then the body cut or zero-padded to the stated length. An
// ATSR of length 8 with body {1} gets three zero bytes after it. A length below 4 still yields a
// whole 4-byte head, which lets a case claim length 0.
std::vector<u8> structure(u16 type, u16 length, std::vector<u8> body = {})
{
	std::vector<u8> s(4);
	memcpy(&s[0], &type, 2);
	memcpy(&s[2], &length, 2);
	s.insert(s.end(), body.begin(), body.end());
	s.resize(length < 4 ? 4 : length, 0);
	return s;
}

// An RMRR of [base, end] with its scopes after its 24 bytes.
std::vector<u8> rmrr(u64 base, u64 end, std::vector<u8> scopes = {})
{
	// 24 bytes less the 4-byte head, so body[4] and body[12] are offsets 8 and 16 of the
	// structure.
	std::vector<u8> body(20);
	memcpy(&body[4], &base, 8);
	memcpy(&body[12], &end, 8);
	body.insert(body.end(), scopes.begin(), scopes.end());
	return structure(ACPI_DMAR_TYPE_RESERVED_MEMORY, (u16)(4 + body.size()), body);
}

int rmrr_count()
{
	int n = 0;
	dmar_rmrr_unit *r;
	list_for_each_entry(r, &dmar_rmrr_units, list) n++;
	return n;
}

TEST(Dmar, StructuresTakenOrRefused)
{
	// The counts are checked on failure too: structures taken before the bad one stay listed, so
	// the zero-length case expects -EINVAL and one RMRR.
	struct table_case {
		const char *what;
		std::vector<u8> table;
		int result;
		int rmrrs, atsrs;
		const char *message;
	} cases[] = {
		{"two RMRRs and an ATSR", dmar_table({rmrr(0xe8000, 0xe8fff), rmrr(0x100000, 0x1fffff),
						 structure(ACPI_DMAR_TYPE_ATSR, 8, {1})}),
			0, 2, 1, "DMAR: RMRR base: 0x000000000e8000 end: 0x000000000e8fff"},
		{"host address width", dmar_table({}), 0, 0, 0, "DMAR: Host address width 39"},
		{"address width too small", dmar_table({}, 10), -EINVAL, 0, 0, "DMAR: Invalid DMAR haw"},
		{"zero-length structure", dmar_table({rmrr(0, 0xfff), structure(1, 0)}), -EINVAL, 1, 0,
			"DMAR: Invalid 0-length structure"},
		{"RMRR shorter than its fields", dmar_table({structure(ACPI_DMAR_TYPE_RESERVED_MEMORY, 16)}), -EINVAL, 0,
			0, "DMAR: Invalid structure: type 1 length 16"},
		{"DRHD shorter than its fields", dmar_table({structure(ACPI_DMAR_TYPE_HARDWARE_UNIT, 8)}), -EINVAL, 0, 0,
			"DMAR: Invalid structure: type 0 length 8"},
		{"unknown type passed over", dmar_table({structure(9, 8), rmrr(0, 0xfff)}), 0, 1, 0,
			"DMAR: Unknown DMAR structure type 9"},
		{"affinity only printed", dmar_table({structure(ACPI_DMAR_HARDWARE_AFFINITY, 20)}), 0, 0, 0,
			"DMAR: RHSA base: 0x00000000000000 proximity domain: 0x0"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		EXPECT_EQ(parse_dmar_table(reinterpret_cast<acpi_table_header *>(c.table.data())), c.result);
		EXPECT_EQ(rmrr_count(), c.rmrrs);
		int atsrs = 0;
		dmar_atsr_unit *a;
		list_for_each_entry(a, &dmar_atsr_units, list) atsrs++;
		EXPECT_EQ(atsrs, c.atsrs);
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		// Units hang on global lists, so they are freed after every case, refused tables included;
		// otherwise the next case would count them as well.
		dmar_free_units();
	}
}

TEST(Dmar, StructurePastTheTablesEndIsNotRead)
{
	host_reset();
	std::vector<u8> t = dmar_table({rmrr(0, 0xfff)});
	// The table ends 8 bytes into the RMRR's fields.
	u32 len = 48 + 8;
	// Only the stated length shrinks, to 56; the vector still holds all 72 bytes.
	memcpy(&t[4], &len, 4);
	EXPECT_EQ(parse_dmar_table(reinterpret_cast<acpi_table_header *>(t.data())), -EINVAL);
	EXPECT_EQ(rmrr_count(), 0);
	// The same structure against two ends: with 8 of its 24 bytes inside the result is 0, with all
	// of them it is 24.
	EXPECT_EQ(dmar_structure_length(t.data() + 48, t.data() + len), 0u);
	EXPECT_EQ(dmar_structure_length(t.data() + 48, t.data() + t.size()), 24u);
}

TEST(Dmar, DeviceScopesCountedOnlyWhenWhole)
{
	// Scope bytes are type, length, three bytes left zero here, bus, then device and function
	// pairs. The last case is thus an endpoint at bus 0x7f, device 2, function 0, and "past the
	// end" claims 10 bytes where 8 exist.
	struct scope_case {
		const char *what;
		std::vector<u8> scopes;
		int result, count;
	} cases[] = {
		{"none", {}, 0, 0},
		{"an I/O APIC only", {3, 8, 0, 0, 0, 0, 0x1f, 0}, 0, 0},
		{"shorter than its fields", {1, 4, 0, 0}, -EINVAL, 0},
		{"length 5", {1, 5, 0, 0, 0, 0, 0, 0}, -EINVAL, 0},
		{"past the end", {1, 10, 0, 0, 0, 0, 2, 0}, -EINVAL, 0},
		{"endpoint not present", {1, 8, 0, 0, 0, 0x7f, 2, 0}, 0, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		std::vector<u8> s = c.scopes;
		// Starts at -1 so that the expected 0 shows the parser set the count, even when it refuses
		// the scopes.
		int cnt = -1;
		pci_dev **devices = nullptr;
		EXPECT_EQ(dmar_parse_dev_scope(s.data(), s.data() + s.size(), &cnt, &devices, 0), c.result);
		EXPECT_EQ(cnt, c.count);
		if (devices) {
			EXPECT_EQ(devices[0], nullptr);  // a missing device leaves its slot empty
			// The array is the caller's to free; its one slot is null, so there is no device
			// reference to drop first.
			kfree(devices);
		}
	}
}

}  // namespace
