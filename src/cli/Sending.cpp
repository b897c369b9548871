#include "cli/Sending.h"

namespace varnelo::cli {

// The mailing layer's SendJob is installed here once it is linked in; until then the shell's
// own SendJob reports that sending is not available.
void installSending(app::Shell&) {}

} // namespace varnelo::cli
