/*
 * Gathers the source, catalogue and diagnostics registrations behind one call, so a caller needs
 * only this entry point.
 */
#include "xtream/provider_commands.h"

#include "sources/sources_commands.h"
#include "xtream/catalogue_commands.h"
#include "xtream/diagnostics_commands.h"

namespace zx {

void register_provider_commands(CommandTable& table) {
    register_sources_commands(table);
    register_catalogue_commands(table);
    register_diagnostics_commands(table);
}

}  // namespace zx
