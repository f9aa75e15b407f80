// Voltage and current regulators: drivers register regulators with the board's constraints
// and the consumer supplies they feed; consumers look a supply up by device and name and
// enable it, set its voltage, current limit and mode through a handle.
#pragma once

#include <quorv/device.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/suspend.h>
#include <quorv/types.h>

struct module;

// Modes.
#define REGULATOR_MODE_FAST 0x1
// Each mode is one bit, so valid_modes_mask can hold a set of them: fast plus normal is 0x1 | 0x2
// = 0x3.
#define REGULATOR_MODE_NORMAL 0x2
#define REGULATOR_MODE_IDLE 0x4
#define REGULATOR_MODE_STANDBY 0x8

// Operations the board allows.
#define REGULATOR_CHANGE_VOLTAGE 0x1
// These bits combine in valid_ops_mask: a board that allows voltage changes and switching on and
// off sets 0x1 | 0x8 = 0x9. A mask left at zero contains no permission.
#define REGULATOR_CHANGE_CURRENT 0x2
#define REGULATOR_CHANGE_MODE 0x4
#define REGULATOR_CHANGE_STATUS 0x8
#define REGULATOR_CHANGE_DRMS 0x10

// Events.
#define REGULATOR_EVENT_FORCE_DISABLE 0x20
#define REGULATOR_EVENT_VOLTAGE_CHANGE 0x40

// These are consecutive numbers, not bits, and differ from the mode values: fast is 3 here but 0x1
// as a mode. A mode therefore needs regulator_mode_to_status before it can be compared with a
// status.
enum regulator_status {
	REGULATOR_STATUS_OFF,
	REGULATOR_STATUS_ON,
	REGULATOR_STATUS_ERROR,
	REGULATOR_STATUS_FAST,
	REGULATOR_STATUS_NORMAL,
	REGULATOR_STATUS_IDLE,
	REGULATOR_STATUS_STANDBY,
};

enum regulator_type {
	REGULATOR_VOLTAGE,
	REGULATOR_CURRENT,
};

struct regulator_dev;
struct regulator;

// Voltages are in microvolts and currents in microamps, so 3.3 V is passed as 3300000. The
// callbacks receive the regulator_dev, from which rdev_get_drvdata leads to the driver's own data.
struct regulator_ops {
	int (*list_voltage)(regulator_dev *rdev, unsigned selector);
	// The request is a range because hardware moves in steps: with 50 mV steps, 1810000 to 1890000
	// can only be met by 1850000.
	int (*set_voltage)(regulator_dev *rdev, int min_uV, int max_uV);
	int (*get_voltage)(regulator_dev *rdev);
	int (*set_current_limit)(regulator_dev *rdev, int min_uA, int max_uA);
	int (*get_current_limit)(regulator_dev *rdev);
	int (*enable)(regulator_dev *rdev);
	int (*disable)(regulator_dev *rdev);
	int (*is_enabled)(regulator_dev *rdev);
	int (*set_mode)(regulator_dev *rdev, unsigned int mode);
	// The result is unsigned, so a caller cannot detect an error by testing for a negative value.
	unsigned int (*get_mode)(regulator_dev *rdev);
	int (*get_status)(regulator_dev *rdev);
	unsigned int (*get_optimum_mode)(regulator_dev *rdev, int input_uV, int output_uV, int load_uA);
	int (*set_suspend_voltage)(regulator_dev *rdev, int uV);
	int (*set_suspend_enable)(regulator_dev *rdev);
	int (*set_suspend_disable)(regulator_dev *rdev);
	int (*set_suspend_mode)(regulator_dev *rdev, unsigned int mode);
};

struct regulator_desc {
	const char *name;
	int id;
	unsigned n_voltages;
	regulator_ops *ops;
	int irq;
	enum regulator_type type;
	module *owner;
};

struct regulator_state {
	int uV;
	unsigned int mode;
	int enabled;
};

struct regulation_constraints {
	const char *name;
	int min_uV, max_uV;
	int min_uA, max_uA;
	unsigned int valid_modes_mask;
	unsigned int valid_ops_mask;
	int input_uV;
	regulator_state state_disk, state_mem, state_standby;
	int initial_state;  // the suspend state prepared at registration, or 0
	unsigned int initial_mode;
	// One-bit unsigned fields hold only 0 or 1: assigning 2 would store 0. They share storage, so
	// concurrent writers of different flags need a common lock.
	unsigned always_on : 1;
	unsigned boot_on : 1;
	unsigned apply_uV : 1;
};

