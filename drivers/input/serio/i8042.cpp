// The PC keyboard controller: found through Plug and Play or at the fixed ports, tested and
// programmed, one serio port per usable channel (keyboard, auxiliary, or four multiplexed
// auxiliary ports), bytes moved between the registers and those ports under one lock.
#include "i8042_core.h"

#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/completion.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/i8042.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/moduleparam.h>
#include <quorv/panic.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#undef MODULE_PARAM_PREFIX
// Prefixes the parameters below, so they are given as, for example, i8042.nokbd whatever the
// module itself is called.
#define MODULE_PARAM_PREFIX "i8042."

extern "C" {
bool i8042_nokbd;
bool i8042_noaux;
bool i8042_nomux;
bool i8042_unlock;
bool i8042_reset;
// Not only a parameter: i8042_controller_init sets it as well when the control register is found
// with translation off.
bool i8042_direct;
bool i8042_dumbkbd;
bool i8042_noloop;
bool i8042_nopnp;
bool i8042_dritek;
bool i8042_debug;
// How far the panic count must advance between two LED changes; 0 turns the blinking off.
unsigned int i8042_blink_frequency = 500;

int i8042_data_reg = I8042_DATA_REG;
int i8042_command_reg = I8042_COMMAND_REG;
int i8042_kbd_irq;
int i8042_aux_irq;
bool i8042_pnp_sound;  // the firmware described the controller and needed no correction
bool i8042_portable;          // the firmware says the machine is a portable

// Indexed by port number: a keyboard slot, a plain auxiliary slot, then the multiplexed ones from
// I8042_MUX_PORT_NO. A slot whose serio is null is unused.
i8042_port i8042_ports[I8042_NUM_PORTS];
// The driver's copy of the control register. Code changes bits here and then calls write_ctr, so
// the copy has to be put back when a write fails and the old state still holds.
unsigned char i8042_ctr;
// The control register as first read, before any change; i8042_controller_reset writes it back and
// i8042_resume starts from it.
unsigned char i8042_initial_ctr;
bool i8042_mux_present;
// The number of keyboard replies still to be swallowed by i8042_interrupt. The panic blinker sets
// it to 2, one for each byte it sends.
unsigned int i8042_suppress_kbd_ack;
}
module_param_named(nokbd, i8042_nokbd, bool, 0);
module_param_named(noaux, i8042_noaux, bool, 0);
module_param_named(nomux, i8042_nomux, bool, 0);
module_param_named(unlock, i8042_unlock, bool, 0);
module_param_named(reset, i8042_reset, bool, 0);
module_param_named(direct, i8042_direct, bool, 0);
module_param_named(dumbkbd, i8042_dumbkbd, bool, 0);
module_param_named(noloop, i8042_noloop, bool, 0);
module_param_named(nopnp, i8042_nopnp, bool, 0);
module_param_named(dritek, i8042_dritek, bool, 0);
// Mode 0600 lets root change this and the blink rate at run time through sysfs; the parameters
// above have mode 0 and do not appear there.
module_param_named(debug, i8042_debug, bool, 0600);
module_param_named(panicblink, i8042_blink_frequency, uint, 0600);

