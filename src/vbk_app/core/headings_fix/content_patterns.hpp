// Private to headings_fix: the compiled patterns of the content recognisers,
// each defined beside the function that uses it, gathered by
// _content_patterns() for the tests that hold them to Python's re.
#pragma once

#include "pyc/re.hpp"

namespace headings_fix::patterns {

const pyc::re::Pattern& toc_style_name();   // classify.cpp
const pyc::re::Pattern& cap_table();        // captions.cpp
const pyc::re::Pattern& cap_figure();
const pyc::re::Pattern& en_tbl_start();
const pyc::re::Pattern& en_fig_start();
const pyc::re::Pattern& keywords_space();   // references.cpp
const pyc::re::Pattern& ref_num();

}  // namespace headings_fix::patterns
