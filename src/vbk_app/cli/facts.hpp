// Document facts of a written .docx, as the payloads report them: the
// engine's (engine/facts.hpp), under the command line's names.
#pragma once

#include "engine/facts.hpp"

namespace cli {

using engine::_doc_facts;
using engine::_zip_names;

}  // namespace cli
