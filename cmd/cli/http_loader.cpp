// The program's request functions: they load the request module that sits beside the program
// on first use and call into it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "cmd/cli/http_module.h"

namespace cmd::cli {

namespace {

std::string programDirectory() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return ".";
  path.resize(static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::expected<const HttpModule*, std::string> loadModule() {
  std::string path = programDirectory() + "/" + KORVANTA_HTTP_MODULE;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* error = nullptr;
  if (handle == nullptr) {
    error = dlerror();
  } else if (void* entry = dlsym(handle, kHttpModuleSymbol)) {
    return reinterpret_cast<decltype(&korvantaHttpModule)>(entry)();
  } else {
    error = dlerror();
  }
  return std::unexpected("cannot load the request module: " +
                         std::string(error != nullptr ? error : path));
}

// Loaded once; the handle stays open until the process ends.
const std::expected<const HttpModule*, std::string>& module() {
  static const std::expected<const HttpModule*, std::string> loaded = loadModule();
  return loaded;
}

}  // namespace

std::expected<HttpReply, std::string> postJSON(const Context& context, const std::string& url,
                                               const std::string& token, const std::string& body) {
  const auto& loaded = module();
  if (!loaded) return std::unexpected(loaded.error());
  return (*loaded)->postJSONFunction(context, url, token, body);
}

std::expected<::cli::CliResponse, std::string> postWithJSON(const Context& context,
                                                            const std::string& url,
                                                            const std::string& token,
                                                            const ::cli::CliRequest& request) {
  const auto& loaded = module();
  if (!loaded) return std::unexpected(loaded.error());
  return (*loaded)->postWithJSONFunction(context, url, token, request);
}

}  // namespace cmd::cli
