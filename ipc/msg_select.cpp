// Which queued message a receiver takes, by its receive mode.
#include <quorv/ipc.h>
#include <quorv/list.h>
#include <quorv/msg.h>

extern "C" {

int testmsg(msg_msg *msg, long type, int mode)
{
	switch (mode) {
	case SEARCH_ANY:
		return 1;
	case SEARCH_LESSEQUAL:
		return msg->m_type <= type;
	case SEARCH_EQUAL:
		return msg->m_type == type;
	case SEARCH_NOTEQUAL:
		return msg->m_type != type;
	default:
		return 0;
	}
}

// The message a receiver of this mode takes: the first match, or in the lowest-type mode the
// earliest message of the lowest type within the bound.
msg_msg *msg_find(list_head *messages, long type, int mode)
{
	msg_msg *found = nullptr;
	list_head *pos;
	list_for_each(pos, messages) {
		msg_msg *walk = container_of(pos, msg_msg, m_list);
		if (!testmsg(walk, type, mode))
			continue;
		found = walk;
		if (mode == SEARCH_LESSEQUAL && walk->m_type != 1) {
			type = walk->m_type - 1;
			continue;
		}
		break;
	}
	return found;
}

}
