// setup_arch: the PC part of start-up. Takes the zero page over, builds and edits the memory
// map, decides where low memory ends, keeps the RAM disk reachable, maps low memory and
// starts the boot-time allocator, then publishes the map. Also the brk allocator, which
// serves early tables from the area after the image until the map is settled.
#include <asm/acpi_wakeup.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/efi.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/mce.h>
#include <asm/mpspec.h>
#include <asm/mtrr.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/trampoline.h>
#include <asm/smp.h>
#include <asm/kvm_para.h>
#include <asm/vmi.h>
#include <asm/x86_init.h>
#include <asm/xen/xen_ops.h>
#include <quorv/acpi.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/moduleparam.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/root_dev.h>
#include <quorv/console_struct.h>
#include <quorv/dmi.h>
#include <quorv/iscsi_ibft.h>
#include <quorv/pci_x86.h>
#include <quorv/screen_info.h>
#include <quorv/sfi.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
unsigned long _brk_start = (unsigned long)__brk_base;

// What the loader told about itself and the machine.
unsigned int bootloader_type;
unsigned int bootloader_version;
unsigned char machine_id;
unsigned char machine_submodel_id;
unsigned char BIOS_revision;
unsigned short saved_video_mode;

edd_info_raw edd;
}

namespace {

char command_line[COMMAND_LINE_SIZE];

resource code_resource = {0, 0, "Kernel code", RES_TYPE_MEM | RES_BUSY, nullptr, nullptr, nullptr};
resource data_resource = {0, 0, "Kernel data", RES_TYPE_MEM | RES_BUSY, nullptr, nullptr, nullptr};
resource bss_resource = {0, 0, "Kernel bss", RES_TYPE_MEM | RES_BUSY, nullptr, nullptr, nullptr};
void copy_edd()
{
	memcpy(edd.mbr_signature, boot_params.edd_mbr_sig_buffer, sizeof(edd.mbr_signature));
	memcpy(edd.edd_info, boot_params.eddbuf, sizeof(edd.edd_info));
	edd.mbr_signature_nr = boot_params.edd_mbr_sig_buf_entries;
	edd.edd_info_nr = boot_params.eddbuf_entries;
}

// The loader's extended maps: type-1 nodes append e820 entries; then every node's own bytes
// become kernel-reserved RAM. The list is followed a bounded number of steps.
void parse_setup_data()
{
	if (boot_params.hdr.version < 0x0209)
		return;
	u64 pa_data = boot_params.hdr.setup_data;
	for (int n = 0; pa_data && n < SETUP_DATA_MAX_NODES; n++) {
		setup_data *data = (setup_data *)early_memremap((resource_size_t)pa_data, PAGE_SIZE);
		if (!data)
			break;
		u64 next = data->next;
		if (data->type == SETUP_E820_EXT)
			parse_e820_ext(data, (unsigned long)pa_data);
		early_iounmap(data, PAGE_SIZE);
		pa_data = next;
	}
	e820_reserve_setup_data();
}

void reserve_early_setup_data()
{
	if (boot_params.hdr.version < 0x0209)
		return;
	u64 pa_data = boot_params.hdr.setup_data;
	char buf[16];
	for (int n = 0; pa_data && n < SETUP_DATA_MAX_NODES; n++) {
		setup_data *data = (setup_data *)early_memremap((resource_size_t)pa_data, sizeof(*data));
		if (!data)
			break;
		u64 len = (u64)data->len + sizeof(*data);
		u32 type = data->type;
		u64 next = data->next;
		early_iounmap(data, sizeof(*data));
		snprintf(buf, sizeof(buf), "setup data %x", type);
		if (pa_data + len > pa_data)
			reserve_early(pa_data, pa_data + len, buf);
		pa_data = next;
	}
}

void fill_image_resources()
{
	code_resource.start = __pa(_text);
	code_resource.end = __pa(_etext) - 1;
	data_resource.start = __pa(_etext);
	data_resource.end = __pa(_edata) - 1;
	bss_resource.start = __pa(__bss_start);
	bss_resource.end = __pa(__bss_stop) - 1;
}

// Built-in parameters are parsed only after setup_arch. A panic here (a user memory map that
// cannot be used) must still honour "panic=", or the machine would wait for ever instead of
// restarting: that one parameter is taken early.
char panic_option_line[COMMAND_LINE_SIZE];

int ignore_word(char *, char *) { return 0; }

void parse_panic_timeout_early()
{
	for (kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (strcmp(kp->name, "panic"))
			continue;
		strlcpy(panic_option_line, boot_command_line, sizeof(panic_option_line));
		parse_args("early panic", panic_option_line, kp, 1, ignore_word);
		return;
	}
}

// A RAM end below the image would leave the kernel outside its own direct mapping.
void check_kernel_in_ram()
{
	u64 ram_end = (u64)max_pfn << PAGE_SHIFT;
	if (ram_end < __pa(_end))
		panic("Memory map ends at %#llx, below the end of the kernel image at %#lx: "
		      "\"mem=\" or \"memmap=\" too small",
		      ram_end, __pa(_end));
}

}  // namespace

