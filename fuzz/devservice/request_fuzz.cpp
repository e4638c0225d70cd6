// Bytes from a peer, as the stand-in service reads requests from them: reading never crashes,
// never reads past what it was given, refuses with one of the statuses the server answers and a
// one-line reason, and every request it hands over met the limits and carries no framing the
// server refuses (a content coding, a transfer coding other than chunked, another expectation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "cmd/devservice/request_parser.h"
#include "pkg/text/text.h"

namespace {

using cmd::devservice::HttpLimits;
using cmd::devservice::HttpRequest;
using cmd::devservice::RequestParser;

void checkRequest(const HttpRequest& request, const HttpLimits& limits) {
  if (request.body.size() > limits.maxBody || request.method.empty() || request.target.empty()) {
    std::abort();
  }
  int codings = 0;
  for (const auto& [name, value] : request.fields) {
    if (text::EqualsIgnoringCase(name, "Content-Encoding") &&
        !text::EqualsIgnoringCase(value, "identity")) {
      std::abort();
    }
    if (text::EqualsIgnoringCase(name, "Transfer-Encoding") &&
        (++codings > 1 || !text::EqualsIgnoringCase(value, "chunked"))) {
      std::abort();
    }
    if (text::EqualsIgnoringCase(name, "Expect") &&
        !text::EqualsIgnoringCase(value, "100-continue")) {
      std::abort();
    }
  }
}

void checkRefusal(const cmd::devservice::Refusal& refusal) {
  static const std::set<int> kStatuses = {400, 413, 415, 417, 431, 501};
  if (!kStatuses.contains(refusal.status) || refusal.message.empty() ||
      refusal.message.find('\n') != std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how the rest arrives: in pieces of 1 to 64 bytes.
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  HttpLimits limits;
  limits.maxHead = 512;
  limits.maxBody = 256;
  RequestParser parser(limits);
  std::string pending;
  for (std::size_t offset = 0; offset < input.size(); offset += piece) {
    pending.append(input.substr(offset, piece));
    for (bool more = true; more;) {
      const auto [used, step] = parser.Feed(pending);
      if (used > pending.size()) std::abort();
      pending.erase(0, used);
      more = step == RequestParser::Step::HeadComplete;
      if (step == RequestParser::Step::Refused) {
        checkRefusal(parser.refusal());
        return 0;
      }
      if (step == RequestParser::Step::Complete) {
        checkRequest(parser.Take(), limits);
        parser.Reset();
        more = !pending.empty();
      }
    }
  }
  return 0;
}