namespace {

// Guards the status and data registers. The interrupt handler takes it too, so it is held with
// interrupts off, and a command with its parameters and replies runs under one hold; otherwise the
// handler could take a reply for device input.
DEFINE_SPINLOCK(i8042_lock);
// Lets a caller keep the chip over several commands through i8042_lock_chip. The functions here do
// not take it themselves; i8042_lock covers only one command at a time.
DEFINE_MUTEX(i8042_mutex);
bool kbd_irq_registered;
bool aux_irq_registered;
// Status and time of the last multiplexed byte, from which i8042_interrupt finds the port of a
// byte that arrives with an unclear error.
unsigned char last_mux_status;
unsigned long last_mux_time;
unsigned long start_time;
platform_device *i8042_platform_device;

// The interrupt test of the auxiliary port.
bool irq_test_armed;
completion irq_test_done;

#define dbg(fmt, args...) \
	do { \
		if (i8042_debug) \
			printk(KERN_DEBUG __FILE__ ": " fmt " [%lu]\n", ##args, jiffies - start_time); \
	} while (0)

// The chip drops or garbles a byte written while its input buffer is full, so each write first
// polls here, 50 microseconds apart. Returns -1 if the buffer never empties within
// I8042_CTL_TIMEOUT polls.
int wait_write()
{
	for (int i = 0; i < I8042_CTL_TIMEOUT; i++) {
		if (!(i8042_read_status() & I8042_STR_IBF))
			return 0;
		udelay(50);
	}
	return -1;
}

int wait_read()
{
	for (int i = 0; i < I8042_CTL_TIMEOUT; i++) {
		if (i8042_read_status() & I8042_STR_OBF)
			return 0;
		udelay(50);
	}
	return -1;
}

// The caller must hold i8042_lock. The command word packs its own lengths: bits 12-15 count the
// bytes to send, bits 8-11 the bytes to read back, and the low byte is the command. 0x1059 thus
// sends 0x59 and one parameter and reads nothing. Replies overwrite param from its start, and
// param may be null when both counts are 0.
int __i8042_command(unsigned char *param, int command)
{
	if (i8042_noloop && command == I8042_CMD_AUX_LOOP)
		return -1;
	if (wait_write())
		return -1;
	dbg("%02x -> i8042 (command)", command & 0xff);
	i8042_write_command(command & 0xff);

	for (int i = 0; i < ((command >> 12) & 0xf); i++) {
		if (wait_write())
			return -1;
		dbg("%02x -> i8042 (parameter)", param[i]);
		i8042_write_data(param[i]);
	}
	for (int i = 0; i < ((command >> 8) & 0xf); i++) {
		if (wait_read())
			return -1;
		// A looped byte must come back marked as auxiliary data. Without the mark the waiting byte
		// is something else, and it is left in the buffer unread.
		if (command == I8042_CMD_AUX_LOOP && !(i8042_read_status() & I8042_STR_AUXDATA)) {
			dbg("     -- i8042 (auxerr)");
			return -1;
		}
		param[i] = i8042_read_data();
		dbg("%02x <- i8042 (return)", param[i]);
	}
	return 0;
}

int write_ctr() { return i8042_command(&i8042_ctr, I8042_CMD_CTL_WCTR); }

// Keyboard bytes go straight to the data register with no command before them, unlike the bytes of
// aux_write.
int kbd_write(serio *, unsigned char c)
{
	unsigned long flags;
	spin_lock_irqsave(&i8042_lock, flags);
	int retval = wait_write();
	if (!retval) {
		dbg("%02x -> i8042 (kbd-data)", c);
		i8042_write_data(c);
	}
	spin_unlock_irqrestore(&i8042_lock, flags);
	return retval;
}

// A mux of -1 marks the plain auxiliary port; 0 to 3 is added to the base command to address one
// multiplexed port.
int aux_write(serio *serio, unsigned char c)
{
	auto *port = (i8042_port *)serio->port_data;
	return i8042_command(&c, port->mux == -1 ? I8042_CMD_AUX_SEND : I8042_CMD_MUX_SEND + port->mux);
}

// Turns a port's interrupt off and on again, so a byte that came meanwhile is picked up.
void port_close(serio *serio)
{
	int irq_bit, disable_bit;
	const char *name;
	if (serio == i8042_ports[I8042_AUX_PORT_NO].serio) {
		irq_bit = I8042_CTR_AUXINT;
		disable_bit = I8042_CTR_AUXDIS;
		name = "AUX";
	} else {
		irq_bit = I8042_CTR_KBDINT;
		disable_bit = I8042_CTR_KBDDIS;
		name = "KBD";
	}
	i8042_ctr &= ~irq_bit;
	if (write_ctr())
		printk(KERN_WARNING "i8042: Can't write CTR while closing %s port.\n", name);
	// The interrupt stays off for a moment before it is enabled again, so that a byte already
	// waiting can raise a new one.
	udelay(50);
	i8042_ctr &= ~disable_bit;
	i8042_ctr |= irq_bit;
	if (write_ctr())
		printk(KERN_ERR "i8042: Can't reactivate %s port.\n", name);
	// Polls once by hand in case a byte is waiting whose interrupt was lost. An irq of 0 keeps an
	// empty buffer out of the debug log.
	i8042_interrupt(0, nullptr);
}

// Until this runs, i8042_interrupt reads and drops the port's bytes, so a port may have its
// interrupt enabled before it is registered.
int port_start(serio *serio)
{
	auto *port = (i8042_port *)serio->port_data;
	port->exists = true;
	__sync_synchronize();  // the interrupt handler sees `exists` before any byte
	return 0;
}

void port_stop(serio *serio)
{
	auto *port = (i8042_port *)serio->port_data;
	port->exists = false;
	// A handler already running may have seen `exists` as true and be about to use port->serio.
	// Both lines are waited for before the pointer is cleared.
	synchronize_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq));
	synchronize_irq(I8042_KBD_IRQ_LINE(i8042_kbd_irq));
	port->serio = nullptr;
}

// Clears the port's disable bit and sets its interrupt bit in one write. If that fails both bits
// are turned back, so a later write_ctr for the other port does not enable this one by accident.
int enable_port(unsigned char disable_bit, unsigned char irq_bit, const char *name)
{
	i8042_ctr &= ~disable_bit;
	i8042_ctr |= irq_bit;
	if (write_ctr()) {
		i8042_ctr &= ~irq_bit;
		i8042_ctr |= disable_bit;
		printk(KERN_ERR "i8042: Failed to enable %s port.\n", name);
		return -EIO;
	}
	return 0;
}

