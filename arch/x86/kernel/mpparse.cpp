// The firmware's MP table: found in low memory, checked, and turned into the processor, bus,
// IO-APIC and interrupt-source records the APIC code uses; the standard default
// configurations are made up when the firmware only names one. Every entry is read only when
// it lies whole inside the table's length, and the table only when its header is sound.
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/x86_init.h>
#include <quorv/acpi.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/hexdump.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / 32];
mpf_intel *mpf_found;
int smp_found_config;
int pic_mode;

int enable_update_mptable;
int alloc_mptable;
unsigned long mpc_new_length = 4096;
unsigned long mpc_new_phys;
int irq_used[MAX_IRQ_SOURCES];
mpc_intsrc *m_spare[SPARE_SLOT_NUM];
}

namespace {

constexpr unsigned long lapic_default_phys = 0xfee00000;
constexpr unsigned int ioapic_default_phys = 0xfec00000;
// The lowest address the rewritten table's copy may take: below is the real-mode
// trampoline's area and the BIOS data.
constexpr u64 mpc_new_min_phys = 0x6000;

int mpf_checksum(const unsigned char *mp, unsigned long len)
{
	unsigned int sum = 0;
	while (len--)
		sum += *mp++;
	return sum & 0xff;
}

// Size of an entry of a known type; 0 for an unknown one.
unsigned long mpc_entry_size(unsigned char type)
{
	switch (type) {
	case MP_PROCESSOR:
		return sizeof(mpc_cpu);
	case MP_BUS:
	case MP_IOAPIC:
	case MP_INTSRC:
	case MP_LINTSRC:
		return sizeof(mpc_intsrc);
	default:
		return 0;
	}
}

void smp_dump_mptable(mpc_table *mpc, unsigned char *mpt)
{
	printk(KERN_ERR "Your mptable is wrong, contact your HW vendor!\n");
	printk(KERN_CONT "type %x\n", *mpt);
	print_hex_dump(KERN_ERR, "  ", DUMP_PREFIX_ADDRESS, 16, 1, mpc, mpc->length, true);
}

// Whether the entry at offset count may be read: a known type that ends inside the table.
// Anything else is reported with the table's dump and ends the walk.
unsigned long mpc_checked_entry(mpc_table *mpc, unsigned long count)
{
	unsigned char *mpt = (unsigned char *)mpc + count;
	unsigned long size = mpc_entry_size(*mpt);
	if (!size) {
		smp_dump_mptable(mpc, mpt);
		return 0;
	}
	if (size > mpc->length - count) {
		printk(KERN_ERR "MPTABLE: entry of type %d at offset %lu runs past the table's end (%u)\n",
		       *mpt, count, mpc->length);
		smp_dump_mptable(mpc, mpt);
		return 0;
	}
	return size;
}

void print_mp_irq_info(const mpc_intsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    "Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq,
		    m->dstapic, m->dstirq);
}

void MP_lintsrc_info(const mpc_lintsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    "Lint: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC LINT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbusid, m->srcbusirq,
		    m->destapic, m->destapiclint);
}

// Appends one source; a full table keeps what it has (the firmware may list more than fit).
void mp_save_irq(const mpc_intsrc *m)
{
	if (mp_irq_entries >= MAX_IRQ_SOURCES - 1) {
		printk(KERN_ERR "Max # of irq sources exceeded!!\n");
		return;
	}
	mp_irqs[mp_irq_entries++] = *m;
}

