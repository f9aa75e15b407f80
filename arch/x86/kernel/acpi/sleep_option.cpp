// The "acpi_sleep=" option: what the real-mode wake-up program does on the way back, and the
// sleep code's choices for hibernation and the order of steps.
#include <asm/acpi_wakeup.h>
#include <quorv/acpi.h>
#include <quorv/init.h>
#include <quorv/string.h>

extern "C" {

unsigned long acpi_realmode_flags;

static bool starts_with(const char *s, const char *word) { return !strncmp(s, word, strlen(word)); }

int acpi_sleep_setup(char *str)
{
	while (str && *str) {
		if (starts_with(str, "s3_bios"))
			acpi_realmode_flags |= ACPI_REALMODE_S3_BIOS;
		if (starts_with(str, "s3_mode"))
			acpi_realmode_flags |= ACPI_REALMODE_S3_MODE;
		if (starts_with(str, "s3_beep"))
			acpi_realmode_flags |= ACPI_REALMODE_S3_BEEP;
		if (starts_with(str, "s4_nohwsig"))
			acpi_no_s4_hw_signature();
		if (starts_with(str, "s4_nonvs"))
			acpi_s4_no_nvs();
		if (starts_with(str, "old_ordering"))
			acpi_old_suspend_ordering();
		str = strchr(str, ',');
		if (str)
			str += strspn(str, ", \t");
	}
	return 1;
}

u64 wakeup_gdt_descriptor(u32 base, u8 access)
{
	u32 low = 0xffff | ((base & 0xffff) << 16);
	u32 high = ((base >> 16) & 0xff) | ((u32)access << 8) | (0x8fu << 16) | (base & 0xff000000);
	return ((u64)high << 32) | low;
}

}  // extern "C"

__setup("acpi_sleep=", acpi_sleep_setup);
