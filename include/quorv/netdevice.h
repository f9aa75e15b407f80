// Network devices. Only what the socket buffers read is declared so far; the device registry
// completes the record.
#pragma once

#define IFNAMSIZ 16

extern "C" {
struct net_device {
	char name[IFNAMSIZ];  // interface name, unique within its namespace
};
}
