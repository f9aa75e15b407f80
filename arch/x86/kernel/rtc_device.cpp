// The CMOS clock as a platform device, for the RTC driver to bind to when no Plug and Play
// device describes it.
#include <asm/time.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>

namespace {

resource rtc_resources[] = {
	{.start = 0x70, .end = 0x71, .name = nullptr, .flags = RES_TYPE_IO, .parent = nullptr,
	 .sibling = nullptr, .child = nullptr},
	{.start = 8, .end = 8, .name = nullptr, .flags = RES_TYPE_IRQ, .parent = nullptr, .sibling = nullptr,
	 .child = nullptr},
};

platform_device rtc_device = {
	.name = "rtc_cmos",
	.id = -1,
	.dev = {},
	.num_resources = ARRAY_SIZE(rtc_resources),
	.resource = rtc_resources,
	.id_entry = nullptr,
	.archdata = {},
};

}  // namespace

extern "C" int add_rtc_cmos(void)
{
	// No Plug and Play layer exists, so no PnP device ("PNP0b00", "PNP0b01", "PNP0b02") can
	// describe the clock: the platform device always stands for it.
	if (platform_device_register(&rtc_device) == 0)
		dev_info(&rtc_device.dev, "registered platform RTC device (no PNP device found)\n");
	return 0;
}

device_initcall(add_rtc_cmos);
