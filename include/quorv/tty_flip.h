// Flip buffers: what a driver calls to queue received bytes for the line discipline.
#pragma once

#include <quorv/tty.h>
#include <quorv/types.h>

extern "C" {
int tty_buffer_request_room(tty_struct *tty, size_t size);
int tty_insert_flip_string(tty_struct *tty, const unsigned char *chars, size_t size);
int tty_insert_flip_string_flags(tty_struct *tty, const unsigned char *chars, const char *flags,
				 size_t size);
int tty_prepare_flip_string(tty_struct *tty, unsigned char **chars, size_t size);
int tty_prepare_flip_string_flags(tty_struct *tty, unsigned char **chars, char **flags, size_t size);
void tty_flip_buffer_push(tty_struct *tty);
void tty_schedule_flip(tty_struct *tty);
}

// One received byte with its flag: straight into the tail when it has room.
inline int tty_insert_flip_char(tty_struct *tty, unsigned char ch, char flag)
{
	tty_buffer *tb = tty->buf.tail;
	if (tb && tb->used < tb->size) {
		tb->flag_buf_ptr[tb->used] = (unsigned char)flag;
		tb->char_buf_ptr[tb->used++] = (char)ch;
		return 1;
	}
	return tty_insert_flip_string_flags(tty, &ch, &flag, 1);
}
