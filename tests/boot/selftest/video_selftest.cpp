// What the namespace offers the display adapter and the two answers for video drivers
// ("selftest=video", late).
#include <quorv/acpi/video.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>

namespace {

void video_selftest()
{
	long caps = acpi_video_get_capabilities(nullptr);
	printk(KERN_INFO "video: capabilities 0x%lx, backlight %d, output switching %d\n", caps,
		acpi_video_backlight_support(), acpi_video_display_switch_support());
}

}  // namespace

LATE_BOOT_SELFTEST("video", video_selftest);