int enable_kbd_port() { return enable_port(I8042_CTR_KBDDIS, I8042_CTR_KBDINT, "KBD"); }
int enable_aux_port() { return enable_port(I8042_CTR_AUXDIS, I8042_CTR_AUXINT, "AUX"); }

// Each prefix command directs the enable that follows it to one multiplexed port. Their results
// are ignored; only the final control register write, which turns on the interrupt shared by the
// four ports, decides success.
int enable_mux_ports()
{
	for (int i = 0; i < I8042_NUM_MUX_PORTS; i++) {
		i8042_command(nullptr, I8042_CMD_MUX_PFX + i);
		i8042_command(nullptr, I8042_CMD_AUX_ENABLE);
	}
	return enable_aux_port();
}

// Sends a command and waits until the control register's bit follows.
int toggle_aux(bool on)
{
	unsigned char param;
	if (i8042_command(&param, on ? I8042_CMD_AUX_ENABLE : I8042_CMD_AUX_DISABLE))
		return -1;
	for (int i = 0; i < 100; i++) {
		udelay(50);
		if (i8042_command(&param, I8042_CMD_CTL_RCTR))
			return -1;
		// With on true and the disable bit clear, !0 is 1 and matches; with on false the bit has
		// to be set. Up to 100 reads are made, at least 50 microseconds apart.
		if (!(param & I8042_CTR_AUXDIS) == on)
			return 0;
	}
	return -1;
}

// Stands in for i8042_interrupt while check_aux tests the line. Only an auxiliary byte of 0xa5
// seen while the test is armed completes it; other bytes are read and discarded.
irqreturn_t aux_test_irq(int, void *)
{
	unsigned long flags;
	spin_lock_irqsave(&i8042_lock, flags);
	unsigned char str = i8042_read_status();
	if (str & I8042_STR_OBF) {
		unsigned char data = i8042_read_data();
		dbg("%02x <- i8042 (aux_test_irq, %s)", data, str & I8042_STR_AUXDATA ? "aux" : "kbd");
		if (irq_test_armed && (str & I8042_STR_AUXDATA) && data == 0xa5) {
			irq_test_armed = false;
			complete(&irq_test_done);
		}
	}
	spin_unlock_irqrestore(&i8042_lock, flags);
	return IRQ_HANDLED;
}

// Decides whether an auxiliary port exists, in three steps: a looped byte or the port test must
// answer, the disable bit must follow the enable command, and a looped byte must raise the
// interrupt. Returns 0 if the port is usable, otherwise -1.
int check_aux()
{
	bool loop_broken = false;
	unsigned char param = 0x5a;

	i8042_flush();
	int retval = i8042_command(&param, I8042_CMD_AUX_LOOP);
	// If the echo fails, the port test decides instead, and 0, 0xfa and 0xff count as passed. An
	// echo that came back with a wrong value marks the loop as broken; one that did not come back
	// at all does not.
	if (retval || param != 0x5a) {
		if (i8042_command(&param, I8042_CMD_AUX_TEST) || (param && param != 0xfa && param != 0xff))
			return -1;
		if (!retval)
			loop_broken = true;
	}

	// A disable that does not show in the control register is only warned about, but the enable
	// must show or the port is taken as absent.
	if (toggle_aux(false)) {
		printk(KERN_WARNING "Failed to disable AUX port, but continuing anyway... Is this a SiS?\n");
		printk(KERN_WARNING "If AUX port is really absent please use the 'i8042.noaux' option.\n");
	}
	if (toggle_aux(true))
		return -1;

	// The interrupt test relies on a working loop command, so it is skipped where that is off or
	// broken, and also on portables whose firmware description needed no correction.
	if (i8042_noloop || loop_broken || (i8042_pnp_sound && i8042_portable))
		return 0;

	// The cookie differs from the i8042_ports used for the real handler, so each free_irq on this
	// shared line removes just its own handler.
	if (request_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq), aux_test_irq, IRQF_SHARED, "i8042", &i8042_platform_device))
		return -1;
	bool irq_registered = true;

	retval = enable_aux_port();
	if (!retval) {
		init_completion(&irq_test_done);
		unsigned long flags;
		// Arming the test and sending the byte happen under one hold of the lock, so the handler
		// cannot read the echo before irq_test_armed is set. That is why __i8042_command is called
		// here: i8042_command would take the lock again and deadlock.
		spin_lock_irqsave(&i8042_lock, flags);
		irq_test_armed = true;
		param = 0xa5;
		// The mask clears the reply count in bits 8-11, so the command returns without reading the
		// echo and leaves it for the interrupt handler to collect.
		retval = __i8042_command(&param, I8042_CMD_AUX_LOOP & 0xf0ff);
		spin_unlock_irqrestore(&i8042_lock, flags);
		if (!retval && !wait_for_completion_timeout(&irq_test_done, msecs_to_jiffies(250))) {
			dbg("     -- i8042 (aux irq test timeout)");
			i8042_flush();
			retval = -1;
		}
		irq_test_armed = false;
	}

	// The port is disabled again after the test, whatever its result, before the test handler goes
	// away; setup_aux enables it once the real handler is in place.
	i8042_ctr |= I8042_CTR_AUXDIS;
	i8042_ctr &= ~I8042_CTR_AUXINT;
	if (write_ctr())
		retval = -1;
	if (irq_registered)
		free_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq), &i8042_platform_device);
	return retval;
}

