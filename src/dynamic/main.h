#pragma once
// Start-up pieces of the core that run before the editor does.

#include <string>

#include "lib/platform/log.h"
#include "lib/platform/system_info.h"

// The report "System information:" with one labelled line per fact.
std::string system_report_format(const System_Info& info, const char* toolchain);

// Logs the report of this machine at Info.
void log_system_info(const Logger* logger);
