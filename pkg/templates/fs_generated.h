// The template catalogue as one read-only file system, built as constant data.
#pragma once

#include "pkg/templates/fs.h"

namespace templates {

extern const FS TemplateFS;

}  // namespace templates
