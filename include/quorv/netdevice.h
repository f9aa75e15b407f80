// Network devices. Only what the socket buffers read is declared so far; the device registry
// completes the record.
#pragma once

#define IFNAMSIZ 16

extern "C" {
struct net_device {
	char name[IFNAMSIZ];  // interface name, unique within its namespace
};

// Users of received buffers' time stamps: while there is none, buffers are not stamped.
void net_enable_timestamp(void);
void net_disable_timestamp(void);
int net_timestamp_needed(void);
}
