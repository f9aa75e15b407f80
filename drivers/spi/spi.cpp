// The SPI core: masters and their bus numbers, devices made from board information, binding
// protocol drivers by name, and carrying messages to a master's queue.
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spi.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

struct boardinfo {
	list_head list;
	unsigned n_board_info;
	spi_board_info board_info[];
};

LIST_HEAD(board_list);
DEFINE_MUTEX(board_lock);
// Serialises the chip-select check, setup and adding of devices.
DEFINE_MUTEX(spi_add_lock);
// Dynamic bus numbers count down from here: the first is 32766.
int dyn_bus_id = (1 << 15) - 1;
DEFINE_MUTEX(dyn_bus_lock);

u8 *shared_buf;
DEFINE_MUTEX(shared_buf_lock);

void spi_master_release(device *dev)
{
	kfree(container_of(dev, spi_master, dev));
}

class_ spi_master_class = {
	.name = "spi_master",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = spi_master_release,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

void spidev_release(device *dev)
{
	spi_device *spi = to_spi_device(dev);
	if (spi->master->cleanup)
		spi->master->cleanup(spi);
	put_device(&spi->master->dev);
	kfree(spi);
}

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_spi_device(dev)->modalias);
}

device_attribute spi_dev_attrs[] = {
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR_NULL,
};

const spi_device_id *spi_match_id(const spi_device_id *id, const spi_device *sdev)
{
	for (; id->name[0]; id++)
		if (!strcmp(sdev->modalias, id->name))
			return id;
	return nullptr;
}

int spi_match_device(device *dev, device_driver *drv)
{
	const spi_device *spi = to_spi_device(dev);
	const spi_driver *sdrv = to_spi_driver(drv);
	if (sdrv->id_table)
		return spi_match_id(sdrv->id_table, spi) != nullptr;
	return strcmp(spi->modalias, drv->name) == 0;
}

int spi_uevent(device *dev, kobj_uevent_env *env)
{
	return add_uevent_var(env, "MODALIAS=%s%s", "spi:", to_spi_device(dev)->modalias);
}

// The SPI driver bound to the device, or null.
spi_driver *bound_driver(device *dev)
{
	return dev->driver ? to_spi_driver(dev->driver) : nullptr;
}

int spi_suspend(device *dev, pm_message_t message)
{
	spi_driver *drv = bound_driver(dev);
	return drv && drv->suspend ? drv->suspend(to_spi_device(dev), message) : 0;
}

int spi_resume(device *dev)
{
	spi_driver *drv = bound_driver(dev);
	return drv && drv->resume ? drv->resume(to_spi_device(dev)) : 0;
}

int spi_drv_probe(device *dev)
{
	return to_spi_driver(dev->driver)->probe(to_spi_device(dev));
}

int spi_drv_remove(device *dev)
{
	return to_spi_driver(dev->driver)->remove(to_spi_device(dev));
}

void spi_drv_shutdown(device *dev)
{
	to_spi_driver(dev->driver)->shutdown(to_spi_device(dev));
}

void scan_boardinfo(spi_master *master)
{
	mutex_lock(&board_lock);
	boardinfo *bi;
	list_for_each_entry(bi, &board_list, list) {
		for (unsigned n = 0; n < bi->n_board_info; n++) {
			spi_board_info *chip = &bi->board_info[n];
			if (chip->bus_num == (u16)master->bus_num)
				spi_new_device(master, chip);
		}
	}
	mutex_unlock(&board_lock);
}

// Only the master's own SPI devices go: other children of the controller (a second master,
// its devices) stay.
int unregister_spi_child(device *dev, void *master)
{
	if (dev->bus == &spi_bus_type && to_spi_device(dev)->master == master)
		device_unregister(dev);
	return 0;
}

int match_bus_num(device *dev, void *data)
{
	return container_of(dev, spi_master, dev)->bus_num == *(u16 *)data;
}

void spi_complete(void *arg)
{
	complete((completion *)arg);
}

// Whether the master can carry every transfer of the message.
bool transfers_fit(spi_master *master, spi_device *spi, spi_message *message)
{
	bool half_duplex = (master->flags & SPI_MASTER_HALF_DUPLEX) || (spi->mode & SPI_3WIRE);
	if (!half_duplex && !(master->flags & (SPI_MASTER_NO_RX | SPI_MASTER_NO_TX)))
		return true;
	spi_transfer *xfer;
	list_for_each_entry(xfer, &message->transfers, transfer_list) {
		if (half_duplex && xfer->rx_buf && xfer->tx_buf)
			return false;
		if ((master->flags & SPI_MASTER_NO_TX) && xfer->tx_buf)
			return false;
		if ((master->flags & SPI_MASTER_NO_RX) && xfer->rx_buf)
			return false;
	}
	return true;
}

}  // namespace

