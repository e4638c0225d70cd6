#include "pkg/iox/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace iox {
namespace {

// One context of each kind, made at start-up and kept for the life of the process. A context
// is not safe for concurrent use, so each is held with the lock that serialises its users.
template <typename Context, std::size_t (*Free)(Context*)>
struct SharedContext {
  struct Deleter {
    void operator()(Context* context) const { Free(context); }
  };
  explicit SharedContext(Context* made) : context(made) {
    if (context == nullptr) throw std::bad_alloc();
  }
  std::mutex lock;
  std::unique_ptr<Context, Deleter> context;
};

SharedContext<ZSTD_CCtx, ZSTD_freeCCtx> encoder(ZSTD_createCCtx());
SharedContext<ZSTD_DCtx, ZSTD_freeDCtx> decoder(ZSTD_createDCtx());

std::string sizeText(unsigned long long size) { return std::to_string(size); }

}  // namespace

std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> output(ZSTD_compressBound(input.size()));
  std::size_t written;
  {
    std::lock_guard guard(encoder.lock);
    written = ZSTD_compress2(encoder.context.get(), output.data(), output.size(), input.data(),
                             input.size());
  }
  // With a buffer of the bound's size and default parameters compression cannot fail.
  if (ZSTD_isError(written)) throw std::logic_error(ZSTD_getErrorName(written));
  output.resize(written);
  return output;
}

std::expected<std::vector<std::uint8_t>, ZstdError> Decode(std::span<const std::uint8_t> input,
                                                           std::size_t maxDecodedSize) {
  std::vector<std::uint8_t> output;
  if (input.empty()) return output;

  // Trust a declared size only to reserve memory within the limit; the data decides the rest.
  unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > maxDecodedSize) {
      return std::unexpected(ZstdError("zstd: frame declares " + sizeText(declared) +
                                       " bytes, more than the limit of " +
                                       sizeText(maxDecodedSize)));
    }
    output.reserve(static_cast<std::size_t>(declared));
  }

  std::lock_guard guard(decoder.lock);
  ZSTD_DCtx* context = decoder.context.get();
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);

  // One byte of room beyond the limit tells output that fits from output that does not.
  const std::size_t capacity = maxDecodedSize == SIZE_MAX ? SIZE_MAX : maxDecodedSize + 1;
  const std::size_t chunk = ZSTD_DStreamOutSize();
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t pending = 1;  // non-zero while the current frame is incomplete or not flushed
  while ((in.pos < in.size || pending != 0) && output.size() < capacity) {
    const std::size_t used = output.size();
    const std::size_t room = std::min(chunk, capacity - used);
    const std::size_t consumedBefore = in.pos;
    output.resize(used + room);
    ZSTD_outBuffer out{output.data() + used, room, 0};
    pending = ZSTD_decompressStream(context, &out, &in);
    output.resize(used + out.pos);
    if (ZSTD_isError(pending)) {
      return std::unexpected(ZstdError(std::string("zstd: ") + ZSTD_getErrorName(pending)));
    }
    // No progress means the decoder waits for input that is not there.
    if (out.pos == 0 && in.pos == consumedBefore) break;
  }
  if (output.size() > maxDecodedSize) {
    return std::unexpected(ZstdError("zstd: decoded data exceeds the limit of " +
                                     sizeText(maxDecodedSize) + " bytes"));
  }
  if (pending != 0) return std::unexpected(ZstdError("zstd: truncated frame"));
  return output;
}

}  // namespace iox
