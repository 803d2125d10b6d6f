#include "platform/led.h"

#include "platform/log.h"

// None of the boards this firmware knows has its LEDs mapped yet, so every
// request is one the board cannot carry out.
int led_control(int led, int action)
{
	qv_loginfo("led", "no LED %d on this board (action %d)", led, action);
	return -1;
}