int smp_read_mpc(mpc_table *mpc, unsigned int early)
{
	char str[16];
	char oem[10];

	if (!smp_check_mpc(mpc, oem, str))
		return 0;
	generic_mps_oem_check(mpc, oem, str);
	if (!acpi_lapic)
		mp_lapic_addr = mpc->lapic;
	if (early)
		return 1;

	if (mpc->oemptr)
		x86_init.mpparse.smp_read_mpc_oem(mpc);
	x86_init.mpparse.mpc_record(0);

	unsigned long count = sizeof(*mpc);
	while (count < mpc->length) {
		unsigned long size = mpc_checked_entry(mpc, count);
		if (!size)
			break;
		unsigned char *mpt = (unsigned char *)mpc + count;
		switch (*mpt) {
		case MP_PROCESSOR:
			if (!acpi_lapic)
				MP_processor_info((mpc_cpu *)mpt);
			break;
		case MP_BUS:
			MP_bus_info((mpc_bus *)mpt);
			break;
		case MP_IOAPIC:
			MP_ioapic_info((mpc_ioapic *)mpt);
			break;
		case MP_INTSRC:
			MP_intsrc_info((mpc_intsrc *)mpt);
			break;
		case MP_LINTSRC:
			MP_lintsrc_info((mpc_lintsrc *)mpt);
			break;
		}
		count += size;
		x86_init.mpparse.mpc_record(1);
	}

	if (!num_processors)
		printk(KERN_ERR "MPTABLE: no processors registered!\n");
	return num_processors;
}

int ELCR_trigger(unsigned int irq)
{
	unsigned int port = 0x4d0 + (irq >> 3);
	return (inb(port) >> (irq & 7)) & 1;
}

void construct_ioapic_table(int mpc_default_type)
{
	mpc_bus bus = {};
	bus.type = MP_BUS;
	bus.busid = 0;
	switch (mpc_default_type) {
	default:
		printk(KERN_ERR "???\nUnknown standard configuration %d\n", mpc_default_type);
		[[fallthrough]];
	case 1:
	case 5:
		memcpy(bus.bustype, "ISA   ", 6);
		break;
	case 2:
	case 3:
	case 6:
		memcpy(bus.bustype, "EISA  ", 6);
		break;
	case 4:
	case 7:
		memcpy(bus.bustype, "MCA   ", 6);
		break;
	}
	MP_bus_info(&bus);
	if (mpc_default_type > 4) {
		bus.busid = 1;
		memcpy(bus.bustype, "PCI   ", 6);
		MP_bus_info(&bus);
	}

	mpc_ioapic ioapic = {};
	ioapic.type = MP_IOAPIC;
	ioapic.apicid = 2;
	ioapic.apicver = mpc_default_type > 4 ? 0x10 : 0x01;
	ioapic.flags = MPC_APIC_USABLE;
	ioapic.apicaddr = ioapic_default_phys;
	MP_ioapic_info(&ioapic);

	construct_default_ioirq_mptable(mpc_default_type);
}

void construct_default_ISA_mptable(int mpc_default_type)
{
	mp_lapic_addr = lapic_default_phys;

	mpc_cpu processor = {};
	processor.type = MP_PROCESSOR;
	processor.apicver = mpc_default_type > 4 ? 0x10 : 0x01;
	processor.cpuflag = CPU_ENABLED;
	processor.cpufeature = (boot_cpu_data.x86 << 8) | (boot_cpu_data.x86_model << 4) |
			       boot_cpu_data.x86_mask;
	processor.featureflag = boot_cpu_data.x86_capability[0];
	for (int i = 0; i < 2; i++) {
		processor.apicid = i;
		MP_processor_info(&processor);
	}

	construct_ioapic_table(mpc_default_type);

	mpc_lintsrc lintsrc = {};
	lintsrc.type = MP_LINTSRC;
	lintsrc.irqflag = 0;
	lintsrc.srcbusid = 0;
	lintsrc.srcbusirq = 0;
	lintsrc.destapic = MP_APIC_ALL;
	lintsrc.irqtype = mp_ExtINT;
	lintsrc.destapiclint = 0;
	MP_lintsrc_info(&lintsrc);
	lintsrc.irqtype = mp_NMI;
	lintsrc.destapiclint = 1;
	MP_lintsrc_info(&lintsrc);
}

