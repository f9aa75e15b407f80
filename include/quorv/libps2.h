// Commands to PS/2 devices on a serio port: a command byte with its parameters, each waiting
// for the device's acknowledgement, then the response bytes, fed in by the driver's byte handler.
#pragma once

#include <quorv/mutex.h>
#include <quorv/serio.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// Command words: the low byte is sent, bits 8-11 count the response bytes, bits 12-15 the
// parameter bytes.
#define PS2_CMD_GETID 0x02f2
#define PS2_CMD_RESET_BAT 0x02ff

// Bytes a device answers with.
#define PS2_RET_BAT 0xaa
#define PS2_RET_ACK 0xfa
#define PS2_RET_NAK 0xfe
#define PS2_RET_ERR 0xfc

// `flags`.
#define PS2_FLAG_ACK 1
#define PS2_FLAG_CMD 2
#define PS2_FLAG_CMD1 4
#define PS2_FLAG_WAITID 8
#define PS2_FLAG_NAK 16

extern "C" {
struct ps2dev {
	serio *serio;
	struct mutex cmd_mutex;
	wait_queue_head_t wait;
	unsigned long flags;
	unsigned char cmdbuf[6];
	unsigned char cmdcnt;
	unsigned char nak;
};

void ps2_init(ps2dev *ps2dev, serio *serio);
int ps2_sendbyte(ps2dev *ps2dev, unsigned char byte, int timeout);
void ps2_drain(ps2dev *ps2dev, int maxbytes, int timeout);
void ps2_begin_command(ps2dev *ps2dev);
void ps2_end_command(ps2dev *ps2dev);
int __ps2_command(ps2dev *ps2dev, unsigned char *param, int command);
int ps2_command(ps2dev *ps2dev, unsigned char *param, int command);
bool ps2_is_keyboard_id(unsigned char id);
int ps2_handle_ack(ps2dev *ps2dev, unsigned char data);
int ps2_handle_response(ps2dev *ps2dev, unsigned char data);
void ps2_cmd_aborted(ps2dev *ps2dev);
}