// Three loop commands switch active multiplexing on or off; the third's changed echo is the
// multiplexer's version.
int set_mux_mode(bool multiplex, unsigned char *mux_version)
{
	unsigned char param, val;
	i8042_flush();

	// The first two bytes must come back unchanged, which shows that the loop works. A controller
	// with a multiplexer then changes the third, while a plain one echoes it as sent and fails
	// here.
	param = val = 0xf0;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param != val)
		return -1;
	param = val = multiplex ? 0x56 : 0xf6;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param != val)
		return -1;
	param = val = multiplex ? 0xa4 : 0xa5;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param == val)
		return -1;
	// The echo 0xac, which would read as revision 10.12, is not accepted as a multiplexer.
	if (param == 0xac)
		return -1;
	if (mux_version)
		*mux_version = param;
	return 0;
}

int check_mux()
{
	unsigned char mux_version;
	if (set_mux_mode(true, &mux_version))
		return -1;
	// The version byte holds major and minor in its two halves: 0x11 prints as 1.1.
	printk(KERN_INFO "i8042: Detected active multiplexing controller, rev %d.%d.\n", (mux_version >> 4) & 0xf,
	       mux_version & 0xf);
	i8042_ctr |= I8042_CTR_AUXDIS;
	i8042_ctr &= ~I8042_CTR_AUXINT;
	if (write_ctr()) {
		printk(KERN_ERR "i8042: Failed to disable AUX port, can't use MUX.\n");
		return -EIO;
	}
	i8042_mux_present = true;
	return 0;
}

// Fills slot n with a new serio but does not register it. Returns null when memory runs out and
// then leaves the slot as it was.
serio *create_port(int n, unsigned char type, const char *name, const char *phys,
		   int (*write)(serio *, unsigned char), void (*close)(serio *), int irq)
{
	auto *serio = (struct serio *)kzalloc(sizeof(struct serio), GFP_KERNEL);
	if (!serio)
		return nullptr;
	i8042_port *port = &i8042_ports[n];
	serio->id.type = type;
	serio->write = write;
	serio->close = close;
	serio->start = port_start;
	serio->stop = port_stop;
	serio->port_data = port;
	serio->dev.parent = &i8042_platform_device->dev;
	strlcpy(serio->name, name, sizeof(serio->name));
	strlcpy(serio->phys, phys, sizeof(serio->phys));
	port->serio = serio;
	port->irq = irq;
	return serio;
}

// With dumbkbd the port gets no write method, so nothing can be sent to the keyboard through it.
int create_kbd_port()
{
	return create_port(I8042_KBD_PORT_NO, i8042_direct ? SERIO_8042 : SERIO_8042_XL, "i8042 KBD port",
			   I8042_KBD_PHYS_DESC, i8042_dumbkbd ? nullptr : kbd_write, port_close, i8042_kbd_irq)
		       ? 0
		       : -ENOMEM;
}

// A negative idx makes the plain auxiliary port, 0 to 3 a multiplexed one. The multiplexed ports
// get no close method: port_close would not recognise them as auxiliary and would toggle the
// keyboard's bits.
int create_aux_port(int idx)
{
	char name[32], phys[32];
	if (idx < 0) {
		return create_port(I8042_AUX_PORT_NO, SERIO_8042, "i8042 AUX port", I8042_AUX_PHYS_DESC, aux_write,
				   port_close, i8042_aux_irq)
			       ? 0
			       : -ENOMEM;
	}
	snprintf(name, sizeof(name), "i8042 AUX%d port", idx);
	snprintf(phys, sizeof(phys), I8042_MUX_PHYS_DESC, idx + 1);
	if (!create_port(I8042_MUX_PORT_NO + idx, SERIO_8042, name, phys, aux_write, nullptr, i8042_aux_irq))
		return -ENOMEM;
	i8042_ports[I8042_MUX_PORT_NO + idx].mux = idx;
	return 0;
}

