// Bytes from a peer, as the stand-in service reads requests from them: reading never crashes,
// and every request it passes on has exactly one framing, its own Content-Length, within the
// limits, so the server behind it cannot read the bytes another way.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "cmd/devservice/request_reader.h"

namespace {

using cmd::devservice::ByteStream;

// Hands out the input a few bytes at a time, then its end.
class Bytes : public ByteStream {
 public:
  Bytes(std::string_view input, std::size_t piece) : input_(input), piece_(piece) {}

  Read ReadSome(std::string& into, Clock::time_point) override {
    if (input_.empty()) return Read::End;
    const std::size_t count = std::min(piece_, input_.size());
    into.append(input_.substr(0, count));
    input_.remove_prefix(count);
    return Read::Data;
  }
  bool WriteAll(std::string_view data, Clock::time_point) override {
    if (data != "HTTP/1.1 100 Continue\r\n\r\n") std::abort();
    return true;
  }

 private:
  std::string_view input_;
  std::size_t piece_;
};

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

void checkRequest(const std::string& text, const cmd::devservice::HttpLimits& limits) {
  const auto headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string::npos) std::abort();
  const std::string head = text.substr(0, headEnd + 2);
  const std::string body = text.substr(headEnd + 4);
  if (body.size() > limits.maxBody) std::abort();
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!head.ends_with(length)) std::abort();
  // Every other line: the request line first, then fields that carry no framing.
  std::size_t start = head.find("\r\n") + 2;
  if (start == 1 || head.size() > limits.maxHead + length.size()) std::abort();
  for (std::size_t end; (end = head.find("\r\n", start)) + 2 < head.size(); start = end + 2) {
    const std::string_view line(head.data() + start, end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) std::abort();
    const std::string name = lowered(line.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) std::abort();
    if (name == "content-length" || name == "transfer-encoding" || name == "expect") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how the rest arrives: in pieces of 1 to 64 bytes.
  const std::size_t piece = data[0] % 64 + 1;
  Bytes bytes(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
  cmd::devservice::HttpLimits limits;
  limits.maxHead = 512;
  limits.maxBody = 256;
  cmd::devservice::RequestReader reader(bytes, limits, [] { return false; });
  static const std::set<int> kRefusals = {400, 408, 413, 415, 417, 431, 501};
  for (int count = 0; count < 64; ++count) {
    const auto incoming = reader.Next();
    using Kind = cmd::devservice::Incoming::Kind;
    if (incoming.kind == Kind::Nothing) break;
    if (incoming.kind == Kind::Refused) {
      if (!kRefusals.contains(incoming.refusal.status) || incoming.refusal.message.empty() ||
          incoming.refusal.message.find('\n') != std::string::npos) {
        std::abort();
      }
      break;
    }
    checkRequest(incoming.text, limits);
  }
  return 0;
}
