// Facts about the running process that the common services ask for.
#pragma once

#include <string>

// The folder of the running executable (no trailing "/"); empty when it cannot be told.
std::string ProgramFolder();
// True when the process runs with the effective user id of root.
bool ProcessIsRoot();