// Reads the configuration table the floating pointer names. 1 when it was read (and, after
// the full read, has interrupt sources, the defaults if it had none).
int check_physptr(mpf_intel *mpf, unsigned int early)
{
	unsigned long size = get_mpc_size(mpf->physptr);
	// The header is read before its length is judged.
	unsigned long map_size = size < sizeof(mpc_table) ? sizeof(mpc_table) : size;
	mpc_table *mpc = (mpc_table *)early_ioremap(mpf->physptr, map_size);
	int ok = mpc && mpc->length == size && smp_read_mpc(mpc, early);
	if (mpc)
		early_iounmap(mpc, map_size);
	if (!ok) {
		smp_found_config = 0;
		printk(KERN_ERR "BIOS bug, MP table errors detected!...\n"
				"... disabling SMP support. (tell your hw vendor)\n");
		return 0;
	}
	if (early)
		return 1;

	if (!mp_irq_entries) {
		printk(KERN_ERR "BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)\n");
		mpc_bus bus = {};
		bus.type = MP_BUS;
		bus.busid = 0;
		memcpy(bus.bustype, "ISA   ", 6);
		MP_bus_info(&bus);
		construct_default_ioirq_mptable(0);
	}
	return 1;
}

// Rewriting the table: the index of the recorded PCI source (level, active low) with the
// same bus and bus irq, claimed now; -1 none, -2 already claimed; 0 for any other entry.
int get_MP_intsrc_index(const mpc_intsrc *m)
{
	if (m->irqtype != mp_INT || m->irqflag != 0x0f)
		return 0;
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype != mp_INT || mp_irqs[i].irqflag != 0x0f)
			continue;
		if (mp_irqs[i].srcbus != m->srcbus || mp_irqs[i].srcbusirq != m->srcbusirq)
			continue;
		if (irq_used[i])
			return -2;
		irq_used[i] = 1;
		return i;
	}
	return -1;
}

void check_irq_src(mpc_intsrc *m, int *nr_m_spare)
{
	apic_printk(APIC_VERBOSE, "OLD ");
	print_mp_irq_info(m);
	int i = get_MP_intsrc_index(m);
	if (i > 0) {
		*m = mp_irqs[i];
		apic_printk(APIC_VERBOSE, "NEW ");
		print_mp_irq_info(&mp_irqs[i]);
		return;
	}
	if (i == 0)
		return;
	if (*nr_m_spare < SPARE_SLOT_NUM)
		m_spare[(*nr_m_spare)++] = m;
}

void replace_intsrc_all(mpc_table *mpc, unsigned long mpc_new_phys, unsigned long mpc_new_length)
{
	int nr_m_spare = 0;
	unsigned long count = sizeof(*mpc);
	// The table's length field is 16 bits: an appended entry never takes it past that.
	unsigned long room = mpc_new_length < 0xffff ? mpc_new_length : 0xffff;

	printk(KERN_INFO "mpc_length %x\n", mpc->length);
	while (count < mpc->length) {
		unsigned long size = mpc_checked_entry(mpc, count);
		if (!size)
			goto out;
		unsigned char *mpt = (unsigned char *)mpc + count;
		if (*mpt == MP_INTSRC)
			check_irq_src((mpc_intsrc *)mpt, &nr_m_spare);
		count += size;
	}

	for (int i = 0; i < mp_irq_entries; i++) {
		if (irq_used[i] || mp_irqs[i].irqtype != mp_INT || mp_irqs[i].irqflag != 0x0f)
			continue;
		if (nr_m_spare > 0) {
			apic_printk(APIC_VERBOSE, "*NEW* found\n");
			nr_m_spare--;
			*m_spare[nr_m_spare] = mp_irqs[i];
			m_spare[nr_m_spare] = nullptr;
		} else {
			if (!mpc_new_phys || count + sizeof(mpc_intsrc) > room) {
				WARN_ONCE(1, "update_mptable: No spare slots (length: %x)\n",
					  (unsigned int)(count + sizeof(mpc_intsrc)));
				goto out;
			}
			mpc_intsrc *m = (mpc_intsrc *)((unsigned char *)mpc + count);
			*m = mp_irqs[i];
			count += sizeof(mpc_intsrc);
			mpc->length = (unsigned short)count;
		}
		print_mp_irq_info(&mp_irqs[i]);
	}
out:
	mpc->checksum = 0;
	mpc->checksum -= mpf_checksum((unsigned char *)mpc, mpc->length);
}

}  // namespace

