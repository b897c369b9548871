// How varneloctl sends: the same SendJob as the desktop program.
#pragma once

#include "app/Shell.h"

namespace varnelo::cli {

void installSending(app::Shell& shell);

} // namespace varnelo::cli
