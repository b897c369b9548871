// SIGTERM and SIGINT as a request to stop: a run finishes the send under way, records it and ends
// instead of dying in the middle. A second signal ends the process at once, as without this.
#pragma once

namespace varnelo {

class StopSignals {
public:
    // Installs the handlers; idempotent.
    static void install();
    // The signal received, 0 while none has come.
    static int received();
    // Readable once a signal has come (a self-pipe), for a QSocketNotifier; -1 before install.
    static int fd();
    // "SIGTERM", "SIGINT".
    static const char* name(int signal);
};

} // namespace varnelo
