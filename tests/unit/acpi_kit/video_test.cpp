// Graphics adapters' video methods over a compiled SSDT: the capability bits each offers, the
// firmware-bug warning for a backlight without _BQC, a walk that finds no PCI function, and
// how forced and offered bits decide whether brightness and output switching go through ACPI
// video.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi/video.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(Video, CapabilitiesOfEachAdapter)
{
	kit_reset();
	ASSERT_EQ(kit_load_body(kit_table_body("video.aml")), AE_OK);
	struct Case {
		const char *path;
		long caps;
		bool bqc_warning;
	};
	for (const Case &c : {Case{"\\_SB.GFX0", 0x9, false}, Case{"\\_SB.GFX1", 0, false}, Case{"\\_SB.GFX2", 0xe, true},
		     Case{"\\_SB.GFX0.LCD0", 0, false}}) {
		acpi_device dev{};
		ASSERT_EQ(acpi_get_handle(nullptr, c.path, &dev.handle), AE_OK);
		host_log_clear();
		EXPECT_EQ(acpi_is_video_device(&dev), c.caps) << c.path;
		EXPECT_EQ(host_log().find("[Firmware Bug]: ACPI: ACPI brightness control misses _BQC function\n") !=
				  std::string::npos,
			c.bqc_warning)
			<< c.path;
	}
	EXPECT_EQ(acpi_is_video_device(nullptr), 0);
	// No adapter maps to a PCI function here: the walk finds nothing, once.
	acpi_video_support = 0;
	acpi_video_caps_checked = false;
	EXPECT_EQ(acpi_video_get_capabilities(nullptr), 0);
	EXPECT_TRUE(acpi_video_caps_checked);
	acpi_video_caps_checked = false;
}

TEST(Video, ForcedChoicesWinOverWhatIsOffered)
{
	struct Case {
		long support;
		int backlight, display_switch;
	};
	const long vendor = ACPI_VIDEO_BACKLIGHT_FORCE_VENDOR, video = ACPI_VIDEO_BACKLIGHT_FORCE_VIDEO;
	for (const Case &c : {Case{0x9, 1, 1}, Case{0x0, 0, 0}, Case{0x9 | vendor, 0, 1}, Case{0x9 | vendor | video, 0, 1},
		     Case{video, 1, 0}, Case{0x9 | ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VENDOR, 1, 0},
		     Case{ACPI_VIDEO_OUTPUT_SWITCHING_FORCE_VIDEO, 0, 1}, Case{0x8 | ACPI_VIDEO_BACKLIGHT_DMI_VENDOR, 0, 0},
		     Case{ACPI_VIDEO_BACKLIGHT_DMI_VIDEO | ACPI_VIDEO_OUTPUT_SWITCHING_DMI_VIDEO, 1, 1}}) {
		acpi_video_support = c.support;
		acpi_video_caps_checked = true;
		EXPECT_EQ(acpi_video_backlight_support(), c.backlight) << std::hex << c.support;
		EXPECT_EQ(acpi_video_display_switch_support(), c.display_switch) << std::hex << c.support;
	}
	acpi_video_support = 0;
	acpi_video_caps_checked = false;
}

}  // namespace
