// Human-readable sizes: "1.50 kB", "2.00 KiB", "999 B". The decimals are truncated, not
// rounded, so a size never reads larger than it is.
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/sprintf.h>
#include <quorv/string_helpers.h>

namespace {

const char *const unit_names[2][9] = {
	{"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"},
	{"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"},
};
const u32 unit_divisors[2] = {1000, 1024};

} // namespace

extern "C" int string_get_size(u64 size, enum string_size_units units, char *buf, int len)
{
	const u32 divisor = unit_divisors[units];
	char decimals[8] = "";
	unsigned int unit = 0;

	if (size >= divisor) {
		u32 remainder = 0;
		while (size >= divisor && unit + 1 < ARRAY_SIZE(unit_names[0])) {
			remainder = do_div(size, divisor);
			unit++;
		}
		// Two decimals below 10, one below 100, none above: three significant figures.
		int places = 0;
		for (u64 sf = size; sf * 10 < 1000; sf *= 10)
			places++;
		if (places) {
			u32 fraction = remainder * 1000 / divisor;  // remainder < 1024: no overflow
			snprintf(decimals, sizeof(decimals), ".%03u", fraction);
			decimals[places + 1] = '\0';
		}
	}
	snprintf(buf, len, "%llu%s %s", size, decimals, unit_names[units][unit]);
	return 0;
}
