// Plug and Play devices the firmware describes: protocols (the back ends that find them),
// devices with their identifiers, current resources and options, and the drivers bound to them
// by identifier on the bus "pnp".
#pragma once

#include <quorv/device.h>
#include <quorv/ioport.h>
#include <quorv/list.h>

#define PNP_ID_LEN 8
#define PNP_NAME_LEN 50

// Capabilities.
#define PNP_READ 0x0001
#define PNP_WRITE 0x0002
#define PNP_DISABLE 0x0004
#define PNP_CONFIGURABLE 0x0008
#define PNP_REMOVABLE 0x0010

// pnp_driver.flags.
#define PNP_DRIVER_RES_DO_NOT_CHANGE 0x0001
#define PNP_DRIVER_RES_DISABLE 0x0003

// pnp_dev.status.
#define PNP_READY 0
#define PNP_ATTACHED 1

// IRQ resource and option flags.
#define PNP_IRQ_HIGHEDGE 0x01
#define PNP_IRQ_LOWEDGE 0x02
#define PNP_IRQ_HIGHLEVEL 0x04
#define PNP_IRQ_LOWLEVEL 0x08
#define PNP_IRQ_SHAREABLE 0x10
#define PNP_IRQ_OPTIONAL 0x20

// Port option flags; memory option flags.
#define PNP_PORT_16BIT 0x01
#define PNP_PORT_FIXED 0x02
#define PNP_MEM_WRITEABLE 0x01
#define PNP_MEM_CACHEABLE 0x02
#define PNP_MEM_RANGELENGTH 0x04
#define PNP_MEM_WIDTH 0x18
#define PNP_MEM_SHADOWABLE 0x20
#define PNP_MEM_EXPANSIONROM 0x40

// DMA flags: transfer width, bus master, counting, timing.
#define PNP_DMA_8BIT 0x00
#define PNP_DMA_8AND16BIT 0x01
#define PNP_DMA_16BIT 0x02
#define PNP_DMA_MASTER 0x04
#define PNP_DMA_BYTE 0x08
#define PNP_DMA_WORD 0x10
#define PNP_DMA_TYPEA 0x40
#define PNP_DMA_TYPEB 0x80
#define PNP_DMA_TYPEF 0xc0

// Option flags: bit 31 marks a dependent set, bits 12-27 its number, bits 0-11 its priority.
#define PNP_OPTION_DEPENDENT 0x80000000u
#define PNP_OPTION_SET_MASK 0xffffu
#define PNP_OPTION_SET_SHIFT 12
#define PNP_OPTION_PRIORITY_MASK 0xfffu
#define PNP_RES_PRIORITY_PREFERRED 0
#define PNP_RES_PRIORITY_ACCEPTABLE 1
#define PNP_RES_PRIORITY_FUNCTIONAL 2
#define PNP_RES_PRIORITY_INVALID 0xfffu

