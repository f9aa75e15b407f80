// Managed interrupt handlers: freed with the device's other managed resources.
#include <quorv/export.h>
#include <quorv/interrupt.h>

#include <quorv/bug.h>
#include <quorv/devres.h>
#include <quorv/errno.h>

namespace {

// Ties an interrupt handler's lifetime to a device. The request sets aside a small record,
// installs the handler, and only then puts the record on the device's resource list, from where
// the release callback later frees the handler. An early free finds the same record by its line
// and dev_id pair.
struct irq_devres {
	unsigned int irq;
	void *dev_id;
};

void devm_irq_release(device *, void *res)
{
	auto *this_ = (irq_devres *)res;
	free_irq(this_->irq, this_->dev_id);
}

int devm_irq_match(device *, void *res, void *data)
{
	auto *this_ = (irq_devres *)res, *match = (irq_devres *)data;
	return this_->irq == match->irq && this_->dev_id == match->dev_id;
}

} // namespace

extern "C" {

int devm_request_threaded_irq(device *dev, unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long irqflags, const char *devname, void *dev_id)
{
	auto *dr = (irq_devres *)devres_alloc(devm_irq_release, sizeof(irq_devres), GFP_KERNEL);
	if (!dr)
		return -ENOMEM;
	// The record is allocated before this call, so once the handler is installed no step is left
	// that could fail.
	int rc = request_threaded_irq(irq, handler, thread_fn, irqflags, devname, dev_id);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	dr->irq = irq;
	dr->dev_id = dev_id;
	devres_add(dev, dr);
	return 0;
}
EXPORT_SYMBOL(devm_request_threaded_irq);

void devm_free_irq(device *dev, unsigned int irq, void *dev_id)
{
	irq_devres match_data = {irq, dev_id};
	free_irq(irq, dev_id);
	// Drops the record without calling devm_irq_release, as the handler is already freed above.
	WARN_ON(devres_destroy(dev, devm_irq_release, devm_irq_match, &match_data));
}
EXPORT_SYMBOL(devm_free_irq);

} // extern "C"
