// Loopback SPI masters and a protocol driver: a master with a dynamic bus number, and bus 1
// whose board information declares "spitest-echo" on chip select 0 before the master
// registers. The master answers every received byte with the complement of the byte sent
// at the same place before it; the driver exchanges a few bytes when it binds.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/spi.h>
#include <quorv/string.h>

namespace {

platform_device *pdev;
spi_master *dynamic_master, *bus1_master;

int loop_setup(spi_device *) { return 0; }

int loop_transfer(spi_device *, spi_message *m)
{
	const u8 *sent = nullptr;
	unsigned sent_len = 0;
	spi_transfer *t;
	list_for_each_entry(t, &m->transfers, transfer_list) {
		if (t->rx_buf)
			for (unsigned i = 0; i < t->len; i++)
				((u8 *)t->rx_buf)[i] = (u8)~(i < sent_len ? sent[i] : 0);
		if (t->tx_buf) {
			sent = (const u8 *)t->tx_buf;
			sent_len = t->len;
		}
		m->actual_length += t->len;
	}
	m->status = 0;
	m->complete(m->context);
	return 0;
}

spi_master *make_master(s16 bus)
{
	spi_master *m = spi_alloc_master(&pdev->dev, 0);
	if (!m)
		return nullptr;
	m->bus_num = bus;
	m->num_chipselect = 2;
	m->mode_bits = SPI_CPHA | SPI_CPOL;
	m->setup = loop_setup;
	m->transfer = loop_transfer;
	if (spi_register_master(m)) {
		put_device(&m->dev);
		return nullptr;
	}
	return m;
}

int echo_probe(spi_device *spi)
{
	const u8 out[4] = {0x12, 0x34, 0x56, 0x78};
	u8 in[28];
	int status = spi_write_then_read(spi, out, 4, in, 4);
	if (status)
		return status;
	printk(KERN_INFO "spitest: %s echoed %02x %02x %02x %02x\n", dev_name(&spi->dev), in[0], in[1], in[2],
	       in[3]);
	printk(KERN_INFO "spitest: 20 out and 13 in gives %d\n", spi_write_then_read(spi, in, 20, in, 13));
	return 0;
}

int echo_remove(spi_device *) { return 0; }

spi_driver echo_driver;

spi_board_info echo_chip;

int spitest_init()
{
	pdev = platform_device_register_simple("spitest", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return (int)PTR_ERR(pdev);
	echo_driver.probe = echo_probe;
	echo_driver.remove = echo_remove;
	echo_driver.driver.name = "spitest-echo";
	echo_driver.driver.owner = THIS_MODULE;
	spi_register_driver(&echo_driver);

	memcpy(echo_chip.modalias, "spitest-echo", sizeof("spitest-echo"));
	echo_chip.bus_num = 1;
	echo_chip.chip_select = 0;
	echo_chip.max_speed_hz = 1000000;
	spi_register_board_info(&echo_chip, 1);

	dynamic_master = make_master(-1);
	bus1_master = make_master(1);
	if (!dynamic_master || !bus1_master) {
		if (dynamic_master)
			spi_unregister_master(dynamic_master);
		if (bus1_master)
			spi_unregister_master(bus1_master);
		spi_unregister_driver(&echo_driver);
		platform_device_unregister(pdev);
		return -ENODEV;
	}
	printk(KERN_INFO "spitest: masters %s and %s\n", dev_name(&dynamic_master->dev), dev_name(&bus1_master->dev));
	return 0;
}

void spitest_exit()
{
	spi_unregister_master(bus1_master);
	spi_unregister_master(dynamic_master);
	spi_unregister_driver(&echo_driver);
	platform_device_unregister(pdev);
}

}  // namespace

module_init(spitest_init);
module_exit(spitest_exit);
MODULE_LICENSE("GPL");
