// Python-compatible semantics for the whole code base: text, numbers, regular
// expressions, JSON, ordered maps, errors, processes, files and a run's
// words and files. Every module
// uses these helpers instead of writing its own strip, round or JSON writer.
#pragma once

#include "pyc/errors.hpp"
#include "pyc/text.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "pyc/proc.hpp"
#include "pyc/fs.hpp"
#include "pyc/args.hpp"
