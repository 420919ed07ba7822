// Compiled by the layering tests with PROBE_HEADER naming one module's header
// and linked against another module: it must build only when that module may
// see the header.
#include PROBE_HEADER
