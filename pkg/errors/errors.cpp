/*
 * Builds errors as handles to one shared, immutable detail record and reads them back; a null
 * handle means no error and gives empty texts.
 */
#include "pkg/errors/errors.h"

#include <stdexcept>

namespace errors {

namespace {
// Accessors return references, so no error needs a string that outlives the call.
const std::string& empty() {
  static const std::string text;
  return text;
}
}  // namespace

Error::Error(int code, std::string message, std::string operation, std::string path)
    : detail_(std::make_shared<const Detail>(
          Detail{code, std::move(message), std::move(operation), std::move(path)})) {}

Error Error::OnPath(int code, std::string operation, std::string path, std::string_view reason) {
  std::string message = operation + " " + path + ": ";
  message += reason;
  // The message is composed first, because operation and path are moved from here.
  return Error(code, std::move(message), std::move(operation), std::move(path));
}

const std::string& Error::Message() const noexcept {
  return detail_ == nullptr ? empty() : detail_->message;
}
const std::string& Error::Operation() const noexcept {
  return detail_ == nullptr ? empty() : detail_->operation;
}
const std::string& Error::Path() const noexcept {
  return detail_ == nullptr ? empty() : detail_->path;
}

int Error::code() const {
  if (detail_ == nullptr) throw std::logic_error("error code asked of no error");
  return detail_->code;
}

}  // namespace errors
