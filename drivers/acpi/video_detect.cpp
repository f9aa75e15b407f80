// Graphics adapters in the namespace: which video methods each offers (so that the scan gives
// it the id "QRVVIDEO"), the capabilities of them all, and the answers to whether brightness
// and output switching go through ACPI video or a vendor driver ("acpi_backlight=",
// "acpi_display_output=" force either).
#include <quorv/acpi/video.h>
#include <quorv/acpi_pci.h>
#include <quorv/init.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

// Gathers capability bits by looking for method names in the ACPI namespace, then answers policy
// questions from the collected word. The command-line handlers OR force bits into
// acpi_video_support, and the first question asked starts a walk of the whole namespace that ORs
// the firmware's bits into the same word. After that walk the checked flag keeps it from running
// again, and decide() needs only the word and the masks its two callers pass.
long acpi_video_support;
bool acpi_video_caps_checked;

static bool has_method(acpi_handle handle, const char *name)
{
	acpi_handle h;
	return acpi_get_handle(handle, name, &h) == AE_OK;
}

static acpi_status find_backlight(acpi_handle handle, u32, void *context, void **)
{
	// Brightness control needs both methods, _BCM to set a level and _BCL to list the levels. A
	// device with just one is passed over and the walk goes on.
	if (!has_method(handle, "_BCM") || !has_method(handle, "_BCL"))
		return AE_OK;
	*static_cast<long *>(context) |= ACPI_VIDEO_BACKLIGHT;
	if (!has_method(handle, "_BQC"))
		printk(KERN_WARNING "[Firmware Bug]: ACPI: ACPI brightness control misses _BQC function\n");
	// One such device settles the bit, so the walk ends early.
	return AE_CTRL_TERMINATE;
}

long acpi_is_video_device(acpi_device *device)
{
	if (!device)
		return 0;
	acpi_handle h = device->handle;
	long caps = 0;
	if (has_method(h, "_DOD") || has_method(h, "_DOS"))
		caps |= ACPI_VIDEO_OUTPUT_SWITCHING;
	if (has_method(h, "_ROM"))
		caps |= ACPI_VIDEO_ROM_AVAILABLE;
	if (has_method(h, "_VPO") && has_method(h, "_GPD") && has_method(h, "_SPD"))
		caps |= ACPI_VIDEO_DEVICE_POSTING;
	// The search goes down to the child devices, and only if the adapter itself showed a video
	// method: brightness methods below a device without one leave the result 0.
	if (caps)
		acpi_walk_namespace(ACPI_TYPE_DEVICE, h, ACPI_UINT32_MAX, find_backlight, &caps, nullptr);
	return caps;
}

static const acpi_device_id video_ids[] = {{"QRVVIDEO", 0}, {"", 0}};

static acpi_status find_video(acpi_handle handle, u32, void *context, void **)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device) || acpi_match_device_ids(device, video_ids))
		return AE_OK;
	pci_dev *dev = acpi_get_pci_dev(handle);
	if (!dev)
		return AE_OK;
	// Only the existence of a PCI device counts, so the reference from the lookup is dropped at
	// once.
	pci_dev_put(dev);
	*static_cast<long *>(context) |= acpi_is_video_device(device);
	return AE_OK;
}

long acpi_video_get_capabilities(acpi_handle graphics_handle)
{
	long caps = 0;
	if (!graphics_handle) {
		// A repeated call returns the whole word, force bits included, while the call that walks
		// returns just what it found.
		if (acpi_video_caps_checked)
			return acpi_video_support;
		acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_video, &caps, nullptr);
		// OR rather than assignment, because force bits may already be in the word.
		acpi_video_support |= caps;
		acpi_video_caps_checked = true;
		return caps;
	}
	acpi_device *device;
	if (acpi_bus_get_device(graphics_handle, &device)) {
		acpi_exception("video", __LINE__, AE_NOT_EXIST, "Invalid device");
		return 0;
	}
	acpi_walk_namespace(ACPI_TYPE_DEVICE, graphics_handle, ACPI_UINT32_MAX, find_video, &caps, nullptr);
	return caps;
}

static long checked_support(void)
{
	if (!acpi_video_caps_checked)
		acpi_video_get_capabilities(nullptr);
	return acpi_video_support;
}

// The first bit set decides: forced, then quirk, then what the firmware offers.
static int decide(long vendor_forced, long video_forced, long vendor_quirk, long video_quirk, long offered)
{
	long s = checked_support();
	// With both choices forced on the command line the vendor bit is tested first, so the answer
	// is 0.
	if (s & vendor_forced)
		return 0;
	if (s & video_forced)
		return 1;
	if (s & vendor_quirk)
		return 0;
	if (s & video_quirk)
		return 1;
	return (s & offered) != 0;
}

int acpi_video_backlight_support(void)
{
	return decide(ACPI_VIDEO_BACKLIGHT_FORCE_VENDOR, ACPI_VIDEO_BACKLIGHT_FORCE_VIDEO,
		ACPI_VIDEO_BACKLIGHT_DMI_VENDOR, ACPI_VIDEO_BACKLIGHT_DMI_VIDEO, ACPI_VIDEO_BACKLIGHT);
}

int acpi_video_display_switch_support(void)
{
	return decide(ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VENDOR, ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VIDEO,
		ACPI_VIDEO_OUTPUT_SWITCHING_DMI_VENDOR, ACPI_VIDEO_OUTPUT_SWITCHING_DMI_VIDEO,
		ACPI_VIDEO_OUTPUT_SWITCHING);
}

// Compares prefixes only, so "video1" counts as "video". Other text, or none, sets no bit.
static void force_choice(const char *str, long vendor, long video)
{
	if (str && !strncmp(str, "vendor", 6))
		acpi_video_support |= vendor;
	if (str && !strncmp(str, "video", 5))
		acpi_video_support |= video;
}

static int acpi_backlight_setup(char *str)
{
	force_choice(str, ACPI_VIDEO_BACKLIGHT_FORCE_VENDOR, ACPI_VIDEO_BACKLIGHT_FORCE_VIDEO);
	return 1;
}
__setup("acpi_backlight=", acpi_backlight_setup);

static int acpi_display_output_setup(char *str)
{
	force_choice(str, ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VENDOR, ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VIDEO);
	return 1;
}
__setup("acpi_display_output=", acpi_display_output_setup);

}  // extern "C"