extern "C" {

struct pnp_protocol;
struct pnp_card;
struct pnp_driver;
struct proc_dir_entry;

struct pnp_id {
	char id[PNP_ID_LEN];
	pnp_id *next;
};

struct pnp_resource {
	list_head list;
	resource res;
};

struct pnp_port {
	u64 min, max, align, size;
	u8 flags;
};

struct pnp_mem {
	u64 min, max, align, size;
	u8 flags;
};

struct pnp_irq {
	unsigned long map[256 / (8 * sizeof(unsigned long))];
	u8 flags;
};

struct pnp_dma {
	u8 map;
	u8 flags;
};

struct pnp_option {
	list_head list;
	unsigned int flags;
	unsigned long type;
	union {
		pnp_port port;
		pnp_mem mem;
		pnp_irq irq;
		pnp_dma dma;
	} u;
};

struct pnp_dev {
	device dev;
	u64 dma_mask;
	unsigned int number;
	int status;
	list_head global_list;
	list_head protocol_list;
	list_head card_list;
	list_head rdev_list;
	pnp_protocol *protocol;
	pnp_card *card;
	pnp_driver *driver;
	void *card_link;
	pnp_id *id;
	int active;
	int capabilities;
	unsigned int num_dependent_sets;
	list_head resources;
	list_head options;
	char name[PNP_NAME_LEN];
	int flags;
	proc_dir_entry *procent;
	void *data;
};

#define to_pnp_dev(n) container_of(n, pnp_dev, dev)

struct pnp_protocol {
	list_head protocol_list;
	const char *name;
	int (*get)(pnp_dev *dev);
	int (*set)(pnp_dev *dev);
	int (*disable)(pnp_dev *dev);
	int (*suspend)(pnp_dev *dev, pm_message_t state);
	int (*resume)(pnp_dev *dev);
	unsigned char number;
	device dev;
	list_head cards;
	list_head devices;
};

struct pnp_card {
	device dev;
	unsigned char number;
	list_head global_list;
	list_head protocol_list;
	list_head devices;
	pnp_protocol *protocol;
	pnp_id *id;
	char name[PNP_NAME_LEN];
	unsigned char pnpver;
	unsigned char productver;
	unsigned int serial;
	unsigned char checksum;
	proc_dir_entry *procdir;
};

#define to_pnp_card(n) container_of(n, pnp_card, dev)

struct pnp_device_id {
	char id[PNP_ID_LEN];
	unsigned long driver_data;
};

struct pnp_driver {
	const char *name;
	const pnp_device_id *id_table;  // ends with an empty id
	unsigned int flags;
	int (*probe)(pnp_dev *dev, const pnp_device_id *id);
	void (*remove)(pnp_dev *dev);
	void (*shutdown)(pnp_dev *dev);
	int (*suspend)(pnp_dev *dev, pm_message_t state);
	int (*resume)(pnp_dev *dev);
	device_driver driver;
};

#define to_pnp_driver(drv) container_of(drv, pnp_driver, driver)

// A card driver's row: the card's id and up to 8 logical devices it must carry.
#define PNP_MAX_DEVICES 8
struct pnp_card_device_id {
	char id[PNP_ID_LEN];
	unsigned long driver_data;
	struct {
		char id[PNP_ID_LEN];
	} devs[PNP_MAX_DEVICES];
};

struct pnp_card_link;

struct pnp_card_driver {
	list_head global_list;
	const char *name;
	const pnp_card_device_id *id_table;  // ends with an empty id
	unsigned int flags;
	int (*probe)(pnp_card_link *card, const pnp_card_device_id *card_id);
	void (*remove)(pnp_card_link *card);
	int (*suspend)(pnp_card_link *card, pm_message_t state);
	int (*resume)(pnp_card_link *card);
	pnp_driver link;
};

// One card driver bound to one card.
struct pnp_card_link {
	pnp_card *card;
	pnp_card_driver *driver;
	void *driver_data;
	pm_message_t pm_state;
};

extern bus_type pnp_bus_type;

// Protocols, devices, identifiers.
int pnp_register_protocol(pnp_protocol *protocol);
void pnp_unregister_protocol(pnp_protocol *protocol);
pnp_dev *pnp_alloc_dev(pnp_protocol *protocol, int id, const char *pnpid);
pnp_id *pnp_add_id(pnp_dev *dev, const char *id);
int pnp_add_device(pnp_dev *dev);
void __pnp_remove_device(pnp_dev *dev);
int compare_pnp_id(pnp_id *pos, const char *id);
// Every Plug and Play device, through its global_list.
extern list_head pnp_global;

// Cards: a protocol's multi-function boards, their logical devices, and drivers for a whole card.
pnp_card *pnp_alloc_card(pnp_protocol *protocol, int id, const char *pnpid);
int pnp_add_card(pnp_card *card);
void pnp_remove_card(pnp_card *card);
int pnp_add_card_device(pnp_card *card, pnp_dev *dev);
void pnp_remove_card_device(pnp_dev *dev);
int pnp_register_card_driver(pnp_card_driver *drv);
void pnp_unregister_card_driver(pnp_card_driver *drv);
pnp_dev *pnp_request_card_device(pnp_card_link *clink, const char *id, pnp_dev *from);
void pnp_release_card_device(pnp_dev *dev);
extern list_head pnp_cards;
// The 7 characters of an EISA compressed id (as read, least significant byte first).
void pnp_eisa_id_to_string(u32 id, char *str);
void *pnp_alloc(long size);
int pnp_is_active(pnp_dev *dev);

// Drivers.
int pnp_register_driver(pnp_driver *drv);
void pnp_unregister_driver(pnp_driver *drv);

// Current resources and options.
resource *pnp_get_resource(pnp_dev *dev, unsigned long type, unsigned int num);
inline unsigned long pnp_resource_type(const resource *res) { return res->flags & RES_TYPE_BITS; }
const char *pnp_resource_type_name(const resource *res);
pnp_resource *pnp_add_io_resource(pnp_dev *dev, resource_size_t start, resource_size_t end, int flags);
pnp_resource *pnp_add_mem_resource(pnp_dev *dev, resource_size_t start, resource_size_t end, int flags);
pnp_resource *pnp_add_irq_resource(pnp_dev *dev, int irq, int flags);
pnp_resource *pnp_add_dma_resource(pnp_dev *dev, int dma, int flags);
void pnp_free_resources(pnp_dev *dev);
void pnp_init_resources(pnp_dev *dev);
void pnp_free_options(pnp_dev *dev);
// The flags of a new dependent set with that priority (the device counts its sets).
unsigned int pnp_new_dependent_set(pnp_dev *dev, int priority);
int pnp_register_port_resource(pnp_dev *dev, unsigned int option_flags, resource_size_t min, resource_size_t max,
	resource_size_t align, resource_size_t size, unsigned char flags);
int pnp_register_mem_resource(pnp_dev *dev, unsigned int option_flags, resource_size_t min, resource_size_t max,
	resource_size_t align, resource_size_t size, unsigned char flags);
int pnp_register_irq_resource(pnp_dev *dev, unsigned int option_flags, const unsigned long *map, unsigned char flags);
int pnp_register_dma_resource(pnp_dev *dev, unsigned int option_flags, unsigned char map, unsigned char flags);
const char *pnp_option_priority_name(const pnp_option *option);
int pnp_possible_config(pnp_dev *dev, int type, resource_size_t start, resource_size_t size);
int pnp_range_reserved(resource_size_t start, resource_size_t end);

// Checks and assignment.
int pnp_check_port(pnp_dev *dev, resource *res);
int pnp_check_mem(pnp_dev *dev, resource *res);
int pnp_check_irq(pnp_dev *dev, resource *res);
int pnp_check_dma(pnp_dev *dev, resource *res);
int pnp_auto_config_dev(pnp_dev *dev);
int pnp_start_dev(pnp_dev *dev);
int pnp_stop_dev(pnp_dev *dev);
int pnp_activate_dev(pnp_dev *dev);
int pnp_disable_dev(pnp_dev *dev);
}
