// The SPI bus: masters (the class "spi_master", spiN), the chips boards declare on each bus,
// one device per chip on the bus "spi" (spiN.CS) bound to protocol drivers by name, and the
// messages drivers queue to a master.
#pragma once

#include <quorv/device.h>
#include <quorv/list.h>
#include <quorv/types.h>

// The board's modalias, the device's modalias and the id table's names all have this size, so a
// name that fits one of them fits the others, terminating zero included.
#define SPI_NAME_SIZE 32

// Mode bits.
#define SPI_CPHA 0x01
#define SPI_CPOL 0x02
#define SPI_CS_HIGH 0x04
#define SPI_LSB_FIRST 0x08
#define SPI_3WIRE 0x10
#define SPI_LOOP 0x20

// Master flags.
#define SPI_MASTER_HALF_DUPLEX 0x1
#define SPI_MASTER_NO_RX 0x2
#define SPI_MASTER_NO_TX 0x4

// spi_write_then_read's limit on bytes out and in together.
#define SPI_BUFSIZ 32

struct spi_device;
struct spi_message;

struct spi_master {
	device dev;
	s16 bus_num;
	u16 num_chipselect;
	u16 dma_alignment;
	u16 mode_bits;
	u16 flags;
	int (*setup)(spi_device *spi);
	int (*transfer)(spi_device *spi, spi_message *mesg);
	void (*cleanup)(spi_device *spi);
};

struct spi_device {
	// Embedded by value, which is what lets to_spi_device get from the generic device back to this
	// record.
	device dev;
	spi_master *master;
	u32 max_speed_hz;
	u8 chip_select;
	u8 mode;
	u8 bits_per_word;
	int irq;
	void *controller_state;
	void *controller_data;
	char modalias[SPI_NAME_SIZE];
};

struct spi_transfer {
	const void *tx_buf;
	void *rx_buf;
	unsigned len;
	dma_addr_t tx_dma;
	dma_addr_t rx_dma;
	unsigned cs_change : 1;
	u8 bits_per_word;
	u16 delay_usecs;
	u32 speed_hz;
	// The link into one message's transfers list. With a single link, a transfer can sit on only
	// one message at a time.
	list_head transfer_list;
};

struct spi_message {
	list_head transfers;
	spi_device *spi;
	unsigned is_dma_mapped : 1;
	void (*complete)(void *context);
	void *context;
	unsigned actual_length;
	int status;
	list_head queue;  // for the master's use
	void *state;
};

struct spi_board_info {
	char modalias[SPI_NAME_SIZE];
	const void *platform_data;
	void *controller_data;
	int irq;
	u32 max_speed_hz;
	u16 bus_num;
	u16 chip_select;
	u8 mode;
};

struct spi_device_id {
	char name[SPI_NAME_SIZE];
	unsigned long driver_data;
};

struct spi_driver {
	const spi_device_id *id_table;
	int (*probe)(spi_device *spi);
	int (*remove)(spi_device *spi);
	void (*shutdown)(spi_device *spi);
	int (*suspend)(spi_device *spi, pm_message_t mesg);
	int (*resume)(spi_device *spi);
	device_driver driver;
};

inline spi_device *to_spi_device(device *dev) { return container_of(dev, spi_device, dev); }
// Steps back from the embedded driver member to its enclosing record, so drv must really be part
// of an spi_driver. Null is not checked: the callbacks come before that member, so a null drv
// gives a bogus non-null pointer.
inline spi_driver *to_spi_driver(device_driver *drv) { return container_of(drv, spi_driver, driver); }

// Must run before the first spi_message_add_tail. Running it on a message that already has
// transfers drops them from the list without unlinking them, and clears complete, context and
// status too.
inline void spi_message_init(spi_message *m)
{
	*m = spi_message{};
	// An empty list head points to itself, so the zeroed one left by the assignment above is not
	// yet a usable list.
	INIT_LIST_HEAD(&m->transfers);
}

// Appending keeps the transfers in the order they were added. Only the link is stored, not a copy,
// so t must stay in place as long as the message is in use.
inline void spi_message_add_tail(spi_transfer *t, spi_message *m)
{
	list_add_tail(&t->transfer_list, &m->transfers);
}

// The driver's area right behind the master record.
inline void *spi_master_get_devdata(spi_master *master) { return dev_get_drvdata(&master->dev); }

extern "C" {
extern bus_type spi_bus_type;

spi_master *spi_alloc_master(device *dev, unsigned size);
int spi_register_master(spi_master *master);
void spi_unregister_master(spi_master *master);
spi_master *spi_busnum_to_master(u16 bus_num);
int spi_register_board_info(const spi_board_info *info, unsigned n);
spi_device *spi_alloc_device(spi_master *master);
int spi_add_device(spi_device *spi);
spi_device *spi_new_device(spi_master *master, const spi_board_info *chip);
int spi_setup(spi_device *spi);
int spi_async(spi_device *spi, spi_message *message);
int spi_sync(spi_device *spi, spi_message *message);
int spi_write_then_read(spi_device *spi, const u8 *txbuf, unsigned n_tx, u8 *rxbuf, unsigned n_rx);
int spi_register_driver(spi_driver *sdrv);
void spi_unregister_driver(spi_driver *sdrv);
const spi_device_id *spi_get_device_id(const spi_device *sdev);
int spi_init(void);
}
