// Front-panel LEDs.
#pragma once

// The LED numbers the callers use.
enum led_id { LED_POWER = 0, LED_DIAG = 1, LED_WAN = 4, LED_WLAN0 = 11, LED_WLAN1 = 12, LED_SEC0 = 17, LED_SEC1 = 18 };
enum led_action { LED_ON = 0, LED_OFF = 1, LED_FLASH = 2 };

int led_control(int led, int action);	// logs where the board has no such LED
