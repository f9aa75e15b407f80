// What the regulator core and its files share: the consumer handle.
#pragma once

#include <quorv/regulator.h>

struct regulator {
	device *dev;  // the consumer device, or null
	list_head list;  // in the regulator's consumer_list
	int uA_load;
	int min_uV;
	int max_uV;
	char *supply_name;  // the link's name in the regulator's directory
	device_attribute dev_attr;  // the consumer's load file
	regulator_dev *rdev;
};
