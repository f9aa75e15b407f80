// The PC speaker as a platform device for its driver.
#include <quorv/err.h>
#include <quorv/init.h>
#include <quorv/platform_device.h>

namespace {

int add_pcspkr(void)
{
	platform_device *pd = platform_device_register_simple("pcspkr", -1, nullptr, 0);
	return IS_ERR(pd) ? (int)PTR_ERR(pd) : 0;
}
device_initcall(add_pcspkr);

}  // namespace