// For ports that were never registered; once registered, a serio is released by the serio core,
// and unregister_ports only clears the slot. An empty slot does no harm, since kfree accepts null.
void free_port(int n)
{
	kfree(i8042_ports[n].serio);
	i8042_ports[n].serio = nullptr;
}

void free_aux_ports()
{
	for (int i = I8042_AUX_PORT_NO; i < I8042_NUM_PORTS; i++)
		free_port(i);
}

void free_kbd_port() { free_port(I8042_KBD_PORT_NO); }

// The flags say which handlers are installed, so this can be called after a setup that got only
// part of the way, and a second call does nothing.
void free_irqs()
{
	if (aux_irq_registered)
		free_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq), i8042_ports);
	if (kbd_irq_registered)
		free_irq(I8042_KBD_IRQ_LINE(i8042_kbd_irq), i8042_ports);
	aux_irq_registered = kbd_irq_registered = false;
}

// The handler is installed before the port is enabled, so the first byte finds someone to read it.
// Each failure undoes the steps before it, and aux_irq_registered is set only at the end, so
// free_irqs does not release the line twice.
int setup_aux()
{
	if (check_aux())
		return -ENODEV;
	// A failed multiplexer check is no error; the controller is then used with a single auxiliary
	// port.
	if (i8042_nomux || check_mux()) {
		int error = create_aux_port(-1);
		if (error)
			return error;
	} else {
		for (int i = 0; i < I8042_NUM_MUX_PORTS; i++) {
			int error = create_aux_port(i);
			if (error) {
				free_aux_ports();
				return error;
			}
		}
	}

	int error = request_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq), i8042_interrupt, IRQF_SHARED, "i8042", i8042_ports);
	if (error) {
		free_aux_ports();
		return error;
	}
	if (i8042_mux_present ? enable_mux_ports() : enable_aux_port()) {
		free_irq(I8042_AUX_IRQ_LINE(i8042_aux_irq), i8042_ports);
		free_aux_ports();
		return -EIO;
	}
	aux_irq_registered = true;
	return 0;
}

int setup_kbd()
{
	int error = create_kbd_port();
	if (error)
		return error;
	error = request_irq(I8042_KBD_IRQ_LINE(i8042_kbd_irq), i8042_interrupt, IRQF_SHARED, "i8042", i8042_ports);
	if (error) {
		free_kbd_port();
		return error;
	}
	if (enable_kbd_port()) {
		free_irq(I8042_KBD_IRQ_LINE(i8042_kbd_irq), i8042_ports);
		free_kbd_port();
		return -EIO;
	}
	kbd_irq_registered = true;
	return 0;
}

void enable_dritek()
{
	unsigned char param = 0x90;
	int error = i8042_command(&param, 0x1059);
	if (error)
		printk(KERN_WARNING "Failed to enable DRITEK extension: %d\n", error);
}

void register_ports()
{
	// Runs after both setups, when interrupts are already on. Slots left empty by a missing or
	// disabled port are skipped.
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		serio *serio = i8042_ports[i].serio;
		if (!serio)
			continue;
		printk(KERN_INFO "serio: %s at %#lx,%#lx irq %d\n", serio->name, (unsigned long)i8042_data_reg,
		       (unsigned long)i8042_command_reg, i8042_ports[i].irq);
		serio_register_port(serio);
	}
}

void unregister_ports()
{
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		if (i8042_ports[i].serio) {
			serio_unregister_port(i8042_ports[i].serio);
			i8042_ports[i].serio = nullptr;
		}
	}
}

// The caps-lock and scroll-lock LEDs blink while the machine hangs after a panic.
long i8042_panic_blink(long count)
{
	static long last_blink;
	static char led;
	long delay = 0;

	if (!i8042_blink_frequency)
		return 0;
	if (count - last_blink < (long)i8042_blink_frequency)
		return 0;

	// Flips both LED bits together, so led alternates between 5 and 0.
	led ^= 0x01 | 0x04;
	while (i8042_read_status() & I8042_STR_IBF) {
		// Gives up once the waits pass 10 ms. last_blink is then unchanged, so the next call tries
		// again instead of waiting a whole period.
		if (++delay > 10)
			return delay;
		mdelay(1);
	}
	// The keyboard answers both the 0xed command and the LED byte after it, and neither reply
	// should reach the input layer.
	i8042_suppress_kbd_ack = 2;
	dbg("%02x -> i8042 (panic blink)", 0xed);
	i8042_write_data(0xed);
	mdelay(1);
	delay++;
	do {
		mdelay(1);
		if (++delay > 10)
			return delay;
	} while (i8042_read_status() & I8042_STR_IBF);
	dbg("%02x -> i8042 (panic blink)", led);
	i8042_write_data(led);
	mdelay(1);
	delay++;
	last_blink = count;
	return delay;
}

int i8042_suspend(platform_device *, pm_message_t)
{
	i8042_controller_reset();
	return 0;
}

