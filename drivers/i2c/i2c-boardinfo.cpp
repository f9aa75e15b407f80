// I2C board information: the chips boards declare per bus, kept until the I2C core creates
// them, and the first bus number it may give out dynamically (above every declared bus).
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/i2c_board.h>
#include <quorv/slab.h>

extern "C" {

DECLARE_RWSEM(__i2c_board_lock);
LIST_HEAD(__i2c_board_list);
int __i2c_first_dynamic_bus_num;
EXPORT_SYMBOL(__i2c_first_dynamic_bus_num);

int i2c_register_board_info(int busnum, const i2c_board_info *info, unsigned n)
{
	int status = 0;
	down_write(&__i2c_board_lock);
	if (busnum >= __i2c_first_dynamic_bus_num)
		__i2c_first_dynamic_bus_num = busnum + 1;
	for (unsigned i = 0; i < n; i++) {
		i2c_devinfo *devinfo = (i2c_devinfo *)kzalloc(sizeof(*devinfo), GFP_KERNEL);
		if (!devinfo) {
			status = -ENOMEM;
			break;
		}
		devinfo->busnum = busnum;
		devinfo->board_info = info[i];
		list_add_tail(&devinfo->list, &__i2c_board_list);
	}
	up_write(&__i2c_board_lock);
	return status;
}
EXPORT_SYMBOL(i2c_register_board_info);

}  // extern "C"
