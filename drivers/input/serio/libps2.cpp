// Commands to PS/2 devices. The command side sets up the expected answers with the port's
// receive side paused; the driver's byte handler feeds acknowledgements and responses in.
#include <quorv/bug.h>
#include <quorv/i8042.h>
#include <quorv/jiffies.h>
#include <quorv/libps2.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

namespace {

// The second byte of a get id answer that only keyboards send.
const unsigned char keyboard_ids[] = {0xab, 0xac, 0x2b, 0x5d, 0x60, 0x47};

int command_timeout(int command, int reset_ms, int other_ms)
{
	return msecs_to_jiffies(command == PS2_CMD_RESET_BAT ? reset_ms : other_ms);
}

// How long to wait for the rest of the response once its first byte came.
long adjust_timeout(ps2dev *ps2dev, int command, long timeout)
{
	switch (command) {
	case PS2_CMD_RESET_BAT:
		if (timeout > (long)msecs_to_jiffies(100))
			timeout = msecs_to_jiffies(100);
		break;
	case PS2_CMD_GETID:
		if (ps2dev->cmdbuf[1] == PS2_RET_BAT) {
			serio_pause_rx(ps2dev->serio);
			ps2dev->flags = 0;
			serio_continue_rx(ps2dev->serio);
			timeout = 0;
		}
		if (!ps2_is_keyboard_id(ps2dev->cmdbuf[1])) {
			serio_pause_rx(ps2dev->serio);
			ps2dev->flags = 0;
			ps2dev->cmdcnt = 0;
			serio_continue_rx(ps2dev->serio);
			timeout = 0;
		}
		break;
	default:
		break;
	}
	return timeout;
}

}  // namespace

