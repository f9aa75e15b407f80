// The CMOS clock as a platform device, for the RTC driver to bind to when no Plug and Play
// device describes it.
#include <asm/time.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/platform_device.h>
#include <quorv/pnp.h>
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

const char *const clock_ids[] = {"PNP0b00", "PNP0b01", "PNP0b02"};

// A Plug and Play device that describes the clock: the RTC driver binds to it instead.
bool pnp_lists_the_clock(void)
{
	pnp_dev *dev;
	list_for_each_entry(dev, &pnp_global, global_list)
		for (const char *id : clock_ids)
			if (compare_pnp_id(dev->id, id))
				return true;
	return false;
}

}  // namespace

extern "C" int add_rtc_cmos(void)
{
	if (pnp_lists_the_clock())
		return 0;
	if (platform_device_register(&rtc_device) == 0)
		dev_info(&rtc_device.dev, "registered platform RTC device (no PNP device found)\n");
	return 0;
}

device_initcall(add_rtc_cmos);
