// The USB On-The-Go transceiver slot: one transceiver, registered by its driver, found by
// the host and gadget drivers.
#pragma once

#include <quorv/types.h>

struct device;
struct usb_bus;
struct usb_gadget;

struct otg_transceiver {
	device *dev;
	const char *label;
	u8 default_a;
	int state;
	usb_bus *host;
	usb_gadget *gadget;
	u16 port_status;
	u16 port_change;
	int (*set_host)(otg_transceiver *otg, usb_bus *host);
	int (*set_peripheral)(otg_transceiver *otg, usb_gadget *gadget);
	int (*set_power)(otg_transceiver *otg, unsigned mA);
	int (*set_suspend)(otg_transceiver *otg, int suspend);
	int (*start_srp)(otg_transceiver *otg);
	int (*start_hnp)(otg_transceiver *otg);
};

extern "C" {
// 0, or -EBUSY while another transceiver is set; null clears the slot.
int otg_set_transceiver(otg_transceiver *x);
// The transceiver, holding a reference on its device, or null.
otg_transceiver *otg_get_transceiver(void);
void otg_put_transceiver(otg_transceiver *x);
}