extern "C" {

void ps2_init(ps2dev *ps2dev, serio *serio)
{
	mutex_init(&ps2dev->cmd_mutex);
	init_waitqueue_head(&ps2dev->wait);
	ps2dev->serio = serio;
}

int ps2_sendbyte(ps2dev *ps2dev, unsigned char byte, int timeout)
{
	serio_pause_rx(ps2dev->serio);
	ps2dev->nak = 1;
	ps2dev->flags |= PS2_FLAG_ACK;
	serio_continue_rx(ps2dev->serio);

	if (serio_write(ps2dev->serio, byte) == 0)
		wait_event_timeout(ps2dev->wait, !(ps2dev->flags & PS2_FLAG_ACK), msecs_to_jiffies(timeout));

	serio_pause_rx(ps2dev->serio);
	ps2dev->flags &= ~PS2_FLAG_ACK;
	serio_continue_rx(ps2dev->serio);
	return -ps2dev->nak;
}

void ps2_begin_command(ps2dev *ps2dev)
{
	mutex_lock(&ps2dev->cmd_mutex);
	if (i8042_check_port_owner(ps2dev->serio))
		i8042_lock_chip();
}

void ps2_end_command(ps2dev *ps2dev)
{
	if (i8042_check_port_owner(ps2dev->serio))
		i8042_unlock_chip();
	mutex_unlock(&ps2dev->cmd_mutex);
}

void ps2_drain(ps2dev *ps2dev, int maxbytes, int timeout)
{
	if (maxbytes > (int)sizeof(ps2dev->cmdbuf)) {
		WARN_ON(1);
		maxbytes = sizeof(ps2dev->cmdbuf);
	}
	ps2_begin_command(ps2dev);
	serio_pause_rx(ps2dev->serio);
	ps2dev->flags = PS2_FLAG_CMD;
	ps2dev->cmdcnt = maxbytes;
	serio_continue_rx(ps2dev->serio);
	wait_event_timeout(ps2dev->wait, !(ps2dev->flags & PS2_FLAG_CMD), msecs_to_jiffies(timeout));
	ps2_end_command(ps2dev);
}

bool ps2_is_keyboard_id(unsigned char id)
{
	return memchr(keyboard_ids, id, sizeof(keyboard_ids)) != nullptr;
}

int __ps2_command(ps2dev *ps2dev, unsigned char *param, int command)
{
	int send = (command >> 12) & 0xf;
	int receive = (command >> 8) & 0xf;
	int rc = -1;

	if (receive > (int)sizeof(ps2dev->cmdbuf) || (send && !param)) {
		WARN_ON(1);
		return -1;
	}

	serio_pause_rx(ps2dev->serio);
	ps2dev->flags = command == PS2_CMD_GETID ? PS2_FLAG_WAITID : 0;
	ps2dev->cmdcnt = receive;
	if (receive && param) {
		for (int i = 0; i < receive; i++)
			ps2dev->cmdbuf[(receive - 1) - i] = param[i];
	}
	serio_continue_rx(ps2dev->serio);

	// The device may answer the command byte itself with the first response byte.
	if (ps2_sendbyte(ps2dev, command & 0xff, command == PS2_CMD_RESET_BAT ? 1000 : 200) == 0) {
		int i = 0;
		for (; i < send; i++) {
			if (ps2_sendbyte(ps2dev, param[i], 200))
				break;
		}
		if (i == send) {
			long timeout = wait_event_timeout(ps2dev->wait, !(ps2dev->flags & PS2_FLAG_CMD1),
							  command_timeout(command, 4000, 500));
			if (ps2dev->cmdcnt && !(ps2dev->flags & PS2_FLAG_CMD1)) {
				timeout = adjust_timeout(ps2dev, command, timeout);
				wait_event_timeout(ps2dev->wait, !(ps2dev->flags & PS2_FLAG_CMD), timeout);
			}
			if (param) {
				for (i = 0; i < receive; i++)
					param[i] = ps2dev->cmdbuf[(receive - 1) - i];
			}
			if (ps2dev->cmdcnt && (command != PS2_CMD_RESET_BAT || ps2dev->cmdcnt != 1))
				rc = -1;
			else
				rc = 0;
		}
	}

	serio_pause_rx(ps2dev->serio);
	ps2dev->flags = 0;
	serio_continue_rx(ps2dev->serio);
	return rc;
}

int ps2_command(ps2dev *ps2dev, unsigned char *param, int command)
{
	ps2_begin_command(ps2dev);
	int rc = __ps2_command(ps2dev, param, command);
	ps2_end_command(ps2dev);
	return rc;
}

int ps2_handle_ack(ps2dev *ps2dev, unsigned char data)
{
	switch (data) {
	case PS2_RET_ACK:
		ps2dev->nak = 0;
		break;
	case PS2_RET_NAK:
		ps2dev->flags |= PS2_FLAG_NAK;
		ps2dev->nak = PS2_RET_NAK;
		break;
	case PS2_RET_ERR:
		if (ps2dev->flags & PS2_FLAG_NAK) {
			ps2dev->flags &= ~PS2_FLAG_NAK;
			ps2dev->nak = PS2_RET_ERR;
			break;
		}
		[[fallthrough]];
	case 0x00:
	case 0x03:
	case 0x04:
		if (ps2dev->flags & PS2_FLAG_WAITID) {
			ps2dev->nak = 0;
			break;
		}
		[[fallthrough]];
	default:
		return 0;
	}

	if (!ps2dev->nak) {
		ps2dev->flags &= ~PS2_FLAG_NAK;
		if (ps2dev->cmdcnt)
			ps2dev->flags |= PS2_FLAG_CMD | PS2_FLAG_CMD1;
	}
	ps2dev->flags &= ~PS2_FLAG_ACK;
	wake_up(&ps2dev->wait);
	if (data != PS2_RET_ACK)
		ps2_handle_response(ps2dev, data);
	return 1;
}

int ps2_handle_response(ps2dev *ps2dev, unsigned char data)
{
	if (ps2dev->cmdcnt)
		ps2dev->cmdbuf[--ps2dev->cmdcnt] = data;

	if (ps2dev->flags & PS2_FLAG_CMD1) {
		ps2dev->flags &= ~PS2_FLAG_CMD1;
		if (ps2dev->cmdcnt)
			wake_up(&ps2dev->wait);
	}
	if (!ps2dev->cmdcnt) {
		ps2dev->flags &= ~PS2_FLAG_CMD;
		wake_up(&ps2dev->wait);
	}
	return 1;
}

void ps2_cmd_aborted(ps2dev *ps2dev)
{
	if (ps2dev->flags & PS2_FLAG_ACK)
		ps2dev->nak = 1;
	if (ps2dev->flags & (PS2_FLAG_ACK | PS2_FLAG_CMD))
		wake_up(&ps2dev->wait);
	ps2dev->flags &= PS2_FLAG_NAK;
}

}  // extern "C"
