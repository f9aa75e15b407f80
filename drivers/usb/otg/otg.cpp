// The USB On-The-Go transceiver slot.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/usb_otg.h>

namespace {
// Holds one transceiver pointer: a second registration gives -EBUSY, null empties the slot, and a
// successful get takes a device reference that put drops.
otg_transceiver *xceiv;
}

extern "C" {

int otg_set_transceiver(otg_transceiver *x)
{
	if (xceiv && x)
		return -EBUSY;
	xceiv = x;
	return 0;
}

otg_transceiver *otg_get_transceiver(void)
{
	if (xceiv)
		get_device(xceiv->dev);
	return xceiv;
}

void otg_put_transceiver(otg_transceiver *x)
{
	if (x)
		put_device(x->dev);
}

}  // extern "C"
