#pragma once
// Where a program may keep a user's files: whether it can create files in a
// folder, and the folder that holds the user's own settings of programs.
//
// Thread rules: any thread. UserConfigFolder reads the environment, so it
// must not race with a change of it.

#include <string>

namespace tkr::platform {

// True when this process can create a file in `folder` now. False for a
// missing folder and for anything that is not a folder.
bool CanCreateFilesIn(const std::string& folder);

// The user's settings folder, or empty when the system names none:
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is to be
// ignored), else the home folder's ".config"; on Windows %APPDATA%.
std::string UserConfigFolder();

}  // namespace tkr::platform
