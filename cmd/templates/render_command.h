// The render and render-file commands of korvanta-templates.
#pragma once

#include <istream>
#include <ostream>

#include "cmd/templates/tool.h"

namespace cmd::templates_tool {

// render PATH [--data FILE.json | --sample]: renders a member of the store with the named templates
// it uses; FILE "-" reads the data from `in`. A batch body is rendered in its two stages, each
// element of the data's "items" with the item template of the same variant.
int RunRender(const ::templates::FS& fs, Args args, std::istream& in, std::ostream& out,
              std::ostream& err);

// render-file FILE... [--data FILE.json] [--delims LEFT RIGHT]: renders the first template
// file from disk, with the definitions of the others; HTML escaping when the first file's
// name ends in ".html".
int RunRenderFile(Args args, std::istream& in, std::ostream& out, std::ostream& err);

// The two commands in the shape of the tool's command table; they read standard input.
int RenderCommand(const ::templates::FS& fs, Args args, std::ostream& out, std::ostream& err);
int RenderFileCommand(const ::templates::FS& fs, Args args, std::ostream& out, std::ostream& err);

}  // namespace cmd::templates_tool