extern "C" {

int default_mpc_apic_id(mpc_cpu *m)
{
	return m->apicid;
}

void default_smp_read_mpc_oem(mpc_table *) {}

void default_mpc_oem_bus_info(mpc_bus *m, char *str)
{
	memcpy(str, m->bustype, 6);
	str[6] = 0;
	apic_printk(APIC_VERBOSE, "Bus #%d is %s\n", m->busid, str);
}

void MP_processor_info(mpc_cpu *m)
{
	if (!(m->cpuflag & CPU_ENABLED)) {
		disabled_cpus++;
		return;
	}
	int apicid = x86_init.mpparse.mpc_apic_id(m);
	const char *bootup_cpu = "";
	if (m->cpuflag & CPU_BOOTPROCESSOR) {
		bootup_cpu = " (Bootup-CPU)";
		boot_cpu_physical_apicid = m->apicid;
	}
	printk(KERN_INFO "Processor #%d%s\n", m->apicid, bootup_cpu);
	generic_processor_info(apicid, m->apicver);
}

void MP_bus_info(mpc_bus *m)
{
	char str[7];
	x86_init.mpparse.mpc_oem_bus_info(m, str);
	if (strncmp(str, BUSTYPE_ISA, sizeof(BUSTYPE_ISA) - 1) == 0) {
		set_bit(m->busid, mp_bus_not_pci);
	} else if (strncmp(str, BUSTYPE_PCI, sizeof(BUSTYPE_PCI) - 1) == 0) {
		if (x86_init.mpparse.mpc_oem_pci_bus)
			x86_init.mpparse.mpc_oem_pci_bus(m);
		clear_bit(m->busid, mp_bus_not_pci);
	} else {
		printk(KERN_WARNING "Unknown bustype %s - ignoring\n", str);
	}
}

void MP_ioapic_info(mpc_ioapic *m)
{
	if (!(m->flags & MPC_APIC_USABLE))
		return;
	printk(KERN_INFO "I/O APIC #%d Version %d at 0x%X.\n", m->apicid, m->apicver, m->apicaddr);
	// More IO-APICs than the table holds are left out rather than stopping the machine.
	if (nr_ioapics >= MAX_IO_APICS) {
		printk(KERN_ERR "ERROR: Max # of I/O APICs (%d) exceeded (found %d)\n", MAX_IO_APICS,
		       nr_ioapics);
		return;
	}
	if (!m->apicaddr) {
		printk(KERN_ERR "WARNING: Bogus (zero) I/O APIC address found in table, skipping!\n");
		return;
	}
	mpc_ioapic *slot = &mp_ioapics[nr_ioapics++];
	slot->type = m->type;
	slot->apicid = m->apicid;
	slot->apicver = m->apicver;
	slot->flags = m->flags;
	slot->apicaddr = m->apicaddr;
}

void MP_intsrc_info(mpc_intsrc *m)
{
	print_mp_irq_info(m);
	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	mp_save_irq(m);
}

int smp_check_mpc(mpc_table *mpc, char *oem, char *str)
{
	if (memcmp(mpc->signature, MPC_SIGNATURE, 4)) {
		printk(KERN_ERR "MPTABLE: bad signature [%c%c%c%c]!\n", mpc->signature[0],
		       mpc->signature[1], mpc->signature[2], mpc->signature[3]);
		return 0;
	}
	// A length that does not even cover the header would leave the checksum short of it.
	if (mpc->length < sizeof(*mpc)) {
		printk(KERN_ERR "MPTABLE: length %u shorter than the header!\n", mpc->length);
		return 0;
	}
	if (mpf_checksum((unsigned char *)mpc, mpc->length)) {
		printk(KERN_ERR "MPTABLE: checksum error!\n");
		return 0;
	}
	if (mpc->spec != 0x01 && mpc->spec != 0x04) {
		printk(KERN_ERR "MPTABLE: bad table version (%d)!!\n", mpc->spec);
		return 0;
	}
	if (!mpc->lapic) {
		printk(KERN_ERR "MPTABLE: null local APIC address!\n");
		return 0;
	}
	memcpy(oem, mpc->oem, 8);
	oem[8] = 0;
	printk(KERN_INFO "MPTABLE: OEM ID: %s\n", oem);
	memcpy(str, mpc->productid, 12);
	str[12] = 0;
	printk(KERN_INFO "MPTABLE: Product ID: %s\n", str);
	printk(KERN_INFO "MPTABLE: APIC at: 0x%X\n", mpc->lapic);
	return 1;
}

unsigned long get_mpc_size(unsigned long physptr)
{
	mpc_table *mpc = (mpc_table *)early_ioremap(physptr, PAGE_SIZE);
	if (!mpc)
		return 0;
	unsigned long size = mpc->length;
	early_iounmap(mpc, PAGE_SIZE);
	apic_printk(APIC_VERBOSE, "  mpc: %lx-%lx\n", physptr, physptr + size);
	return size;
}

void construct_default_ioirq_mptable(int mpc_default_type)
{
	mpc_intsrc intsrc = {};
	int ELCR_fallback = 0;

	intsrc.type = MP_INTSRC;
	intsrc.irqflag = 0;
	intsrc.srcbus = 0;
	intsrc.dstapic = mp_ioapics[0].apicid;
	intsrc.irqtype = mp_INT;

	if (mpc_default_type == 5) {
		printk(KERN_INFO "ISA/PCI bus type with no IRQ information... falling back to ELCR\n");
		if (ELCR_trigger(0) || ELCR_trigger(1) || ELCR_trigger(2) || ELCR_trigger(13)) {
			printk(KERN_ERR "ELCR contains invalid data... not using ELCR\n");
		} else {
			printk(KERN_INFO "Using ELCR to identify PCI interrupts\n");
			ELCR_fallback = 1;
		}
	}

	for (int i = 0; i < 16; i++) {
		if (i == 2)
			continue;
		if (mpc_default_type == 2 && (i == 0 || i == 13))
			continue;
		if (ELCR_fallback)
			intsrc.irqflag = ELCR_trigger(i) ? 13 : 0;
		intsrc.srcbusirq = i;
		intsrc.dstirq = i ? i : 2;
		MP_intsrc_info(&intsrc);
	}

	intsrc.irqtype = mp_ExtINT;
	intsrc.irqflag = 0;
	intsrc.srcbusirq = 0;
	intsrc.dstirq = 0;
	MP_intsrc_info(&intsrc);
}

void default_get_smp_config(unsigned int early)
{
	mpf_intel *mpf = mpf_found;
	if (!mpf)
		return;
	if (acpi_lapic && (early || acpi_ioapic))
		return;

	printk(KERN_INFO "Intel MultiProcessor Specification v1.%d\n", mpf->specification);
	if (mpf->feature2 & (1 << 7)) {
		printk(KERN_INFO "    IMCR and PIC compatibility mode.\n");
		pic_mode = 1;
	} else {
		printk(KERN_INFO "    Virtual Wire compatibility mode.\n");
		pic_mode = 0;
	}

	if (mpf->feature1) {
		if (early) {
			mp_lapic_addr = lapic_default_phys;
			return;
		}
		printk(KERN_INFO "Default MP configuration #%d\n", mpf->feature1);
		construct_default_ISA_mptable(mpf->feature1);
	} else if (mpf->physptr) {
		if (!check_physptr(mpf, early) || early)
			return;
	} else {
		// Neither a default configuration nor a table: nothing to read, so no SMP.
		smp_found_config = 0;
		printk(KERN_ERR "BIOS bug, MP table errors detected!...\n"
				"... disabling SMP support. (tell your hw vendor)\n");
		return;
	}

	if (!early)
		printk(KERN_INFO "Processors: %d\n", num_processors);
}

int smp_scan_config(unsigned long base, unsigned long length, unsigned int reserve)
{
	unsigned int *bp = (unsigned int *)__va(base);

	apic_printk(APIC_VERBOSE, "Scan SMP from %p for %ld bytes.\n", bp, length);
	for (; length >= sizeof(mpf_intel); length -= sizeof(mpf_intel), bp += 4) {
		mpf_intel *mpf = (mpf_intel *)bp;
		if (bp[0] != SMP_MAGIC_IDENT || mpf->length != 1)
			continue;
		if (mpf_checksum((unsigned char *)bp, sizeof(*mpf)))
			continue;
		if (mpf->specification != 1 && mpf->specification != 4)
			continue;

		smp_found_config = 1;
		mpf_found = mpf;
		printk(KERN_INFO "found SMP MP-table at [%p] %llx\n", mpf,
		       (unsigned long long)__pa(mpf));
		if (!reserve)
			return 1;
		reserve_bootmem_generic(__pa(mpf), sizeof(*mpf), BOOTMEM_DEFAULT);
		if (mpf->physptr) {
			unsigned long size = get_mpc_size(mpf->physptr);
			unsigned long end = max_low_pfn << PAGE_SHIFT;
			// Only what lies in low memory is the boot allocator's to reserve.
			if (mpf->physptr < end && size) {
				if (size > end - mpf->physptr)
					size = end - mpf->physptr;
				reserve_bootmem_generic(mpf->physptr, size, BOOTMEM_DEFAULT);
			}
		}
		return 1;
	}
	return 0;
}

void default_find_smp_config(unsigned int reserve)
{
	if (smp_scan_config(0x0, 0x400, reserve) || smp_scan_config(639 * 0x400, 0x400, reserve) ||
	    smp_scan_config(0xf0000, 0x10000, reserve))
		return;
	unsigned long address = (unsigned long)*(u16 *)__va(0x40e) << 4;
	if (address)
		smp_scan_config(address, 0x400, reserve);
}

void early_reserve_e820_mpc_new(void)
{
	if (enable_update_mptable && alloc_mptable)
		mpc_new_phys = early_reserve_e820(mpc_new_min_phys, mpc_new_length, 4);
}

// The rewrite copies the routing PCI found into the table: the interrupts must be routed at boot.
int update_mptable_setup(char *)
{
	enable_update_mptable = 1;
	pci_routeirq = true;
	return 0;
}

int parse_alloc_mptable_opt(char *p)
{
	update_mptable_setup(p);
	alloc_mptable = 1;
	if (!p)
		return 0;
	mpc_new_length = memparse(p, &p);
	return 0;
}

int update_mp_table(void)
{
	if (!enable_update_mptable)
		return 0;
	mpf_intel *mpf = mpf_found;
	if (!mpf || mpf->feature1 || !mpf->physptr)
		return 0;

	mpc_table *mpc = (mpc_table *)__va(mpf->physptr);
	char oem[10], str[16];
	if (!smp_check_mpc(mpc, oem, str))
		return 0;

	printk(KERN_INFO "mpf: %llx\n", (unsigned long long)__pa(mpf));
	printk(KERN_INFO "physptr: %x\n", mpf->physptr);

	if (mpc_new_phys && mpc->length > mpc_new_length) {
		mpc_new_phys = 0;
		printk(KERN_INFO "mpc_new_length is %ld, please use alloc_mptable=8k\n", mpc_new_length);
	}

	if (!mpc_new_phys) {
		// A table in read-only memory sums the same whatever is stored into it.
		mpc->checksum = 0;
		int old = mpf_checksum((unsigned char *)mpc, mpc->length);
		mpc->checksum = (char)0xff;
		int now = mpf_checksum((unsigned char *)mpc, mpc->length);
		if (old == now) {
			printk(KERN_INFO "mpc is readonly, please try alloc_mptable instead\n");
			return 0;
		}
		printk(KERN_INFO "use in-positon replacing\n");
	} else {
		mpc_table *mpc_new = (mpc_table *)__va(mpc_new_phys);
		mpf->physptr = mpc_new_phys;
		memcpy(mpc_new, mpc, mpc->length);
		mpc = mpc_new;
		mpf->checksum = 0;
		mpf->checksum -= mpf_checksum((unsigned char *)mpf, sizeof(*mpf));
		printk(KERN_INFO "physptr new: %x\n", mpf->physptr);
	}

	replace_intsrc_all(mpc, mpc_new_phys, mpc_new_length);
	return 0;
}
}

early_param("update_mptable", update_mptable_setup);
early_param("alloc_mptable", parse_alloc_mptable_opt);
late_initcall(update_mp_table);
