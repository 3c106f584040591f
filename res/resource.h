// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDI_APP 1

// Pictures, as PNG files decoded at run time.
#define IDR_LOGO 200
#define IDR_DRIVE0 210
#define IDR_DRIVE1 211
#define IDR_DRIVE2 212
#define IDR_DRIVE3 213
#define IDR_BUTTON0 220
#define IDR_BUTTON1 221
#define IDR_BUTTON2 222
