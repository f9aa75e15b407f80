// The OS services the kit calls, over a port array, a PCI configuration array and a queue of
// deferred work the tests run by hand.
#include "fake_os.h"

#include <cstring>

// Register accesses read and write plain byte arrays, while port writes, region changes and GPE
// counts are also logged for the tests to compare. Deferred calls and the SCI handler are only
// stored, so nothing runs until a test calls it. All of this lives in one global that outlasts
// each test, so fixtures must clear the parts they rely on.
fake_os_state fake_os;

extern "C" {

acpi_status acpi_os_read_port(acpi_io_address port, u32 *value, u32 width)
{
	*value = 0;
	// Lowest byte first: 0x34 at port 0x80 and 0x12 at 0x81 read as 0x1234 with width 16. The mask
	// wraps an access past 0xffff to port 0.
	for (u32 i = 0; i < width / 8; i++)
		*value |= (u32)fake_os.ports[(port + i) & 0xffff] << (8 * i);
	return AE_OK;
}

acpi_status acpi_os_write_port(acpi_io_address port, u32 value, u32 width)
{
	for (u32 i = 0; i < width / 8; i++)
		fake_os.ports[(port + i) & 0xffff] = (u8)(value >> (8 * i));
	// One entry per call whatever the width, under the starting port only.
	fake_os.port_writes.push_back({port, value});
	return AE_OK;
}

acpi_status acpi_os_read_memory(acpi_physical_address, u32 *value, u32) { *value = 0; return AE_OK; }
acpi_status acpi_os_write_memory(acpi_physical_address, u32, u32) { return AE_OK; }

static u8 *config_of(const acpi_pci_id *id)
{
	// Functions without an entry share one array, so a write to one shows in the others.
	auto it = fake_os.functions.find(fake_pci_key(id->bus, id->device, id->function));
	return it == fake_os.functions.end() ? fake_os.config : it->second.data();
}

acpi_status acpi_os_read_pci_configuration(acpi_pci_id *id, u32 reg, u32 *value, u32 width)
{
	const u8 *config = config_of(id);
	*value = 0;
	for (u32 i = 0; i < width / 8; i++)
		*value |= (u32)config[(reg + i) & 0xff] << (8 * i);
	return AE_OK;
}

acpi_status acpi_os_write_pci_configuration(acpi_pci_id *id, u32 reg, acpi_integer value, u32 width)
{
	u8 *config = config_of(id);
	for (u32 i = 0; i < width / 8; i++)
		config[(reg + i) & 0xff] = (u8)(value >> (8 * i));
	return AE_OK;
}

void acpi_os_stall(u32) {}
void acpi_os_sleep(acpi_integer) {}
u64 acpi_os_get_timer(void) { return 0; }

acpi_status acpi_os_execute(acpi_execute_type, acpi_osd_exec_callback function, void *context)
{
	// Success here means queued, not run.
	fake_os.queued.push_back({function, context});
	return AE_OK;
}

acpi_status acpi_os_hotplug_execute(acpi_osd_exec_callback function, void *context)
{
	fake_os.queued.push_back({function, context});
	return AE_OK;
}

void acpi_os_wait_events_complete(void *) {}

acpi_status acpi_os_validate_interface(char *interface)
{
	return fake_os.extra_interface == interface ? AE_OK : AE_SUPPORT;
}

acpi_status acpi_os_validate_address(u8 space, acpi_physical_address address, acpi_size length, char *)
{
	fake_os.region_events.push_back({1, space, address, length});
	return AE_OK;
}
acpi_status acpi_os_invalidate_address(u8 space, acpi_physical_address address, acpi_size length)
{
	fake_os.region_events.push_back({-1, space, address, length});
	return AE_OK;
}

acpi_status acpi_os_predefined_override(const char *, char **new_val)
{
	*new_val = nullptr;
	return AE_OK;
}

// The SCI and its counters: the tests call the handler themselves.
acpi_status acpi_os_install_interrupt_handler(u32, acpi_osd_handler handler, void *)
{
	fake_os.sci = handler;
	return AE_OK;
}

void acpi_os_gpe_count(u32 gpe) { fake_os.gpes_counted.push_back(gpe); }
void acpi_os_fixed_event_count(u32) {}

}  // extern "C"

std::vector<u32> fake_os_writes_to(u32 port)
{
	std::vector<u32> out;
	for (auto &w : fake_os.port_writes)
		if (w.first == port)
			out.push_back(w.second);
	return out;
}

void fake_os_run_queued()
{
	// Work on a copy: a callback may queue more, which would invalidate iterators into the live
	// vector. Such additions wait for the next call.
	auto queued = fake_os.queued;
	fake_os.queued.clear();
	for (auto &q : queued)
		q.first(q.second);
}
