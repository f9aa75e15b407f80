// Tables that AML loads after start-up, over firmware built in host memory and started as at
// boot: Load of a buffer and LoadTable of a listed table put the table's names in the namespace,
// the table in the kit's list and its file under /sys/firmware/acpi/tables/dynamic (through the
// table handler the ACPI code installs). Refused tables fail the method and leave nothing.
#include <gtest/gtest.h>

#include "acpi_tables_host.h"
#include "early_ioremap_host.h"
#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/acpi.h>
#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/tables.h>
#include <quorv/device.h>
#include <quorv/idr.h>
#include <quorv/kobject.h>
#include <quorv/slab.h>
#include <quorv/sysfs.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/acpi/internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<u8>;

void append(bytes &out, const bytes &more) { out.insert(out.end(), more.begin(), more.end()); }
void put_name(bytes &out, const char *name) { out.insert(out.end(), name, name + strlen(name)); }
void put32(bytes &out, u32 v)
{
	for (int i = 0; i < 4; i++)
		out.push_back((u8)(v >> (8 * i)));
}
void put_pkg_length(bytes &out, u32 body)
{
	u32 length = body + 4;
	out.push_back((u8)(0xc0 | (length & 0x0f)));
	out.push_back((u8)(length >> 4));
	out.push_back((u8)(length >> 12));
	out.push_back((u8)(length >> 20));
}
void put_string(bytes &out, const char *text) { out.push_back(0x0d); out.insert(out.end(), text, text + strlen(text) + 1); }

// A whole table, checksum right.
bytes table(const char *signature, const char *oem_table_id, const bytes &body)
{
	bytes t(36, 0);
	memcpy(t.data(), signature, 4);
	t[8] = 2;
	memcpy(t.data() + 10, "QUORV ", 6);
	memcpy(t.data() + 16, oem_table_id, strnlen(oem_table_id, 8));
	append(t, body);
	u32 length = (u32)t.size();
	memcpy(t.data() + 4, &length, 4);
	u8 sum = 0;
	for (u8 b : t)
		sum = (u8)(sum + b);
	t[9] = (u8)-sum;
	return t;
}

// Name (\NAME, value)
bytes named_byte(const char *name, u8 value)
{
	bytes out = {0x08, '\\'};
	put_name(out, name);
	append(out, {0x0a, value});
	return out;
}

bytes method(const char *name, u8 args, const bytes &terms)
{
	bytes out = {0x14};
	put_pkg_length(out, 5 + (u32)terms.size());
	put_name(out, name);
	out.push_back(args);
	append(out, terms);
	return out;
}

// Name (TBL_, Zero)
// Method (LDB_, 1) { CopyObject (Arg0, TBL_) Load (TBL_, Local0) Return (ObjectType (Local0)) }
// Method (LDT_, 2) { Return (LoadTable ("OEM1", "QUORV", Arg0, "", Arg1, 0x55)) }
bytes dsdt_body()
{
	bytes body = {0x08, 'T', 'B', 'L', '_', 0x00};
	append(body, method("LDB_", 1, {0x9d, 0x68, 'T', 'B', 'L', '_', 0x5b, 0x20, 'T', 'B', 'L', '_', 0x60, 0xa4, 0x8e, 0x60}));
	bytes load_table = {0xa4, 0x5b, 0x1f};
	put_string(load_table, "OEM1");
	put_string(load_table, "QUORV");
	append(load_table, {0x68});
	put_string(load_table, "");
	append(load_table, {0x69, 0x0a, 0x55});
	append(body, method("LDT_", 2, load_table));
	return body;
}

// The table the firmware lists and start-up leaves alone: it holds the parameter's home.
const bytes listed_table = table("OEM1", "LISTED", named_byte("PRM1", 0));

acpi_object buffer_arg(const bytes &b)
{
	acpi_object o{};
	o.buffer.type = ACPI_TYPE_BUFFER;
	o.buffer.length = (u32)b.size();
	o.buffer.pointer = const_cast<u8 *>(b.data());
	return o;
}

acpi_object string_arg(const char *s)
{
	acpi_object o{};
	o.string.type = ACPI_TYPE_STRING;
	o.string.length = (u32)strlen(s);
	o.string.pointer = const_cast<char *>(s);
	return o;
}

acpi_status eval(const char *path, std::vector<acpi_object> args, u64 *value = nullptr)
{
	acpi_object_list list = {(u32)args.size(), args.data()};
	acpi_buffer buf = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(nullptr, path, &list, &buf);
	acpi_object *obj = static_cast<acpi_object *>(buf.pointer);
	if (value)
		*value = status == AE_OK && obj && obj->type == ACPI_TYPE_INTEGER ? obj->integer.value : ~0ull;
	kfree(obj);
	return status;
}

// The machine, started once per process as at boot: the list only grows, as on a real one.
struct machine {
	std::vector<std::unique_ptr<bytes>> tables;
	bytes rsdp = bytes(36);
	// What the first LoadTable of the listed table did.
	acpi_status first_load_table = AE_ERROR;
	u64 parameter = 0;

	u8 *add(bytes t)
	{
		tables.push_back(std::make_unique<bytes>(std::move(t)));
		return tables.back()->data();
	}