extern "C" {

void *extend_brk(size_t size, size_t align)
{
	size_t mask = align - 1;
	BUG_ON(_brk_start == 0);
	BUG_ON(align & mask);
	_brk_end = (_brk_end + mask) & ~mask;
	BUG_ON(size > (unsigned long)__brk_limit - _brk_end);
	void *ret = (void *)_brk_end;
	_brk_end += size;
	memset(ret, 0, size);
	return ret;
}

void reserve_brk(void)
{
	if (_brk_end > _brk_start)
		reserve_early(__pa(_brk_start), __pa(_brk_end), "BRK");
	_brk_start = 0;
}

// "crashkernel=": memory set aside for a crash kernel, at the given base or at the first
// 16 MB-aligned place the memory map offers, shown as "Crash kernel" in /proc/iomem.
void reserve_crashkernel(void)
{
	unsigned long long total_mem =
		((unsigned long long)(max_low_pfn - min_low_pfn) + (highend_pfn - highstart_pfn)) << PAGE_SHIFT;
	unsigned long long crash_size, crash_base;
	if (parse_crashkernel(boot_command_line, total_mem, &crash_size, &crash_base) || !crash_size)
		return;
	if (crash_base > 0) {
		if (reserve_bootmem_generic((unsigned long)crash_base, (unsigned long)crash_size, BOOTMEM_EXCLUSIVE) < 0) {
			printk(KERN_INFO "crashkernel reservation failed - memory is in use\n");
			return;
		}
	} else {
		unsigned long long start = 0;
		for (;;) {
			start = find_e820_area(start, 0xffffffffULL, crash_size, 16ULL << 20);
			if (start == -1ULL) {
				printk(KERN_INFO "crashkernel reservation failed. No suitable area found.\n");
				return;
			}
			if (reserve_bootmem_generic((unsigned long)start, (unsigned long)crash_size, BOOTMEM_EXCLUSIVE) >= 0)
				break;
			start += 16ULL << 20;
		}
		crash_base = start;
	}
	printk(KERN_INFO "Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
	       (long)(crash_size >> 20), (long)(crash_base >> 20), (long)(total_mem >> 20));
	crashk_res.start = (resource_size_t)crash_base;
	crashk_res.end = (resource_size_t)(crash_base + crash_size - 1);
	(void)insert_resource(&iomem_resource, &crashk_res);
}

void setup_arch(char **cmdline_p)
{
	boot_cpu_data = new_cpu_data;
	vmi_init();
	early_cpu_init();
	early_ioremap_init();

	saved_video_mode = boot_params.hdr.vid_mode;
	memcpy(&screen_info, boot_params.screen_info, sizeof(screen_info));
	memcpy(&edid_info, boot_params.edid_info, sizeof(edid_info));
	memcpy(apm_info.bios, boot_params.apm_bios_info, sizeof(apm_info.bios));
	memcpy(&ist_info, boot_params.ist_info, sizeof(ist_info));
	u16 sys_desc_len;
	memcpy(&sys_desc_len, boot_params.sys_desc_table, sizeof(sys_desc_len));
	if (sys_desc_len) {
		machine_id = boot_params.sys_desc_table[2];
		machine_submodel_id = boot_params.sys_desc_table[3];
		BIOS_revision = boot_params.sys_desc_table[4];
	}
	bootloader_type = boot_params.hdr.type_of_loader;
	if ((bootloader_type >> 4) == 0xe) {
		bootloader_type &= 0xf;
		bootloader_type |= (boot_params.hdr.ext_loader_type + 0x10) << 4;
	}
	bootloader_version = bootloader_type & 0xf;
	bootloader_version |= boot_params.hdr.ext_loader_ver << 4;
	if (!memcmp(&boot_params.efi_info.efi_loader_signature, "EL32", 4)) {
		efi_enabled = 1;
		efi_reserve_early();
	}

	x86_init.oem.arch_setup();
	setup_memory_map();
	parse_setup_data();
	copy_edd();
	ROOT_DEV = old_decode_dev(boot_params.hdr.root_dev);
	if (!boot_params.hdr.root_flags)
		root_mountflags &= ~1UL;
	fill_image_resources();

	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;
	parse_early_param();
	vmi_activate();
	parse_panic_timeout_early();

	reserve_early_setup_data();
	if (acpi_mps_check()) {
		disable_apic = 1;
		setup_clear_cpu_cap(X86_FEATURE_APIC);
	}
	// Before the early quirks write to any device: the dump shows what the firmware left.
	if (pci_early_dump_regs)
		early_dump_pci_devices();
	finish_e820_parsing();

	if (efi_enabled)
		efi_init();
	dmi_scan_machine();
	dmi_check_system(bad_bios_dmi_table);
	init_hypervisor_platform();
	x86_init.resources.probe_roms();
	(void)insert_resource(&iomem_resource, &code_resource);
	(void)insert_resource(&iomem_resource, &data_resource);
	(void)insert_resource(&iomem_resource, &bss_resource);
	if (ppro_with_ram_bug()) {
		e820_update_range(0x70000000ULL, 0x40000ULL, E820_RAM, E820_RESERVED);
		sanitize_e820_map(e820.map, ARRAY_SIZE(e820.map), &e820.nr_map);
		printk(KERN_INFO "fixed physical RAM map:\n");
		e820_print_map("bad_ppro");
	}

	max_pfn = e820_end_of_ram_pfn();
	early_reserve_e820_mpc_new();
	mtrr_bp_init();
	if (mtrr_trim_uncached_memory(max_pfn))
		max_pfn = e820_end_of_ram_pfn();
	check_kernel_in_ram();

	find_low_pfn_range();
	printk(KERN_DEBUG "initial memory mapped : 0 - %08lx\n", max_pfn_mapped << PAGE_SHIFT);
	reserve_brk();
	max_low_pfn_mapped = init_memory_mapping(0, max_low_pfn << PAGE_SHIFT);
	max_pfn_mapped = max_low_pfn_mapped;
	reserve_initrd();
	acpi_reserve_bootmem();
	io_delay_init();
	acpi_boot_table_init();
	early_acpi_boot_init();
	initmem_init(0, max_pfn);
	find_smp_config();
	reserve_ibft_region();
	reserve_crashkernel();
	kvmclock_init();

	x86_init.paging.pagetable_setup_start(swapper_pg_dir);
	paging_init();
	x86_init.paging.pagetable_setup_done(swapper_pg_dir);
	setup_trampoline_page_table();
	generic_apic_probe();
	early_quirks();
	acpi_boot_init();
	sfi_init();

	if (smp_found_config)
		get_smp_config();
	prefill_possible_map();
	init_apic_mappings();
	ioapic_init_mappings();
	probe_nr_irqs_gsi();
	kvm_guest_init();
	xen_hvm_guest_init();

	e820_reserve_resources();
	e820_mark_nosave_regions(max_low_pfn);
	x86_init.resources.reserve_resources();
	e820_setup_gap();
	// The PC's text display, unless the firmware says there is RAM where its window would be.
	if (!efi_enabled || efi_mem_type(0xa0000) != EFI_CONVENTIONAL_MEMORY)
		conswitchp = &vga_con;
	x86_init.oem.banner();
	mcheck_intel_therm_init();
}
}
