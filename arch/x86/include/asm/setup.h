// The kernel's copy of the zero page, the architecture set-up's entry points, the frame
// boundaries it decides and the brk area. The zero-page variable shares its name with its
// record type, so code that includes this header names the type as "struct boot_params".
#pragma once

#include <asm/bootparam.h>

extern "C" {
extern struct boot_params boot_params;

// Start of the range below 1 MB that the BIOS keeps for itself.
unsigned int bios_reserved_start(u16 lowmem_kb, u16 ebda_segment);

// End of the current direct mapping, and of its low-memory part, in frames.
extern unsigned long max_pfn_mapped;
extern unsigned long max_low_pfn_mapped;
// The high-memory frames [highstart_pfn, highend_pfn).
extern unsigned long highstart_pfn;
extern unsigned long highend_pfn;

// The brk area after the image: early tables taken before any allocator exists. _brk_start
// is the next free byte (0 once the area is closed), _brk_end the end of what was taken.
extern unsigned long _brk_start;
extern unsigned long _brk_end;
extern char __brk_base[], __brk_limit[];
void *extend_brk(size_t size, size_t align);
void reserve_brk(void);

// What the loader told about itself and the machine, taken from the zero page.
extern unsigned int bootloader_type;
extern unsigned int bootloader_version;
extern unsigned char machine_id;
extern unsigned char machine_submodel_id;
extern unsigned char BIOS_revision;
extern unsigned short saved_video_mode;
extern unsigned long root_mountflags;
struct edd_info_raw {
	u32 mbr_signature[EDD_MBR_SIG_MAX];
	u8 edd_info[EDDMAXNR * 82];
	u8 mbr_signature_nr;
	u8 edd_info_nr;
};
extern edd_info_raw edd;
// The SpeedStep information the loader asked the firmware for.
struct ist_info {
	u32 signature;
	u32 command;
	u32 event;
	u32 perf_level;
};
extern struct ist_info ist_info;
static_assert(sizeof(struct ist_info) == 16);
// The monitor's EDID block the loader read through the video BIOS.
struct edid_info {
	unsigned char dummy[128];
};
extern struct edid_info edid_info;
// APM: the firmware's connection record as the loader left it (no APM driver reads the rest).
struct apm_info {
	u8 bios[20];
};
extern struct apm_info apm_info;
static_assert(sizeof(struct apm_info) == sizeof(boot_params.apm_bios_info));

// The boot CPU's first C++ after startup_32, and the other platforms' entries.
void i386_start_kernel(void) __attribute__((noreturn));
void xen_start_kernel(void);
void oguest_entry(void);

void setup_arch(char **cmdline_p);
void reserve_crashkernel(void);
// Platform quirks found by scanning the PCI buses before the PCI layer exists.
void early_quirks(void);
void io_delay_init(void);
// Which slow-port delay native_io_delay makes (0 port 0x80, 1 port 0xed, 2 a 2 µs wait, 3 none):
// "io_delay=", the DMI quirks and the sysctl kernel/io_delay_type.
extern int io_delay_type;
// The RAM disk the loader left: kept in place below the end of low memory, else moved there.
void reserve_initrd(void);
// Copies ramdisk_size bytes from ramdisk_image to ramdisk_here, directly below
// end_of_lowmem and through short-lived early mappings above it.
void relocate_initrd_copy(u64 ramdisk_here, u64 ramdisk_image, u64 ramdisk_size,
			  u64 end_of_lowmem);
}

extern "C" {
struct dmi_system_id;
// Machines whose firmware corrupts the first 64 KiB of RAM.
extern const dmi_system_id bad_bios_dmi_table[];
}

extern "C" {
void setup_arch(char **cmdline_p);
void i386_start_kernel(void) __attribute__((noreturn));
void xen_start_kernel(void);
void oguest_entry(void);
void probe_roms(void);
}
