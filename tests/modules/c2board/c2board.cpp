// Test board for the C2 port core: its two lines lead to a target in software. "silent=1"
// makes the target hold the data line low, as one that never answers.
#include <quorv/c2port.h>
#include <quorv/err.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>

#include "c2_target.h"

namespace {

constinit c2sim::target board_target;
bool silent;
c2port_device *port;

c2sim::target &target_of(c2port_device *)
{
	board_target.silent = silent;
	return board_target;
}

void c2board_access(c2port_device *dev, int status) { (void)target_of(dev), (void)status; }
void c2board_c2d_dir(c2port_device *dev, int dir) { target_of(dev).dir(dir); }
int c2board_c2d_get(c2port_device *dev) { return target_of(dev).get(); }
void c2board_c2d_set(c2port_device *dev, int status) { target_of(dev).set(status); }
void c2board_c2ck_set(c2port_device *dev, int status) { target_of(dev).ck(status); }

c2port_ops c2board_ops = {
	.block_size = 512,
	.blocks_num = 2,
	.access = c2board_access,
	.c2d_dir = c2board_c2d_dir,
	.c2d_get = c2board_c2d_get,
	.c2d_set = c2board_c2d_set,
	.c2ck_set = c2board_c2ck_set,
};

int __init c2board_init(void)
{
	board_target.reset_flash();
	port = c2port_device_register("c2board", &c2board_ops, nullptr);
	return IS_ERR(port) ? (int)PTR_ERR(port) : 0;
}

void __exit c2board_exit(void) { c2port_device_unregister(port); }

}  // namespace

module_param(silent, bool, 0644);
module_init(c2board_init);
module_exit(c2board_exit);
MODULE_LICENSE("GPL");