	machine()
	{
		u8 *dsdt = add(table("DSDT", "LOADER", dsdt_body()));
		bytes fadt_body(116 - 36);
		u32 pa = (u32)host_phys_of(dsdt);
		memcpy(&fadt_body[40 - 36], &pa, 4);
		u8 *fadt = add(table("FACP", "LOADER", fadt_body));
		u8 *listed = add(listed_table);
		bytes root;
		put32(root, (u32)host_phys_of(fadt));
		put32(root, (u32)host_phys_of(listed));
		u8 *rsdt = add(table("RSDT", "LOADER", root));
		memcpy(rsdp.data(), "RSD PTR ", 8);
		memcpy(&rsdp[9], "QUORV ", 6);
		pa = (u32)host_phys_of(rsdt);
		memcpy(&rsdp[16], &pa, 4);
		u8 sum = 0;
		for (int i = 0; i < 20; i++)
			sum = (u8)(sum + rsdp[i]);
		rsdp[8] = (u8)-sum;
		host_acpi_tables().rsdp = host_phys_of(rsdp.data());

		current->ve_task_info.exec_env = &ve0;
		idr_init_cache();  // proc's inode numbers
		EXPECT_EQ(acpi_initialize_tables(nullptr, 0, 1), AE_OK);
		acpi_gbl_permanent_mmap = 1;
		acpi_terminate();
		EXPECT_EQ(acpi_initialize_subsystem(), AE_OK);
		EXPECT_EQ(acpi_load_tables(), AE_OK);
		acpi_kobj = kobject_create_and_add("acpi", firmware_kobj);
		EXPECT_EQ(acpi_system_init(), 0);
		first_load_table = eval("\\LDT_", {string_arg("LISTED"), string_arg("\\PRM1")});
		eval("\\PRM1", {}, &parameter);
	}
};

machine &the_machine()
{
	static machine *m = new machine;
	return *m;
}

// The file under "dynamic" the handler made for the last table of that signature (named by
// signature and instance), read through its own read call.
std::string last_dynamic_file(const char *signature)
{
	std::string found = "no file";
	for (int instance = 0; instance < 64; instance++) {
		std::string name = instance ? signature + std::to_string(instance) : signature;
		bin_attribute *attr = host_sysfs_bin_in("dynamic", name.c_str());
		if (!attr)
			continue;
		std::string data(4096, '\0');
		ssize_t n = attr->read(nullptr, attr, data.data(), 0, data.size());
		found = n < 0 ? "error " + std::to_string(n) : data.substr(0, (size_t)n);
	}
	return found;
}

class TableLoad : public ::testing::Test {
protected:
	machine &m = the_machine();
};

TEST_F(TableLoad, LoadOfABufferDefinesItsNamesAndShowsItsFile)
{
	// A table of its own for each run: the same bytes twice would define every name again.
	static int run;
	char id[9], name[5];
	snprintf(id, sizeof(id), "RUN%d", ++run);
	snprintf(name, sizeof(name), "D%03X", run & 0xfff);
	bytes ssdt = table("SSDT", id, named_byte(name, 0x2a));
	u32 listed = acpi_get_table_count();

	u64 type;
	ASSERT_EQ(eval("\\LDB_", {buffer_arg(ssdt)}, &type), AE_OK);
	EXPECT_EQ(type, (u64)ACPI_TYPE_DDB_HANDLE);
	u64 value;
	EXPECT_EQ(eval((std::string("\\") + name).c_str(), {}, &value), AE_OK);
	EXPECT_EQ(value, 0x2au);
	EXPECT_EQ(acpi_get_table_count(), listed + 1);
	EXPECT_EQ(last_dynamic_file("SSDT"), std::string(ssdt.begin(), ssdt.end()));

	EXPECT_EQ(eval("\\LDB_", {buffer_arg(ssdt)}), AE_ALREADY_EXISTS);
	EXPECT_EQ(acpi_get_table_count(), listed + 1);
}

TEST_F(TableLoad, RefusedTablesFailTheMethodAndLoadNothing)
{
	bytes good = table("SSDT", "REFUSED", named_byte("REF1", 1));
	bytes too_long = good;
	u32 length = (u32)good.size() + 1;
	memcpy(too_long.data() + 4, &length, 4);
	bytes too_short = good;
	length = 20;
	memcpy(too_short.data() + 4, &length, 4);
	struct {
		const char *what;
		bytes table;
		acpi_status status;
	} cases[] = {
		{"not a definition block", table("FACP", "REFUSED", named_byte("REF1", 1)), AE_BAD_SIGNATURE},
		{"longer than the buffer", too_long, AE_INVALID_TABLE_LENGTH},
		{"shorter than its header", too_short, AE_INVALID_TABLE_LENGTH},
		{"no whole header", bytes(good.begin(), good.begin() + 20), AE_INVALID_TABLE_LENGTH},
	};
	for (auto &c : cases) {
		u32 listed = acpi_get_table_count();
		EXPECT_EQ(eval("\\LDB_", {buffer_arg(c.table)}), c.status) << c.what;
		acpi_handle h;
		EXPECT_NE(acpi_get_handle(nullptr, "\\REF1", &h), AE_OK) << c.what;
		EXPECT_EQ(acpi_get_table_count(), listed) << c.what;
	}
}

TEST_F(TableLoad, LoadTableLoadsAListedTableOnceAndStoresItsParameter)
{
	EXPECT_EQ(m.first_load_table, AE_OK) << acpi_format_exception(m.first_load_table);
	EXPECT_EQ(m.parameter, 0x55u);
	u64 value;
	EXPECT_EQ(eval("\\LDT_", {string_arg("MISSING"), string_arg("")}, &value), AE_OK);
	EXPECT_EQ(value, 0u);
	EXPECT_EQ(eval("\\LDT_", {string_arg("LISTED"), string_arg("")}), AE_ALREADY_EXISTS);
	// Start-up listed it under "tables"; the load adds no second file.
	EXPECT_EQ(last_dynamic_file("OEM1"), "no file");
}

}  // namespace