// Rebuilds the state that i8042_suspend undid: control register first with both ports off, then
// the multiplexer, and only then the ports that have a serio. The serio ports themselves stay
// registered throughout.
int i8042_resume(platform_device *)
{
	int error = i8042_controller_check();
	if (error)
		return error;
	error = i8042_controller_selftest();
	if (error)
		return error;

	i8042_ctr = i8042_initial_ctr;
	if (i8042_direct)
		i8042_ctr &= ~I8042_CTR_XLATE;
	i8042_ctr |= I8042_CTR_AUXDIS | I8042_CTR_KBDDIS;
	i8042_ctr &= ~(I8042_CTR_AUXINT | I8042_CTR_KBDINT);
	if (write_ctr()) {
		printk(KERN_WARNING "i8042: Can't write CTR to resume, retrying...\n");
		msleep(50);
		if (write_ctr()) {
			printk(KERN_ERR "i8042: CTR write retry failed\n");
			return -EIO;
		}
	}
	if (i8042_dritek)
		enable_dritek();

	if (i8042_mux_present) {
		if (set_mux_mode(true, nullptr) || enable_mux_ports())
			printk(KERN_WARNING "i8042: failed to resume active multiplexor, mouse won't work.\n");
	} else if (i8042_ports[I8042_AUX_PORT_NO].serio) {
		enable_aux_port();
	}
	if (i8042_ports[I8042_KBD_PORT_NO].serio)
		enable_kbd_port();

	// Picks up a byte that may have arrived while the interrupts were being set up.
	i8042_interrupt(0, nullptr);
	return 0;
}

int i8042_probe(platform_device *)
{
	int error = i8042_controller_selftest();
	if (error)
		return error;
	error = i8042_controller_init();
	if (error)
		return error;
	if (i8042_dritek)
		enable_dritek();

	// An auxiliary port that is absent (-ENODEV) or whose interrupt line is taken (-EBUSY) does
	// not stop the keyboard from being set up; other errors end the probe.
	if (!i8042_noaux) {
		error = setup_aux();
		if (error && error != -ENODEV && error != -EBUSY)
			goto out_fail;
	}
	if (!i8042_nokbd) {
		error = setup_kbd();
		if (error)
			goto out_fail;
	}
	register_ports();
	return 0;

// Reached before register_ports, so the serios can be freed directly. `exists` is still false for
// them, and a late interrupt does not touch them even though the handlers are removed afterwards.
out_fail:
	free_aux_ports();
	free_irqs();
	i8042_controller_reset();
	return error;
}

int i8042_remove(platform_device *)
{
	unregister_ports();
	free_irqs();
	i8042_controller_reset();
	return 0;
}

void i8042_shutdown(platform_device *) { i8042_controller_reset(); }

// Probe stays null because i8042_init passes i8042_probe to platform_driver_probe, which binds
// once and does not probe later devices.
platform_driver i8042_driver = {
	.probe = nullptr,
	.remove = i8042_remove,
	.shutdown = i8042_shutdown,
	.suspend = i8042_suspend,
	.resume = i8042_resume,
	.driver = {.name = "i8042", .bus = nullptr, .owner = nullptr, .mod_name = nullptr,
		   .suppress_bind_attrs = false, .probe = nullptr, .remove = nullptr, .shutdown = nullptr,
		   .suspend = nullptr, .resume = nullptr, .groups = nullptr, .pm = nullptr, .p = nullptr},
	.id_table = nullptr,
};

}  // namespace

extern "C" {

void i8042_lock_chip(void) { mutex_lock(&i8042_mutex); }
EXPORT_SYMBOL(i8042_lock_chip);
void i8042_unlock_chip(void) { mutex_unlock(&i8042_mutex); }
EXPORT_SYMBOL(i8042_unlock_chip);

bool i8042_check_port_owner(const serio *port)
{
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		// A null port would match an unused slot, so the answer there is false.
		if (i8042_ports[i].serio == port)
			return port != nullptr;
	}
	return false;
}
EXPORT_SYMBOL(i8042_check_port_owner);

int i8042_command(unsigned char *param, int command)
{
	unsigned long flags;
	spin_lock_irqsave(&i8042_lock, flags);
	int retval = __i8042_command(param, command);
	spin_unlock_irqrestore(&i8042_lock, flags);
	return retval;
}
EXPORT_SYMBOL(i8042_command);

// Discards waiting bytes and returns how many were read, at most I8042_BUFFER_SIZE. The limit ends
// the loop where the status register always claims to have data.
int i8042_flush(void)
{
	unsigned long flags;
	int i = 0;
	spin_lock_irqsave(&i8042_lock, flags);
	while ((i8042_read_status() & I8042_STR_OBF) && i < I8042_BUFFER_SIZE) {
		udelay(50);
		unsigned char data = i8042_read_data();
		i++;
		dbg("%02x <- i8042 (flush, %s)", data, i8042_read_status() & I8042_STR_AUXDATA ? "aux" : "kbd");
	}
	spin_unlock_irqrestore(&i8042_lock, flags);
	return i;
}

