// What the ACPI namespace offers graphics adapters (output switching, POST control, ROM,
// brightness), and whether video and vendor drivers should drive brightness and output
// switching through the ACPI video methods.
#pragma once

#include <quorv/acpi/acpi_bus.h>

#define ACPI_VIDEO_OUTPUT_SWITCHING 0x0001
#define ACPI_VIDEO_DEVICE_POSTING 0x0002
#define ACPI_VIDEO_ROM_AVAILABLE 0x0004
#define ACPI_VIDEO_BACKLIGHT 0x0008
#define ACPI_VIDEO_BACKLIGHT_FORCE_VENDOR 0x0010
#define ACPI_VIDEO_BACKLIGHT_FORCE_VIDEO 0x0020
#define ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VENDOR 0x0040
#define ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VIDEO 0x0080
#define ACPI_VIDEO_BACKLIGHT_DMI_VENDOR 0x0100
#define ACPI_VIDEO_BACKLIGHT_DMI_VIDEO 0x0200
#define ACPI_VIDEO_OUTPUT_SWITCHING_DMI_VENDOR 0x0400
#define ACPI_VIDEO_OUTPUT_SWITCHING_DMI_VIDEO 0x0800

extern "C" {
extern long acpi_video_support;
extern bool acpi_video_caps_checked;
long acpi_is_video_device(acpi_device *device);
long acpi_video_get_capabilities(acpi_handle graphics_handle);
int acpi_video_backlight_support(void);
int acpi_video_display_switch_support(void);
}
