// The "acpi=", "pci=noacpi", "acpi_sci=" and timer-override boot options.
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/string.h>

namespace {

// Turns early boot parameters into global ACPI flags. A handler gets the text after the "=" and
// returns 0, or -EINVAL where it checks for a missing or unknown word. The flags persist from one
// option to the next, so the order on the command line can matter.
int parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off")) {
		disable_acpi();
	} else if (!strcmp(arg, "force")) {
		acpi_force = 1;
		acpi_ht = 1;
		acpi_disabled = 0;
	} else if (!strcmp(arg, "strict")) {
		acpi_strict = 1;
	} else if (!strcmp(arg, "ht")) {
		// An earlier "force" keeps ACPI enabled here. acpi_ht is set after disable_acpi(), so it
		// ends up 1 whatever that call does to it.
		if (!acpi_force)
			disable_acpi();
		acpi_ht = 1;
	} else if (!strcmp(arg, "rsdt")) {
		acpi_rsdt_forced = 1;
	} else if (!strcmp(arg, "noirq")) {
		acpi_noirq = 1;
	} else if (!strcmp(arg, "copy_dsdt")) {
		acpi_gbl_copy_dsdt_locally = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

int parse_pci(char *arg)
{
	// "noacpi" may be any of the comma-separated words; the PCI layer reads the others.
	for (const char *w = arg; w;) {
		const char *end = strchr(w, ',');
		size_t len = end ? (size_t)(end - w) : strlen(w);
		// The length test demands the whole word, so "noacpix" does not match.
		if (len == 6 && !strncmp(w, "noacpi", 6)) {
			acpi_pci_disabled = 1;
			acpi_noirq = 1;
		}
		w = end ? end + 1 : nullptr;
	}
	return 0;
}
early_param("pci", parse_pci);

int setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	// A word replaces its own field and keeps the other, so "level" followed by "low" leaves 0xc |
	// 3 = 0xf in the two.
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

int parse_acpi_skip_timer_override(char *)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

int parse_acpi_use_timer_override(char *)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);

}  // namespace