int i8042_controller_check(void)
{
	// With no chip at the ports, reads commonly return all ones and the buffer never looks empty,
	// so a flush that reaches its limit is taken as no controller.
	if (i8042_flush() == I8042_BUFFER_SIZE) {
		printk(KERN_ERR "i8042: No controller found.\n");
		return -ENODEV;
	}
	return 0;
}

// Does nothing unless the reset parameter is set. No answer is an error, but a wrong answer is
// retried, six attempts in all with 50 ms between them, and then accepted.
int i8042_controller_selftest(void)
{
	if (!i8042_reset)
		return 0;
	unsigned char param;
	for (int i = 0;; i++) {
		if (i8042_command(&param, I8042_CMD_CTL_TEST)) {
			printk(KERN_ERR "i8042: i8042 controller self test timeout.\n");
			return -ENODEV;
		}
		if (param == I8042_RET_CTL_TEST)
			return 0;
		printk(KERN_ERR "i8042: i8042 controller selftest failed. (%#x != %#x)\n", param, I8042_RET_CTL_TEST);
		if (i == 5)
			break;
		msleep(50);
	}
	printk(KERN_INFO "i8042: giving up on controller selftest, continuing anyway...\n");
	return 0;
}

int i8042_controller_init(void)
{
	unsigned char ctr[2];
	int n = 0;
	// Reads go alternately into the two slots until the last two agree. Reads of A, B, B stop
	// after the third, when slot 0 has been overwritten with B. Ten reads without a match fail.
	do {
		if (n >= 10) {
			printk(KERN_ERR "i8042: Unable to get stable CTR read.\n");
			return -EIO;
		}
		if (n != 0)
			udelay(50);
		if (i8042_command(&ctr[n++ % 2], I8042_CMD_CTL_RCTR)) {
			printk(KERN_ERR "i8042: Can't read CTR while initializing i8042.\n");
			return -EIO;
		}
	} while (n < 2 || ctr[0] != ctr[1]);

	// The untouched value is saved before the keyboard bits change, since later resets restore it.
	i8042_initial_ctr = i8042_ctr = ctr[0];
	i8042_ctr |= I8042_CTR_KBDDIS;
	i8042_ctr &= ~I8042_CTR_KBDINT;

	unsigned long flags;
	spin_lock_irqsave(&i8042_lock, flags);
	// The status bit is inverted: clear means that the keylock is on.
	if (~i8042_read_status() & I8042_STR_KEYLOCK) {
		if (i8042_unlock)
			i8042_ctr |= I8042_CTR_IGNKEYLOCK;
		else
			printk(KERN_WARNING "i8042: Warning: Keylock active.\n");
	}
	spin_unlock_irqrestore(&i8042_lock, flags);

	if (~i8042_ctr & I8042_CTR_XLATE)
		i8042_direct = true;
	if (i8042_direct)
		i8042_ctr &= ~I8042_CTR_XLATE;

	if (write_ctr()) {
		printk(KERN_ERR "i8042: Can't write CTR while initializing i8042.\n");
		return -EIO;
	}
	i8042_flush();
	return 0;
}

// Gives the chip back as it was found, for suspend, shutdown, removal and a failed probe. Both
// ports are silenced first so that their bytes do not mix with the replies to the commands that
// follow, and the saved control register is written last.
void i8042_controller_reset(void)
{
	i8042_flush();
	i8042_ctr |= I8042_CTR_KBDDIS | I8042_CTR_AUXDIS;
	i8042_ctr &= ~(I8042_CTR_KBDINT | I8042_CTR_AUXINT);
	if (write_ctr())
		printk(KERN_WARNING "i8042: Can't write CTR while resetting.\n");
	if (i8042_mux_present)
		set_mux_mode(false, nullptr);
	i8042_controller_selftest();
	if (i8042_command(&i8042_initial_ctr, I8042_CMD_CTL_WCTR))
		printk(KERN_WARNING "i8042: Can't restore CTR.\n");
}

