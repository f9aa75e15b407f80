// Mapping the local APIC and the IO-APICs at their fixed kernel pages, at boot: discovery of
// the local APIC, and registration of the IO-APICs the tables name.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <quorv/bootmem.h>
#include <quorv/ioport.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
// Maps the APIC register pages at their fixed kernel addresses and fills in the IO-APIC arrays. If
// no configuration was found and detection fails, the local APIC gets dummy accessors and no
// mapping. mp_register_ioapic appends one entry to mp_ioapics and maps it at once, because the
// entry's remaining fields are read from the chip. ioapic_init_mappings walks all nr_ioapics
// entries, maps each at the page of its index and describes it as a memory resource.
void init_apic_mappings(void)
{
	if (!smp_found_config && detect_init_APIC()) {
		printk(KERN_INFO "APIC: disable apic facility\n");
		apic->read = native_apic_read_dummy;
		apic->write = native_apic_write_dummy;
		return;
	}
	apic_phys = mp_lapic_addr;
	void *virt = set_fixmap_nocache(FIX_APIC_BASE, apic_phys);
	apic_printk(APIC_VERBOSE, "mapped APIC to %08lx (%08lx)\n", (unsigned long)virt, apic_phys);

	unsigned int id = read_apic_id();
	// The ID read from the hardware replaces the recorded one, and the version is stored under the
	// new ID. An ID of MAX_APICS or more would index past apic_version.
	if (boot_cpu_physical_apicid != id) {
		boot_cpu_physical_apicid = id;
		if (id < MAX_APICS)
			apic_version[id] = GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

void ioapic_init_mappings(void)
{
	if (nr_ioapics <= 0)
		return;
	const unsigned int name_len = 11;  // "IOAPIC %u" with two digits and the terminator
	// One block holds the resources first and the names behind them, so the name of entry 2 starts
	// 22 bytes into the name area.
	char *mem = (char *)__alloc_bootmem(nr_ioapics * (sizeof(resource) + name_len), sizeof(long), 0);
	ioapic_resources = (resource *)mem;
	char *names = mem + nr_ioapics * sizeof(resource);
	memset(mem, 0, nr_ioapics * (sizeof(resource) + name_len));

	for (int i = 0; i < nr_ioapics; i++) {
		resource *res = &ioapic_resources[i];
		char *name = names + i * name_len;
		snprintf(name, name_len, "IOAPIC %u", i);
		res->name = name;
		res->flags = RES_TYPE_MEM | RES_BUSY;

		unsigned long ioapic_phys;
		if (smp_found_config) {
			ioapic_phys = mp_ioapics[i].apicaddr;
			if (!ioapic_phys) {
				printk(KERN_ERR "WARNING: bogus zero IO-APIC address found in MPTABLE, "
						"disabling IO/APIC support!\n");
				// Clearing the flag also sends the remaining iterations to the placeholder page,
				// so each fixed slot still maps real memory.
				smp_found_config = 0;
				skip_ioapic_setup = 1;
				goto fake_ioapic_page;
			}
		} else {
		fake_ioapic_page:
			void *page = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
			ioapic_phys = __pa(page);
		}
		void *virt = set_fixmap_nocache(FIX_IO_APIC_BASE_0 + i, ioapic_phys);
		apic_printk(APIC_DEBUG, "mapped IOAPIC to %08lx (%08lx)\n", (unsigned long)virt, ioapic_phys);
		res->start = ioapic_phys;
		res->end = ioapic_phys + PAGE_SIZE - 1;
	}
}

void mp_register_ioapic(int id, u32 address, u32 gsi_base)
{
	if (nr_ioapics >= MAX_IO_APICS) {
		printk(KERN_WARNING "WARING: Max # of I/O APICs (%d) exceeded (found %d), skipping\n",
		       MAX_IO_APICS, nr_ioapics);
		return;
	}
	if (!address) {
		printk(KERN_WARNING "WARNING: Bogus (zero) I/O APIC address found in table, skipping!\n");
		return;
	}
	int idx = nr_ioapics;
	mp_ioapics[idx].type = MP_IOAPIC;
	mp_ioapics[idx].flags = MPC_APIC_USABLE;
	mp_ioapics[idx].apicaddr = address;
	// The register reads below go through this page and add the low bits of apicaddr, so both must
	// be set before them.
	set_fixmap_nocache(FIX_IO_APIC_BASE_0 + idx, address);

	mp_ioapics[idx].apicid = io_apic_unique_id(idx, id);
	mp_ioapics[idx].apicver = io_apic_get_version(idx);

	mp_gsi_routing[idx].gsi_base = gsi_base;
	// The chip reports its highest entry number, so the range is inclusive: base 24 and a value of
	// 23 end at 47.
	mp_gsi_routing[idx].gsi_end = gsi_base + io_apic_get_redir_entries(idx);

	printk(KERN_INFO "IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx,
	       mp_ioapics[idx].apicid, mp_ioapics[idx].apicver, mp_ioapics[idx].apicaddr,
	       mp_gsi_routing[idx].gsi_base, mp_gsi_routing[idx].gsi_end);
	nr_ioapics++;
}
}
