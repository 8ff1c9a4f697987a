// The module's patterns, shared by its sources and listed by _patterns();
// not part of the interface.
#pragma once

#include "pyc/re.hpp"

namespace ref_reformat::detail {

// The entry parser: the type marker, the author/title split, a DOI
// inside a run of text, white space, periods after a comma-like mark, blanks
// around commas and semicolons.
const pyc::re::Pattern& marker_re();
const pyc::re::Pattern& split_re();
const pyc::re::Pattern& doi_re();
const pyc::re::Pattern& space_re();
const pyc::re::Pattern& stray_period_re();
const pyc::re::Pattern& space_before_comma_re();
const pyc::re::Pattern& space_after_comma_re();
// The list extraction: an entry's typed label.
const pyc::re::Pattern& entry_re();
// The write-back's number at the start of a paragraph text.
const pyc::re::Pattern& number_prefix_re();

}  // namespace ref_reformat::detail