// Also called by hand with irq 0. Returns IRQ_NONE when no byte is waiting, which lets other
// devices share the line.
irqreturn_t i8042_interrupt(int irq, void *)
{
	unsigned long flags;
	spin_lock_irqsave(&i8042_lock, flags);
	unsigned char str = i8042_read_status();
	if (!(str & I8042_STR_OBF)) {
		spin_unlock_irqrestore(&i8042_lock, flags);
		if (irq)
			dbg("Interrupt %d, without any data", irq);
		return IRQ_NONE;
	}
	// Read under the same hold of the lock as the status, because the status bits describe this
	// very byte. The lock is dropped before serio_interrupt, since a driver that answers by
	// writing to its port would need it again.
	unsigned char data = i8042_read_data();
	spin_unlock_irqrestore(&i8042_lock, flags);

	unsigned int dfl = 0;
	int port_no;
	if (i8042_mux_present && (str & I8042_STR_AUXDATA)) {
		if (str & I8042_STR_MUXERR) {
			dbg("MUX error, status is %02x, data is %02x", str, data);
			// With the error bit set, the data byte is a code for the fault: 0xff is reported as a
			// parity error, 0xfc to 0xfe as a timeout, and both are passed on as 0xfe. Another
			// value counts as real data if it follows the previous byte within a tenth of a
			// second, and as a timeout otherwise.
			switch (data) {
			default:
				// A byte soon after the previous one comes from that one's port.
				if (time_before(jiffies, last_mux_time + HZ / 10)) {
					str = last_mux_status;
					break;
				}
				[[fallthrough]];
			case 0xfc:
			case 0xfd:
			case 0xfe:
				dfl = SERIO_TIMEOUT;
				data = 0xfe;
				break;
			case 0xff:
				dfl = SERIO_PARITY;
				data = 0xfe;
				break;
			}
		}
		// The top two status bits number the multiplexed port: a status of 0xa1 gives (0xa1 >> 6)
		// & 3 = 2, the third one.
		port_no = I8042_MUX_PORT_NO + ((str >> 6) & 3);
		// Saved for faulty bytes too. A byte placed by the previous status saves that status again
		// with a new time, so a run of close bytes stays with one port.
		last_mux_status = str;
		last_mux_time = jiffies;
	} else {
		dfl = ((str & I8042_STR_PARITY) ? SERIO_PARITY : 0) | ((str & I8042_STR_TIMEOUT) ? SERIO_TIMEOUT : 0);
		port_no = (str & I8042_STR_AUXDATA) ? I8042_AUX_PORT_NO : I8042_KBD_PORT_NO;
	}

	i8042_port *port = &i8042_ports[port_no];
	dbg("%02x <- i8042 (interrupt, %d, %d%s%s)", data, port_no, irq, dfl & SERIO_PARITY ? ", bad parity" : "",
	    dfl & SERIO_TIMEOUT ? ", timeout" : "");

	// Only an acknowledge or a resend request from the keyboard uses up the count; other bytes
	// pass through while it is pending.
	if (i8042_suppress_kbd_ack && port_no == I8042_KBD_PORT_NO && (data == 0xfa || data == 0xfe)) {
		i8042_suppress_kbd_ack--;
		return IRQ_HANDLED;
	}
	if (port->exists)
		serio_interrupt(port->serio, data, dfl);
	return IRQ_HANDLED;
}

int i8042_init(void)
{
	start_time = jiffies;
	// aux_write reads -1 as "not multiplexed", and since 0 is a valid multiplexed port, the zeroed
	// array would not do. create_aux_port later sets the real numbers.
	for (int i = 0; i < I8042_NUM_PORTS; i++)
		i8042_ports[i].mux = -1;
	i8042_kbd_irq = I8042_MAP_IRQ(1);
	i8042_aux_irq = I8042_MAP_IRQ(12);

	int err = i8042_platform_init();
	if (err)
		return err;
	err = i8042_controller_check();
	if (err)
		goto err_platform_exit;

	i8042_platform_device = platform_device_alloc("i8042", -1);
	if (!i8042_platform_device) {
		err = -ENOMEM;
		goto err_platform_exit;
	}
	err = platform_device_add(i8042_platform_device);
	if (err)
		goto err_free_device;
	// Fails if the probe did not bind the device, so a controller that cannot be set up also
	// undoes the steps above.
	err = platform_driver_probe(&i8042_driver, i8042_probe);
	if (err)
		goto err_del_device;

	panic_blink = i8042_panic_blink;
	return 0;

// The labels undo the steps in reverse. A device that was added has to be unregistered, while one
// that was only allocated just has its reference dropped.
err_del_device:
	platform_device_unregister(i8042_platform_device);
	i8042_platform_device = nullptr;
	goto err_platform_exit;
err_free_device:
	platform_device_put(i8042_platform_device);
	i8042_platform_device = nullptr;
err_platform_exit:
	i8042_platform_exit();
	return err;
}

// Unregistering the driver runs i8042_remove, which still needs the ports and interrupt lines, so
// i8042_platform_exit comes after it.
void i8042_exit(void)
{
	platform_driver_unregister(&i8042_driver);
	platform_device_unregister(i8042_platform_device);
	i8042_platform_device = nullptr;
	i8042_platform_exit();
	panic_blink = nullptr;
}

}  // extern "C"


device_initcall(i8042_init);
