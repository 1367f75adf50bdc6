#pragma once
#include <string>

namespace plotara {
// The package's version string, shown in the window title.
std::string version_string();
}  // namespace plotara
