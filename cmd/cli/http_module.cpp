#include "cmd/cli/http_module.h"

extern "C" const cmd::cli::HttpModule* korvantaHttpModule() {
  static const cmd::cli::HttpModule module{&cmd::cli::postJSON, &cmd::cli::postWithJSON};
  return &module;
}
