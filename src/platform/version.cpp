/*
 * Gives the text of the PLOTARA_VERSION_STRING macro as a std::string.
 */
#include "version.h"

namespace plotara {
std::string version_string() { return PLOTARA_VERSION_STRING; }
}  // namespace plotara
