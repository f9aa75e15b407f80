// A hardware monitor and an I2C board-information user: one hwmon device under a platform
// device, and two sensor chips declared on I2C bus 3.
#include <quorv/err.h>
#include <quorv/hwmon.h>
#include <quorv/i2c_board.h>
#include <quorv/module.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

platform_device *pdev;
device *hwmon;
i2c_board_info chips[2];

int hwmontest_init()
{
	pdev = platform_device_register_simple("hwmontest", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return (int)PTR_ERR(pdev);
	hwmon = hwmon_device_register(&pdev->dev);
	if (IS_ERR(hwmon)) {
		platform_device_unregister(pdev);
		return (int)PTR_ERR(hwmon);
	}
	memcpy(chips[0].type, "tmp75", sizeof("tmp75"));
	chips[0].addr = 0x48;
	memcpy(chips[1].type, "eeprom", sizeof("eeprom"));
	chips[1].addr = 0x50;
	int err = i2c_register_board_info(3, chips, 2);
	printk(KERN_INFO "hwmontest: %s, I2C board info %d, first dynamic bus %d\n", dev_name(hwmon), err,
	       __i2c_first_dynamic_bus_num);
	return 0;
}

void hwmontest_exit()
{
	hwmon_device_unregister(hwmon);
	platform_device_unregister(pdev);
}

}  // namespace

module_init(hwmontest_init);
module_exit(hwmontest_exit);
MODULE_LICENSE("GPL");
