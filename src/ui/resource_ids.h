// Ids of the plug-in's resources and of the settings dialog's controls: one
// list for the resource script (torvane.rc) and the code. Plain #defines, since
// the resource compiler reads this file too.
#pragma once

#define TORVANE_SETTINGS_DIALOG 9
#define TORVANE_LOGO_ICON 102

#define TORVANE_ID_RGB_ARITHMETIC 1002
#define TORVANE_ID_SHOW_SOURCE 1005
#define TORVANE_ID_SHOW_RESIDUAL_BEFORE 1006
#define TORVANE_ID_SHOW_RESIDUAL_AFTER 1007
#define TORVANE_ID_SHOW_COMPENSATED 1008
#define TORVANE_ID_WRITE_LOG 1011
#define TORVANE_ID_LOG_PATH 1012
#define TORVANE_ID_SHOW_VECTORS 1021
#define TORVANE_ID_HOMEPAGE 1022
#define TORVANE_ID_DRAW_NOTHING 1031
