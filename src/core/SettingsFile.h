// Where the settings file lives: the user's roaming application-data folder, then YKST, then
// settings.ini. The window's options and the volumes a force eject took down share the file.
#pragma once

#include "platform/OsApi.h"

#include <string>

// The full path; the folder is created when it is missing. Raises EUiError when the roaming
// folder cannot be found.
std::wstring SettingsFileName(OsApi& os);