struct regulator_consumer_supply {
	device *dev;           // the consumer device, or
	const char *dev_name;  // its name (at most one of the two)
	const char *supply;
};

struct regulator_init_data {
	device *supply_regulator_dev;
	regulation_constraints constraints;
	// The array has no terminator, so this count must match its length.
	int num_consumer_supplies;
	regulator_consumer_supply *consumer_supplies;
	int (*regulator_init)(void *driver_data);
	void *driver_data;
};

struct regulator_dev {
	regulator_desc *desc;
	int use_count;
	int open_count;
	int exclusive;
	list_head list;           // in regulator_list
	list_head slist;          // in its supply's supply_list
	list_head consumer_list;
	// Supply links form a tree: a regulator fed by another sits on the feeder's supply_list
	// through its own slist, and its supply member points back. Both directions must change
	// together.
	list_head supply_list;
	// Callbacks on a blocking chain may sleep, so events have to be raised from process context.
	blocking_notifier_head notifier;
	struct mutex mutex;
	module *owner;
	// The device is embedded and reference counted, so the enclosing record must stay allocated
	// until the last reference to it is dropped.
	device dev;
	regulation_constraints *constraints;
	regulator_dev *supply;
	void *reg_data;
};

// The caller fills in supply and regulator_bulk_get stores the handle in consumer; the same array
// then goes to the bulk enable, disable and free calls.
struct regulator_bulk_data {
	const char *supply;
	regulator *consumer;
};

extern "C" {
// Provider side.
regulator_dev *regulator_register(regulator_desc *desc, device *dev, regulator_init_data *init_data,
				  void *driver_data);
void regulator_unregister(regulator_dev *rdev);
int regulator_notifier_call_chain(regulator_dev *rdev, unsigned long event, void *data);
void *rdev_get_drvdata(regulator_dev *rdev);
device *rdev_get_dev(regulator_dev *rdev);
int rdev_get_id(regulator_dev *rdev);
void *regulator_get_init_drvdata(regulator_init_data *reg_init_data);
void regulator_has_full_constraints(void);
int regulator_suspend_prepare(suspend_state_t state);
int regulator_mode_to_status(unsigned int mode);

// Consumer side.
regulator *regulator_get(device *dev, const char *id);
regulator *regulator_get_exclusive(device *dev, const char *id);
void regulator_put(regulator *regulator);
int regulator_enable(regulator *regulator);
int regulator_disable(regulator *regulator);
int regulator_force_disable(regulator *regulator);
int regulator_is_enabled(regulator *regulator);
int regulator_count_voltages(regulator *regulator);
// The selector is an index, not a voltage: with a count of 4 the valid ones are 0 to 3. Check the
// count for an error first, since a negative one compared with an unsigned selector becomes a huge
// bound.
int regulator_list_voltage(regulator *regulator, unsigned selector);
int regulator_is_supported_voltage(regulator *regulator, int min_uV, int max_uV);
int regulator_set_voltage(regulator *regulator, int min_uV, int max_uV);
int regulator_get_voltage(regulator *regulator);
int regulator_set_current_limit(regulator *regulator, int min_uA, int max_uA);
int regulator_get_current_limit(regulator *regulator);
int regulator_set_mode(regulator *regulator, unsigned int mode);
unsigned int regulator_get_mode(regulator *regulator);
int regulator_set_optimum_mode(regulator *regulator, int load_uA);
int regulator_register_notifier(regulator *regulator, notifier_block *nb);
// Pass the same block that was registered. The chain links the block itself, so its memory must
// stay valid until this call has removed it.
int regulator_unregister_notifier(regulator *regulator, notifier_block *nb);
// This is the consumer's pointer, kept per handle; the provider's is reached through
// rdev_get_drvdata.
void *regulator_get_drvdata(regulator *regulator);
void regulator_set_drvdata(regulator *regulator, void *data);
int regulator_bulk_get(device *dev, int num_consumers, regulator_bulk_data *consumers);
int regulator_bulk_enable(int num_consumers, regulator_bulk_data *consumers);
int regulator_bulk_disable(int num_consumers, regulator_bulk_data *consumers);
void regulator_bulk_free(int num_consumers, regulator_bulk_data *consumers);

int regulator_init(void);
int regulator_init_complete(void);

// Within the framework: the class and its files.
extern class_ regulator_class;
int regulator_add_attrs(regulator_dev *rdev);
int regulator_summed_load(regulator_dev *rdev);
const char *rdev_get_name(regulator_dev *rdev);
}
