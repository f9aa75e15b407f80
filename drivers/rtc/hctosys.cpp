// At boot the system clock is set from rtc0.
#include <quorv/init.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

namespace {

constexpr const char hctosys_device[] = "rtc0";

int rtc_hctosys(void)
{
	rtc_device *rtc = rtc_class_open(hctosys_device);
	if (!rtc) {
		printk("%s: unable to open rtc device (%s)\n", "drivers/rtc/hctosys.cpp", hctosys_device);
		return -ENODEV;
	}
	rtc_time tm;
	if (rtc_read_time(rtc, &tm) != 0) {
		dev_err(rtc->dev.parent, "hctosys: unable to read the hardware clock\n");
	} else if (rtc_valid_tm(&tm) != 0) {
		dev_err(rtc->dev.parent, "hctosys: invalid date/time\n");
	} else {
		unsigned long secs;
		rtc_tm_to_time(&tm, &secs);
		// The clock counts whole seconds: on average it is half a second on.
		timespec tv = {.tv_sec = (long)secs, .tv_nsec = 500000000};
		do_settimeofday(&tv);
		dev_info(&rtc->dev, "setting system clock to %d-%02d-%02d %02d:%02d:%02d UTC (%u)\n",
			 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
			 (unsigned int)secs);
	}
	rtc_class_close(rtc);
	return 0;
}

}  // namespace

late_initcall(rtc_hctosys);