extern "C" {

bus_type spi_bus_type = {
	.name = "spi",
	.bus_attrs = nullptr,
	.dev_attrs = spi_dev_attrs,
	.drv_attrs = nullptr,
	.match = spi_match_device,
	.uevent = spi_uevent,
	.probe = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.suspend = spi_suspend,
	.resume = spi_resume,
	.pm = nullptr,
	.p = nullptr,
};

const spi_device_id *spi_get_device_id(const spi_device *sdev)
{
	const device_driver *drv = sdev->dev.driver;
	if (!drv)
		return nullptr;
	const spi_driver *sdrv = container_of(drv, spi_driver, driver);
	return sdrv->id_table ? spi_match_id(sdrv->id_table, sdev) : nullptr;
}
EXPORT_SYMBOL(spi_get_device_id);

int spi_register_driver(spi_driver *sdrv)
{
	sdrv->driver.bus = &spi_bus_type;
	if (sdrv->probe)
		sdrv->driver.probe = spi_drv_probe;
	if (sdrv->remove)
		sdrv->driver.remove = spi_drv_remove;
	if (sdrv->shutdown)
		sdrv->driver.shutdown = spi_drv_shutdown;
	return driver_register(&sdrv->driver);
}
EXPORT_SYMBOL(spi_register_driver);

void spi_unregister_driver(spi_driver *sdrv)
{
	driver_unregister(&sdrv->driver);
}
EXPORT_SYMBOL(spi_unregister_driver);

spi_device *spi_alloc_device(spi_master *master)
{
	if (!master || !get_device(&master->dev))
		return nullptr;
	spi_device *spi = (spi_device *)kzalloc(sizeof(*spi), GFP_KERNEL);
	if (!spi) {
		dev_err(master->dev.parent, "cannot alloc spi_device\n");
		put_device(&master->dev);
		return nullptr;
	}
	spi->master = master;
	spi->dev.parent = master->dev.parent;
	spi->dev.bus = &spi_bus_type;
	spi->dev.release = spidev_release;
	device_initialize(&spi->dev);
	return spi;
}
EXPORT_SYMBOL(spi_alloc_device);

int spi_setup(spi_device *spi)
{
	if (spi->mode & ~spi->master->mode_bits)
		return -EINVAL;
	if (!spi->bits_per_word)
		spi->bits_per_word = 8;
	return spi->master->setup ? spi->master->setup(spi) : 0;
}
EXPORT_SYMBOL(spi_setup);

int spi_add_device(spi_device *spi)
{
	device *dev = spi->master->dev.parent;
	if (spi->chip_select >= spi->master->num_chipselect) {
		dev_err(dev, "cs%d >= max %d\n", spi->chip_select, spi->master->num_chipselect);
		return -EINVAL;
	}
	dev_set_name(&spi->dev, "%s.%u", dev_name(&spi->master->dev), spi->chip_select);

	mutex_lock(&spi_add_lock);
	int status;
	device *d = bus_find_device_by_name(&spi_bus_type, nullptr, dev_name(&spi->dev));
	if (d) {
		dev_err(dev, "chipselect %d already in use\n", spi->chip_select);
		put_device(d);
		status = -EBUSY;
		goto done;
	}
	status = spi_setup(spi);
	if (status < 0) {
		dev_err(dev, "can't %s %s, status %d\n", "setup", dev_name(&spi->dev), status);
		goto done;
	}
	status = device_add(&spi->dev);
	if (status < 0)
		dev_err(dev, "can't %s %s, status %d\n", "add", dev_name(&spi->dev), status);
done:
	mutex_unlock(&spi_add_lock);
	return status;
}
EXPORT_SYMBOL(spi_add_device);

spi_device *spi_new_device(spi_master *master, const spi_board_info *chip)
{
	spi_device *proxy = spi_alloc_device(master);
	if (!proxy)
		return nullptr;
	size_t len = strnlen(chip->modalias, sizeof(chip->modalias));
	if (WARN_ON(len >= sizeof(proxy->modalias)))
		len = sizeof(proxy->modalias) - 1;
	memcpy(proxy->modalias, chip->modalias, len);
	proxy->modalias[len] = '\0';
	proxy->chip_select = (u8)chip->chip_select;
	proxy->max_speed_hz = chip->max_speed_hz;
	proxy->mode = chip->mode;
	proxy->irq = chip->irq;
	proxy->dev.platform_data = (void *)chip->platform_data;
	proxy->controller_data = chip->controller_data;
	proxy->controller_state = nullptr;

	if (spi_add_device(proxy) < 0) {
		put_device(&proxy->dev);
		return nullptr;
	}
	return proxy;
}
EXPORT_SYMBOL(spi_new_device);

int spi_register_board_info(const spi_board_info *info, unsigned n)
{
	boardinfo *bi = (boardinfo *)kmalloc(sizeof(*bi) + n * sizeof(*info), GFP_KERNEL);
	if (!bi)
		return -ENOMEM;
	bi->n_board_info = n;
	memcpy(bi->board_info, info, n * sizeof(*info));
	mutex_lock(&board_lock);
	list_add_tail(&bi->list, &board_list);
	mutex_unlock(&board_lock);
	return 0;
}
EXPORT_SYMBOL(spi_register_board_info);

spi_master *spi_alloc_master(device *dev, unsigned size)
{
	if (!dev)
		return nullptr;
	spi_master *master = (spi_master *)kzalloc(sizeof(*master) + size, GFP_KERNEL);
	if (!master)
		return nullptr;
	device_initialize(&master->dev);
	master->dev.class_ = &spi_master_class;
	master->dev.parent = get_device(dev);
	dev_set_drvdata(&master->dev, &master[1]);
	return master;
}
EXPORT_SYMBOL(spi_alloc_master);

int spi_register_master(spi_master *master)
{
	if (!master->dev.parent)
		return -ENODEV;
	if (master->num_chipselect == 0)
		return -EINVAL;
	if (master->bus_num < 0) {
		mutex_lock(&dyn_bus_lock);
		master->bus_num = (s16)--dyn_bus_id;
		mutex_unlock(&dyn_bus_lock);
	}
	dev_set_name(&master->dev, "spi%u", (u16)master->bus_num);
	int status = device_add(&master->dev);
	if (status < 0)
		return status;
	scan_boardinfo(master);
	return 0;
}
EXPORT_SYMBOL(spi_register_master);

void spi_unregister_master(spi_master *master)
{
	device_for_each_child(master->dev.parent, master, unregister_spi_child);
	device_unregister(&master->dev);
}
EXPORT_SYMBOL(spi_unregister_master);

spi_master *spi_busnum_to_master(u16 bus_num)
{
	device *dev = class_find_device(&spi_master_class, nullptr, &bus_num, match_bus_num);
	return dev ? container_of(dev, spi_master, dev) : nullptr;
}
EXPORT_SYMBOL(spi_busnum_to_master);

int spi_async(spi_device *spi, spi_message *message)
{
	spi_master *master = spi->master;
	if (!transfers_fit(master, spi, message))
		return -EINVAL;
	message->spi = spi;
	message->status = -EINPROGRESS;
	return master->transfer(spi, message);
}
EXPORT_SYMBOL(spi_async);

int spi_sync(spi_device *spi, spi_message *message)
{
	completion done;
	init_completion(&done);
	message->complete = spi_complete;
	message->context = &done;
	int status = spi_async(spi, message);
	if (status == 0) {
		wait_for_completion(&done);
		status = message->status;
	}
	message->context = nullptr;
	return status;
}
EXPORT_SYMBOL(spi_sync);

int spi_write_then_read(spi_device *spi, const u8 *txbuf, unsigned n_tx, u8 *rxbuf, unsigned n_rx)
{
	if (n_tx + n_rx > SPI_BUFSIZ || n_tx > SPI_BUFSIZ)
		return -EINVAL;

	spi_message message;
	spi_transfer x[2] = {};
	spi_message_init(&message);
	if (n_tx) {
		x[0].len = n_tx;
		spi_message_add_tail(&x[0], &message);
	}
	if (n_rx) {
		x[1].len = n_rx;
		spi_message_add_tail(&x[1], &message);
	}

	u8 *local_buf;
	bool shared = mutex_trylock(&shared_buf_lock);
	if (shared) {
		local_buf = shared_buf;
	} else {
		local_buf = (u8 *)kmalloc(SPI_BUFSIZ, GFP_KERNEL);
		if (!local_buf)
			return -ENOMEM;
	}
	memcpy(local_buf, txbuf, n_tx);
	x[0].tx_buf = local_buf;
	x[1].rx_buf = local_buf + n_tx;

	int status = spi_sync(spi, &message);
	if (status == 0)
		memcpy(rxbuf, x[1].rx_buf, n_rx);

	if (shared)
		mutex_unlock(&shared_buf_lock);
	else
		kfree(local_buf);
	return status;
}
EXPORT_SYMBOL(spi_write_then_read);

int spi_init(void)
{
	shared_buf = (u8 *)kmalloc(SPI_BUFSIZ, GFP_KERNEL);
	if (!shared_buf)
		return -ENOMEM;
	int status = bus_register(&spi_bus_type);
	if (status < 0)
		goto err_bus;
	status = class_register(&spi_master_class);
	if (status < 0)
		goto err_class;
	return 0;

err_class:
	bus_unregister(&spi_bus_type);
err_bus:
	kfree(shared_buf);
	shared_buf = nullptr;
	return status;
}

}  // extern "C"

postcore_initcall(spi_init);
