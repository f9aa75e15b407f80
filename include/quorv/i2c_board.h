// I2C board information: the chips boards declare on numbered I2C buses, kept for the I2C
// core to create when an adapter of that number appears.
#pragma once

#include <quorv/list.h>
#include <quorv/rwsem.h>
#include <quorv/types.h>

#define I2C_NAME_SIZE 20

struct dev_archdata;

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	u16 flags;
	u16 addr;
	void *platform_data;
	dev_archdata *archdata;
	int irq;
};

struct i2c_devinfo {
	list_head list;
	int busnum;
	i2c_board_info board_info;
};

extern "C" {
extern rw_semaphore __i2c_board_lock;
extern list_head __i2c_board_list;
// The first bus number the I2C core may hand out dynamically.
extern int __i2c_first_dynamic_bus_num;

// Boot time only: 0, or -ENOMEM (the entries added so far stay).
int i2c_register_board_info(int busnum, const i2c_board_info *info, unsigned n);
}
