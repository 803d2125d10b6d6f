// Front-panel LEDs.
#pragma once

enum led_id { LED_POWER = 0, LED_DIAG = 1, LED_DMZ, LED_CONNECTED, LED_DISCONNECTED, LED_SES, LED_WLAN0, LED_WLAN1, LED_USB, LED_SEC0, LED_SEC1 };
enum led_action { LED_OFF = 0, LED_ON = 1, LED_FLASH = 2 };

int led_control(int led, int action);	// logs where the board has no such LED
